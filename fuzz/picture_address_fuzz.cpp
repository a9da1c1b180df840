// A player's id string as the game reports it: split into platform and id, turned into
// the picture's file name and its address. Whatever the bytes, the file stays in the
// cache folder under a name a file system takes, and the address asks for that id only.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "host/Wrappers.h"
#include "pictures/PictureAddress.h"
#include "players/Pri.h"

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Strict: every '%' starts two upper-case hex digits, and nothing else is escaped.
std::string PercentDecode(const std::string& segment) {
    std::string out;
    for (std::size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] != '%') {
            out += segment[i];
            continue;
        }
        FUZZ_CHECK(i + 2 < segment.size());
        const int high = HexValue(segment[i + 1]);
        const int low = HexValue(segment[i + 2]);
        FUZZ_CHECK(high >= 0 && low >= 0);
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

void CheckFileName(const std::string& idString) {
    const std::string name = pictures::PictureFileName(idString);
    FUZZ_CHECK(name.size() >= 4 && name.size() <= 255);  // an empty id string is ".png"
    FUZZ_CHECK(name.compare(name.size() - 4, 4, ".png") == 0);
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        FUZZ_CHECK(byte >= 0x20 && byte != 0x7F && c != '/' && c != '\\' && c != ':');
    }
    const std::filesystem::path folder = "/cache";
    FUZZ_CHECK((folder / name).lexically_normal().parent_path() == folder);
}

void CheckAddress(const players::SplitId& split) {
    pictures::PlatformFlags flags;
    flags.showSteam = false;  // so that the host is never asked which copy of the game runs
    GameWrapper game;
    const std::string url = pictures::GetPictureUrl(split.platform, split.id, flags, game);
    const std::string prefix = "https://pictures.fuzz/platform/";
    FUZZ_CHECK(url.compare(0, prefix.size(), prefix) == 0);
    std::vector<std::string> segments(1);
    for (std::size_t i = prefix.size(); i < url.size(); ++i) {
        const char c = url[i];
        if (c == '/') {
            segments.emplace_back();
            continue;
        }
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || c == '%';
        FUZZ_CHECK(plain);
        segments.back() += c;
    }
    FUZZ_CHECK(segments.size() == 5 && segments[1] == "id" && segments[3] == "info");
    FUZZ_CHECK(segments[4] == "show" || segments[4] == "hide");
    for (const std::string& segment : segments)
        FUZZ_CHECK(segment != "." && segment != "..");
    FUZZ_CHECK(PercentDecode(segments[0]) == split.platform);
    FUZZ_CHECK(PercentDecode(segments[2]) == split.id);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("QUILLFRAME_SERVICE_HOST", "pictures.fuzz", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string idString(reinterpret_cast<const char*>(data), size);
    const players::SplitId split = players::SplitIdString(idString);
    FUZZ_CHECK(idString.compare(0, split.platform.size(), split.platform) == 0);
    FUZZ_CHECK(idString.find(split.id) != std::string::npos);
    CheckFileName(idString);
    CheckAddress(split);
    return 0;
}
