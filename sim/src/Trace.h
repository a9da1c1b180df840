#pragma once
// The trace: one JSON object a line, written and flushed the moment it is known, so that
// a plugin that brings the simulator down still leaves everything before the crash.
//
// Floats are written with nine significant digits in plain notation (enough to give back
// every float exactly), never in the shortest form, which would print 1.0 as "1.0" and
// leave readers guessing about precision.
//
// Threads: driver thread only (the SimHost observer delivers there).

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

namespace sim {

using TraceLine = nlohmann::ordered_json;  // keys in the order they were added

// A float as the trace writes it: "429.928986", "0.999199986", "1.00000000e-07"; null
// for NaN and the infinities, which JSON cannot hold.
std::string FormatTraceFloat(double value);
// One line of JSON text, floats formatted as above, invalid UTF-8 replaced.
std::string SerializeTraceLine(const TraceLine& line);

class TraceWriter {
public:
    // Writes to `file`, which stays owned by the caller (standard output, say).
    explicit TraceWriter(std::FILE* file) : file_(file) {}
    void Write(const TraceLine& line);
    bool Failed() const { return failed_; }

private:
    std::FILE* file_;
    bool failed_ = false;
};

}  // namespace sim
