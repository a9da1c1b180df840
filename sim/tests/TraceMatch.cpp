/*
 * Implements MatchTrace. Both texts are parsed into numbered JSON lines, and substitutions are
 * applied to the expected side. Each "$anywhere" line is then matched against the trace and
 * removed from it. The remaining expected lines are compared with the remaining trace lines,
 * position by position. Difference does the structural comparison recursively, using GlobMatches
 * for strings that contain "<any>", and returns only the first difference it finds as text;
 * Mismatch wraps that text into the result.
 */
#include "TraceMatch.h"

#include <cmath>
#include <optional>
#include <sstream>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace simtest {
namespace {

using json = nlohmann::json;

constexpr const char* kAny = "<any>";
constexpr const char* kAnywhere = "$anywhere";

struct Line {
    std::size_t number = 0;  // 1-based, in its own text
    json value;
};

std::string Substitute(std::string text, const std::map<std::string, std::string>& substitutions) {
    for (const auto& [name, replacement] : substitutions) {
        const std::string token = "${" + name + "}";
        for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + replacement.size()))
            text.replace(at, token.size(), replacement);
    }
    return text;
}

// Only string values are rewritten. Iterating an object visits its values, so object keys keep any
// "${NAME}" they contain.
void SubstituteAll(json& value, const std::map<std::string, std::string>& substitutions) {
    if (value.is_string()) {
        value = Substitute(value.get<std::string>(), substitutions);
    } else if (value.is_structured()) {
        for (auto& item : value)
            SubstituteAll(item, substitutions);
    }
}

// Parses every non-blank line; `comments` allows '#' lines. nullopt with `error` set on
// a line that is not JSON.
std::optional<std::vector<Line>> ParseLines(const std::string& text, bool comments, const char* what,
                                            std::string& error) {
    std::vector<Line> lines;
    std::istringstream stream(text);
    std::string raw;
    // The count includes blank and comment lines, so reported numbers point at the line as it
    // stands in the file.
    for (std::size_t number = 1; std::getline(stream, raw); ++number) {
        // A comment must have '#' in the first column. An indented '#' line is not skipped; it
        // goes to the JSON parser.
        if (raw.find_first_not_of(" \t\r") == std::string::npos || (comments && raw[0] == '#'))
            continue;
        try {
            lines.push_back(Line{number, json::parse(raw)});
        } catch (const json::parse_error& parseError) {
            error = fmt::format("{} line {} is not JSON ({}): {}", what, number, parseError.what(), raw);
            return std::nullopt;
        }
    }
    return lines;
}

// "<any>" in `pattern` stands for any run of characters; the rest must match exactly.
bool GlobMatches(const std::string& pattern, const std::string& text) {
    const std::string any = kAny;
    std::size_t start = pattern.find(any);
    if (start == std::string::npos)
        return pattern == text;
    // Text shorter than the leading literal fails here, because compare sees unequal lengths.
    if (text.compare(0, start, pattern, 0, start) != 0)
        return false;
    std::size_t at = start;  // in text
    for (std::size_t piece = start + any.size();;) {
        const std::size_t next = pattern.find(any, piece);
        const std::string literal = pattern.substr(piece, next == std::string::npos ? std::string::npos : next - piece);
        // The last literal is checked against the end of the text, not searched for from `at`. The
        // size check stops it from overlapping text already consumed. For example, "<any>.png"
        // against "x.png": at is 0, the literal is ".png", 5 >= 0 + 4 and the suffix is equal, so
        // it matches. A pattern ending in "<any>" leaves an empty literal, which matches.
        if (next == std::string::npos)  // the last piece must end the text
            return text.size() >= at + literal.size() && text.compare(text.size() - literal.size(), literal.size(), literal) == 0;
        // Taking the leftmost occurrence of a middle literal leaves the most text for the pieces
        // after it.
        const std::size_t found = text.find(literal, at);
        if (found == std::string::npos)
            return false;
        at = found + literal.size();
        piece = next + any.size();
    }
}

// Empty when `actual` matches `expected`; otherwise where and how they differ.
std::string Difference(const json& expected, const json& actual, const std::string& path, double tolerance) {
    // A bare "<any>" accepts a value of any type, including objects, arrays and null.
    if (expected.is_string() && expected.get<std::string>() == kAny)
        return {};
    // This applies only when the trace value is a string. A pattern against a number falls through
    // to the type check below and fails.
    if (expected.is_string() && actual.is_string() && expected.get<std::string>().find(kAny) != std::string::npos) {
        if (GlobMatches(expected.get<std::string>(), actual.get<std::string>()))
            return {};
        return fmt::format("{}: {} does not fit {}", path, actual.dump(), expected.dump());
    }
    if (expected.is_number() && actual.is_number()) {
        // Two integers must be equal. When either side is a float, both become doubles and the
        // tolerance applies. For example, expected 100.0, actual 100.0009, tolerance 1e-5: the
        // allowance is 0.001, so they match. For expected 0.5 the allowance is only 1e-5.
        if (expected.is_number_integer() && actual.is_number_integer())
            return expected == actual ? "" : fmt::format("{}: {} instead of {}", path, actual.dump(), expected.dump());
        const double e = expected.get<double>();
        const double a = actual.get<double>();
        if (std::fabs(a - e) <= tolerance * std::max(1.0, std::fabs(e)))
            return {};
        return fmt::format("{}: {} instead of {}", path, actual.dump(), expected.dump());
    }
    if (expected.type() != actual.type())
        return fmt::format("{}: {} instead of {}", path, actual.dump(), expected.dump());
    // Key sets must be equal. Expected keys are checked recursively first, then any extra trace
    // key fails, so an expected line cannot leave out a field; it writes "<any>" for that value
    // instead.
    if (expected.is_object()) {
        for (const auto& item : expected.items()) {
            if (!actual.contains(item.key()))
                return fmt::format("{}: no \"{}\"", path, item.key());
            std::string inner =
                Difference(item.value(), actual.at(item.key()), fmt::format("{}.{}", path, item.key()), tolerance);
            if (!inner.empty())
                return inner;
        }
        for (const auto& item : actual.items()) {
            if (!expected.contains(item.key()))
                return fmt::format("{}: unexpected \"{}\"", path, item.key());
        }
        return {};
    }
    // Arrays must have equal length and are compared in order, with no reordering.
    if (expected.is_array()) {
        if (expected.size() != actual.size())
            return fmt::format("{}: {} elements instead of {}", path, actual.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            std::string inner = Difference(expected[i], actual[i], fmt::format("{}[{}]", path, i), tolerance);
            if (!inner.empty())
                return inner;
        }
        return {};
    }
    // What remains (strings without "<any>", booleans, null) must be equal exactly.
    return expected == actual ? "" : fmt::format("{}: {} instead of {}", path, actual.dump(), expected.dump());
}

// Only an object whose single key is the directive counts. {"$anywhere": X, "k": 1} is an ordinary
// expected line.
bool IsDirective(const json& line, const char* name) {
    return line.is_object() && line.size() == 1 && line.contains(name);
}

TraceMatchResult Mismatch(std::string explanation) { return TraceMatchResult{false, std::move(explanation)}; }

}  // namespace

TraceMatchResult MatchTrace(const std::string& expectedText, const std::string& actualText,
                            const TraceMatchOptions& options) {
    std::string error;
    auto expected = ParseLines(expectedText, true, "expected", error);
    if (!expected)
        return Mismatch(error);
    auto actual = ParseLines(actualText, false, "trace", error);
    if (!actual)
        return Mismatch(error);

    std::vector<Line> ordered;
    std::vector<Line> anywhere;
    for (Line& line : *expected) {
        // Substitution runs on parsed strings, so replacement text such as a Windows data path
        // needs no JSON escaping. It runs before directive detection, so tokens inside "$anywhere"
        // lines are replaced too.
        SubstituteAll(line.value, options.substitutions);
        if (IsDirective(line.value, kAnywhere))
            anywhere.push_back(Line{line.number, line.value.at(kAnywhere)});
        else
            ordered.push_back(std::move(line));
    }
    // Each "$anywhere" line takes the first trace line it fits and removes it. Two identical ones
    // therefore need two matching trace lines. The removal comes before the ordered pass, so the
    // remaining lines line up by index.
    for (const Line& wanted : anywhere) {
        bool found = false;
        for (auto it = actual->begin(); it != actual->end(); ++it) {
            if (Difference(wanted.value, it->value, "", options.relativeTolerance).empty()) {
                // The loop breaks right after the erase because the iterator is no longer valid.
                actual->erase(it);
                found = true;
                break;
            }
        }
        if (!found)
            return Mismatch(fmt::format("expected line {} appears nowhere in the trace: {}", wanted.number,
                                        wanted.value.dump()));
    }
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        const Line& wanted = ordered[i];
        if (i >= actual->size())
            return Mismatch(fmt::format("the trace ends early; expected line {} is missing: {}", wanted.number,
                                        wanted.value.dump()));
        // After the removals the indexes match, but got.number still gives the line's place in the
        // trace text.
        const Line& got = (*actual)[i];
        const std::string difference = Difference(wanted.value, got.value, "line", options.relativeTolerance);
        if (!difference.empty())
            return Mismatch(fmt::format("trace line {} against expected line {}: {}\n  expected: {}\n  trace:    {}",
                                        got.number, wanted.number, difference, wanted.value.dump(), got.value.dump()));
    }
    // Only the first surplus trace line is reported.
    if (actual->size() > ordered.size()) {
        const Line& extra = (*actual)[ordered.size()];
        return Mismatch(fmt::format("trace line {} is more than expected: {}", extra.number, extra.value.dump()));
    }
    return TraceMatchResult{true, {}};
}

}  // namespace simtest
