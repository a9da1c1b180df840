/*
 * Writes trace lines as single-line JSON. Serialize walks a value recursively, sending floats to
 * FormatTraceFloat and everything else to the library's compact dump with invalid UTF-8 replaced;
 * TraceWriter::Write adds a newline, writes, flushes, and sets failed_ on a short write or flush
 * error.
 */
#include "Trace.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace sim {
namespace {

constexpr int kSignificantDigits = 9;
// Outside this decimal-exponent range plain notation gets long; scientific takes over.
constexpr int kLowestPlainExponent = -5;
constexpr int kHighestPlainExponent = 15;

void Serialize(const TraceLine& value, std::string& out) {
    switch (value.type()) {
    case TraceLine::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& item : value.items()) {
            if (!first)
                out += ", ";
            first = false;
            // The key goes through a temporary JSON string so that quotes and control characters
            // are escaped.
            out += TraceLine(item.key()).dump(-1, ' ', false, TraceLine::error_handler_t::replace);
            out += ": ";
            Serialize(item.value(), out);
        }
        out += '}';
        return;
    }
    case TraceLine::value_t::array: {
        out += '[';
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i != 0)
                out += ", ";
            Serialize(value[i], out);
        }
        out += ']';
        return;
    }
    // Only floating values take this path; integers keep the library's form.
    case TraceLine::value_t::number_float:
        out += FormatTraceFloat(value.get<double>());
        return;
    default:
        out += value.dump(-1, ' ', false, TraceLine::error_handler_t::replace);
        return;
    }
}

}  // namespace

std::string FormatTraceFloat(double value) {
    if (!std::isfinite(value))
        return "null";
    // The exponent after rounding to nine digits decides the notation.
    char scientific[64];
    // Printing in scientific first gives the exponent after rounding, e.g. 99999999.95 becomes
    // "1.00000000e+08", exponent 8.
    std::snprintf(scientific, sizeof(scientific), "%.*e", kSignificantDigits - 1, value);
    const char* e = std::strchr(scientific, 'e');
    const int exponent = e != nullptr ? std::atoi(e + 1) : 0;
    if (value != 0.0 && (exponent < kLowestPlainExponent || exponent >= kHighestPlainExponent))
        return scientific;
    // Decimals make nine significant digits: 429.928986 has exponent 2, so 6 decimals; 0.999199986
    // has -1, so 9; from exponent 8 up a single decimal is kept, e.g. "123456789.0".
    const int decimals = exponent >= kSignificantDigits - 1 ? 1 : kSignificantDigits - 1 - exponent;
    char plain[64];
    std::snprintf(plain, sizeof(plain), "%.*f", decimals, value);
    return plain;
}

std::string SerializeTraceLine(const TraceLine& line) {
    std::string out;
    Serialize(line, out);
    return out;
}

void TraceWriter::Write(const TraceLine& line) {
    const std::string text = SerializeTraceLine(line) + '\n';
    // failed_ stays set once raised; later lines are still attempted.
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0)
        failed_ = true;
}

}  // namespace sim
