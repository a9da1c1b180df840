/*
 * Text helpers that the HTTP routes share. They split and percent-decode request targets, check
 * keys and client addresses, and match If-None-Match against an ETag. They also pull out a
 * multipart boundary and make text fit on one log line. None of them keeps state between calls.
 */
#include "HttpText.h"

#include <fmt/format.h>
#include <httplib.h>

#include <algorithm>
#include <cctype>

namespace quillframe::service {
namespace {

int HexValue(char c)
{
    // Both cases are accepted, so %2f and %2F decode alike.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only space and tab count, the optional whitespace found in HTTP header lists.
std::string_view Trim(std::string_view text)
{
    const auto isSpace = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// RFC 2046 bcharsnospace plus space, which may not end the boundary.
bool IsBoundaryChar(char c)
{
    if (std::isalnum(static_cast<unsigned char>(c))) return true;
    return std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

} // namespace

// A '%' needs two hex digits after it: "a%2Fb" gives "a/b", while "a%2" or "%zz" give nullopt. A
// '+' stays a plus, and "%00" yields a NUL byte, which IsAcceptableKey refuses.
std::optional<std::string> PercentDecode(std::string_view segment)
{
    std::string decoded;
    decoded.reserve(segment.size());
    for (std::size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] != '%') {
            decoded.push_back(segment[i]);
            continue;
        }
        if (i + 2 >= segment.size()) return std::nullopt;
        const int high = HexValue(segment[i + 1]);
        const int low = HexValue(segment[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return decoded;
}

std::vector<std::string_view> SplitTarget(std::string_view target)
{
    // The query is dropped first. An empty target or "/" gives one empty segment, and "/a//b/"
    // gives a, an empty segment, b and another empty segment.
    target = target.substr(0, target.find('?'));
    std::vector<std::string_view> segments;
    if (!target.empty() && target.front() == '/') target.remove_prefix(1);
    while (true) {
        const auto slash = target.find('/');
        segments.push_back(target.substr(0, slash));
        if (slash == std::string_view::npos) break;
        target.remove_prefix(slash + 1);
    }
    return segments;
}

bool IsAcceptableKey(std::string_view key, std::size_t maxBytes)
{
    // Bytes of 0x80 and above pass, so UTF-8 ids are kept, and only ASCII control bytes and DEL
    // are refused.
    if (key.empty() || key.size() > maxBytes) return false;
    return std::none_of(key.begin(), key.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

// Each comma-separated tag is trimmed and any W/ prefix is dropped, so a weak tag matches: W/"abc"
// hits the quoted ETag "abc", and "*" hits any ETag.
bool IfNoneMatchHits(std::string_view ifNoneMatch, std::string_view quotedEtag)
{
    while (!ifNoneMatch.empty()) {
        const auto comma = ifNoneMatch.find(',');
        std::string_view candidate = Trim(ifNoneMatch.substr(0, comma));
        if (candidate == "*") return true;
        if (candidate.substr(0, 2) == "W/") candidate.remove_prefix(2);
        if (candidate == quotedEtag) return true;
        if (comma == std::string_view::npos) break;
        ifNoneMatch.remove_prefix(comma + 1);
    }
    return false;
}

std::optional<std::string> MultipartBoundary(std::string_view contentType, std::size_t maxLength)
{
    // Read the boundary exactly as cpp-httplib's parser will (all that follows the first
    // "boundary=", without surrounding quotes), so the limit applies to what it uses.
    constexpr std::string_view key = "boundary=";
    const auto position = contentType.find(key);
    if (position == std::string_view::npos) return std::nullopt;
    std::string_view value = contentType.substr(position + key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // A trailing space is refused because RFC 2046 forbids a boundary that ends in space. Quotes
    // are stripped only when they enclose the whole value.
    if (value.empty() || value.size() > maxLength || value.back() == ' ') return std::nullopt;
    if (!std::all_of(value.begin(), value.end(), IsBoundaryChar)) return std::nullopt;
    return std::string(value);
}

// Only the last X-Forwarded-For entry is used, the one added by the nearest proxy. An entry that
// is empty, longer than 64 bytes or holds control bytes falls back to the socket address.
std::string ClientAddress(const httplib::Request& request, bool trustForwardedFor)
{
    if (trustForwardedFor && request.has_header("X-Forwarded-For")) {
        const std::string forwarded = request.get_header_value("X-Forwarded-For");
        const auto comma = forwarded.rfind(',');
        const std::string_view last = Trim(comma == std::string::npos ? std::string_view(forwarded) : std::string_view(forwarded).substr(comma + 1));
        if (IsAcceptableKey(last, 64)) return std::string(last);
    }
    return request.remote_addr;
}

std::string EscapeForLog(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Backslash and quote are escaped as well, so a logged field cannot close the quotes
        // around the request or fake an escape. A tab, for example, becomes \x09.
        if (byte < 0x20 || byte >= 0x7f || c == '\\' || c == '"') {
            escaped += fmt::format("\\x{:02x}", byte);
        } else {
            escaped.push_back(c);
        }
    }
    return escaped;
}

// Either separator counts, so "C:\pics\a.png" and "/pics/a.png" both give a.png, and a path ending
// in a separator gives an empty name.
std::string BaseName(std::string_view path)
{
    const auto separator = path.find_last_of("/\\");
    return std::string(separator == std::string_view::npos ? path : path.substr(separator + 1));
}

} // namespace quillframe::service
