#pragma once
// Small pieces of HTTP text handling that cpp-httplib leaves to us: strict decoding of
// path segments, entity-tag matching and the client address behind a proxy.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace httplib {
struct Request;
}

namespace quillframe::service {

// The plugin encodes everything but letters, digits and "-._~", so a stray '%' or a bad
// hex digit never comes from it: refuse rather than guess (nullopt).
std::optional<std::string> PercentDecode(std::string_view segment);

// Splits a raw request target ("/a/b%2Fc?x") into its still-encoded segments, without the
// query. Routing on the raw target keeps an encoded '/' inside an id from splitting it.
std::vector<std::string_view> SplitTarget(std::string_view target);

// Account ids and platform names are opaque keys, but they end up in logs, JSON and SQL
// parameters: 1..maxBytes bytes, no control characters (which also rules out NUL).
bool IsAcceptableKey(std::string_view key, std::size_t maxBytes);
inline constexpr std::size_t maxAccountIdBytes = 128;
inline constexpr std::size_t maxPlatformBytes = 32;

// If-None-Match uses the weak comparison: "W/" prefixes are ignored, "*" matches anything.
bool IfNoneMatchHits(std::string_view ifNoneMatch, std::string_view quotedEtag);

// The boundary of a multipart/form-data Content-Type when it is one RFC 2046 allows
// (1..maxLength characters from its set, optional quotes); nullopt otherwise.
std::optional<std::string> MultipartBoundary(std::string_view contentType, std::size_t maxLength);

// The address rate limits and the access log use. Behind a trusted proxy that is the
// last X-Forwarded-For entry (the one the proxy itself added).
std::string ClientAddress(const httplib::Request& request, bool trustForwardedFor);

// Keeps a log line one line: control bytes and non-ASCII become \xNN.
std::string EscapeForLog(std::string_view text);

// The last element of a client-side path, whether it used '/' or '\' (older clients sent
// full Windows paths).
std::string BaseName(std::string_view path);

} // namespace quillframe::service
