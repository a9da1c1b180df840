/*
 * Times each request and turns it into one access-log line, and keeps all log output in whole
 * lines. MarkRequestStart stores a steady-clock start in a thread-local, and FormatAccessLine,
 * called later on the same thread, reads and clears it. A line formatted with no mark on that
 * thread shows "-" for its elapsed time. WriteLogLine and WriteAccessLineToStdout both go through
 * WriteLine, which holds one mutex across the write, the newline and the flush.
 */
#include "AccessLog.h"

#include "HttpText.h"
#include "Log.h"

#include <fmt/chrono.h>
#include <httplib.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>

namespace quillframe::service {
namespace {

// Reset as soon as it is read, so one mark is counted for one line only.
thread_local std::optional<std::chrono::steady_clock::time_point> requestStart;

std::mutex outputMutex; // keeps each line whole when several threads write

void WriteLine(std::FILE* stream, std::string_view line)
{
    std::lock_guard<std::mutex> lock(outputMutex);
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

std::string UtcNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", utc);
}

} // namespace

void WriteLogLine(std::string_view line)
{
    WriteLine(stderr, line);
}

void MarkRequestStart()
{
    requestStart = std::chrono::steady_clock::now();
}

std::string FormatAccessLine(const httplib::Request& request, const httplib::Response& response, const std::string& client)
{
    std::string elapsed = "-";
    if (requestStart) {
        const std::chrono::duration<double, std::milli> duration = std::chrono::steady_clock::now() - *requestStart;
        elapsed = fmt::format("{:.1f}", duration.count());
        requestStart.reset();
    }
    // A reply to HEAD sends no body, so zero bytes are logged even when the response body was
    // filled.
    const std::size_t bytes = request.method == "HEAD" ? 0 : response.body.size();
    // The raw target keeps percent-encoding, so what is logged is what was asked, on one line.
    const std::string path(std::string_view(request.target).substr(0, request.target.find('?')));
    return fmt::format("{} {} \"{} {}\" {} {} {}ms", UtcNow(), EscapeForLog(client), EscapeForLog(request.method),
        EscapeForLog(path), response.status, bytes, elapsed);
}

void WriteAccessLineToStdout(const std::string& line)
{
    WriteLine(stdout, line);
}

} // namespace quillframe::service
