#pragma once
// Diagnostic lines for operators (stderr). The access log lives in AccessLog.h.

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace quillframe::service {

// Any thread: one write per line, so lines from worker threads never interleave.
void WriteLogLine(std::string_view line);

template <typename... Args>
void Log(fmt::format_string<Args...> format, Args&&... args)
{
    WriteLogLine(fmt::format(format, std::forward<Args>(args)...));
}

} // namespace quillframe::service
