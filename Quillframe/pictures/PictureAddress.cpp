#include "pictures/PictureAddress.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

#include <fmt/format.h>

#include "host/Wrappers.h"
#include "settings/BuiltInSettings.h"

namespace pictures {
namespace {

bool IsUnreserved(unsigned char c) {
    return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
}

void AppendEscaped(std::string& out, unsigned char c) { out += fmt::format("%{:02X}", c); }

// A whole segment of "." or ".." is a step in the path, which web clients resolve before
// sending ("/id/../info" asks for "/info"); written as %2E it stays a name.
std::string EncodeSegment(const std::string& text) {
    if (text == "." || text == "..")
        return text == "." ? "%2E" : "%2E%2E";
    return PercentEncode(text);
}

// Bytes no file name may hold on Windows or Linux, plus our own escape character.
bool NeedsEscapeInFileName(unsigned char c) {
    static constexpr std::string_view kRefused = "/\\:*?\"<>%";
    return c < 0x20 || c == 0x7F || kRefused.find(static_cast<char>(c)) != std::string_view::npos;
}

// Names Windows keeps for devices, whatever extension follows.
bool IsDeviceName(const std::string& base) {
    static const std::array<const char*, 22> kDevices = {
        "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
        "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
    std::string stem = base.substr(0, base.find('.'));
    std::transform(stem.begin(), stem.end(), stem.begin(), [](unsigned char c) { return std::toupper(c); });
    return std::any_of(kDevices.begin(), kDevices.end(), [&](const char* device) { return stem == device; });
}

// FNV-1a: stable across runs and platforms, unlike std::hash.
std::uint64_t StableHash(const std::string& text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// Keeps names under every file system's 255-byte limit. A shortened base is always
// 217 bytes (prefix, "~", 16 hex digits), a length no unshortened base can have.
constexpr std::size_t kLongestBase = 200;
constexpr std::size_t kShortenedPrefix = 200;

}  // namespace

bool IsPlatformShown(const std::string& platform, const PlatformFlags& flags, GameWrapper& game) {
    if (platform == "Epic")
        return flags.showEpic;
    if (platform == "Steam")
        return flags.showSteam && !game.IsUsingSteamVersion();
    if (platform == "XboxOne")
        return flags.showXbox;
    if (platform == "PS4")
        return flags.showPSN;
    if (platform == "Switch")
        return flags.showSwitch;
    return false;
}

std::string GetPictureUrl(const std::string& platform, const std::string& id, const PlatformFlags& flags,
                          GameWrapper& game) {
    std::string url = "https://" + ServiceHost() + "/platform/" + EncodeSegment(platform) + "/id/" +
                      EncodeSegment(id) + "/info/";
    url += IsPlatformShown(platform, flags, game) ? "show" : "hide";
    return url;
}

std::string PercentEncode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (IsUnreserved(c))
            out += static_cast<char>(c);
        else
            AppendEscaped(out, c);
    }
    return out;
}

std::string PictureFileName(const std::string& idString) {
    std::string base;
    base.reserve(idString.size());
    for (char ch : idString) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '|')
            base += '_';
        else if (NeedsEscapeInFileName(c))
            AppendEscaped(base, c);
        else
            base += static_cast<char>(c);
    }
    if (IsDeviceName(base)) {
        const unsigned char first = static_cast<unsigned char>(base[0]);
        base.erase(0, 1);
        std::string escaped;
        AppendEscaped(escaped, first);
        base.insert(0, escaped);
    }
    if (base.size() > kLongestBase)
        base = fmt::format("{}~{:016x}", base.substr(0, kShortenedPrefix), StableHash(idString));
    return base + ".png";
}

}  // namespace pictures
