#pragma once
// One line per request: when, who, method, path, status, bytes, milliseconds. Never a
// header value (the admin token travels in one) and never a body (pictures do).

#include <chrono>
#include <functional>
#include <string>

namespace httplib {
struct Request;
struct Response;
}

namespace quillframe::service {

using AccessLogSink = std::function<void(const std::string& line)>; // called on worker threads

// cpp-httplib runs routing and its logger for one request on the same worker thread, so
// the start time can wait in a thread-local between the two.
void MarkRequestStart();

// Worker thread: consumes the mark set by MarkRequestStart on this thread, if any.
std::string FormatAccessLine(const httplib::Request& request, const httplib::Response& response, const std::string& client);

// stdout, one write per line.
void WriteAccessLineToStdout(const std::string& line);

} // namespace quillframe::service
