#pragma once
// Compares a simulator trace with an expected one, structurally: line by line, objects
// key by key in any key order, arrays element by element, numbers with a relative
// tolerance (the plugin computes in float; another compiler may round differently in the
// last bits), everything else exactly.
//
// The expected text is JSON Lines with these additions:
//   - a line starting with '#' is a comment, and blank lines are skipped;
//   - the string "<any>" matches any value (a frame number that depends on timing, say);
//     inside a longer string it matches any run of characters;
//   - a line {"$anywhere": LINE} matches one trace line wherever it is. It is for lines
//     another thread writes at a moment of its own (the layout fetch's log line); they are
//     taken out first, then the rest must follow in order.
// "${NAME}" inside an expected string is replaced by the substitution for NAME.

#include <map>
#include <string>

namespace simtest {

struct TraceMatchOptions {
    std::map<std::string, std::string> substitutions;  // NAME -> text, for "${NAME}"
    double relativeTolerance = 1e-5;                     // of max(1, |expected|)
};

struct TraceMatchResult {
    bool matched = false;
    std::string explanation;  // what differs first, with line numbers; empty when matched
};

TraceMatchResult MatchTrace(const std::string& expected, const std::string& actual, const TraceMatchOptions& options);

}  // namespace simtest
