// Hostile input: player ids, layout documents, sorted-id texts, settings and cache files
// that no well-behaved game, service or disk would hand over. Each must cost at most a
// log line or a refused file, never memory outside its buffer or a file outside the cache.

#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>

#include "PluginFixture.h"
#include "overlay/LayoutDocument.h"
#include "pictures/CacheIndexFile.h"
#include "pictures/PictureAddress.h"
#include "players/SortedIds.h"
#include "settings/SettingsFile.h"

namespace fs = std::filesystem;
using simhost::PlayerDesc;
using testing_core::PngBytes;
using testing_core::ReadFile;
using testing_core::WriteFile;

namespace {

// Bytes that are neither text nor JSON: every byte value, NULs and broken UTF-8 among them.
std::string BinaryBytes(std::size_t size) {
    // A fixed seed gives the same bytes on every run, so a failing case can be reproduced; masking
    // each 32-bit draw with 0xFF keeps one byte value per position.
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random() & 0xFF);
    bytes[0] = '\xFF';  // never a JSON start, whatever the seed
    return bytes;
}

// [SECTION] Player ids: the address asked for and the file written

struct HostileId {
    // Names the case in every failure message, since the ids themselves may hold bytes that print
    // badly.
    const char* label;
    std::string idString;
    std::string name;
};

// Builds a fresh list on each call so the file-name, address and download tests all see the same
// ids. The NUL case passes its length, 16, explicitly: "Epic|" is 5, "nul" 3, the NUL 1, "after" 5
// and "|0" 2, and a plain literal would stop at the NUL.
std::vector<HostileId> HostileIds() {
    return {
        {"dot-dot id", "Epic|..|0", "DotDot"},
        {"single dot id", "Epic|.|0", "Dot"},
        {"dot-dot platform", "..|x|0", "DotPlatform"},
        {"climbing id", "Epic|../../../etc/passwd|0", "Climber"},
        {"slashes", "Epic|a/b/c|0", "Slash"},
        {"backslashes", "Epic|..\\..\\win|0", "Backslash"},
        {"encoded slash", "Epic|%2F..%2F|0", "Encoded"},
        {"NUL byte", std::string("Epic|nul\0after|0", 16), "Nul"},
        {"control bytes", "Epic|\x01\x1b[31m\r\n\x7f|0", "Control"},
        {"trailing dot", "Epic|trailing.|0", "Trailing"},
        {"device name", "CON", "Device"},
        {"query and fragment", "Epic|x?y=1#z|0", "Query"},
        {"very long id", "Epic|" + std::string(3000, 'L') + "|0", "Long"},
        {"non-UTF-8 bytes", "Epic|\xFF\xFE\xC0\xAF|0", "Binary"},
        {"non-ASCII name", "Epic|\xC3\xA9t\xC3\xA9|0", "Zo\xC3\xAB \xE6\x9D\xB1\xE4\xBA\xAC"},
    };
}

// Checks the file name alone, with no disk: "/cache" is only a base for the path arithmetic. Each
// name must fit the usual 255-byte file-name limit, hold no separator, NUL or control byte, end in
// ".png", and differ from every other id's name.
TEST(HostileIdTest, EveryIdGetsOneFileOfItsOwnInsideTheFolder) {
    const fs::path folder = "/cache";
    std::set<std::string> names;
    for (const HostileId& id : HostileIds()) {
        const std::string name = pictures::PictureFileName(id.idString);
        EXPECT_LE(name.size(), 255u) << id.label;
        // The length 3 puts the NUL into the searched set; a plain C string would end before it.
        EXPECT_EQ(name.find_first_of(std::string("/\\\0", 3)), std::string::npos) << id.label;
        EXPECT_TRUE(std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
            << id.label;
        EXPECT_EQ(name.substr(name.size() - 4), ".png") << id.label;
        // lexically_normal resolves "." and ".." steps without the file system, so a name of ".."
        // would leave "/" as the parent and fail here; only a single plain component keeps the
        // parent equal to the folder.
        EXPECT_EQ((folder / name).lexically_normal().parent_path(), folder) << id.label;
        // A repeated name would mean two players share one cache file, and one picture would
        // overwrite the other.
        EXPECT_TRUE(names.insert(name).second) << id.label << ": shares " << name;
    }
}

// The expected prefix below depends on the service host set here.
TEST(HostileIdTest, TheAddressKeepsEveryIdInsideItsOwnSegment) {
    testsupport::ScopedEnv serviceHost("QUILLFRAME_SERVICE_HOST", "pictures.test");
    GameWrapper game;  // never asked: Steam is not among these platforms
    for (const HostileId& id : HostileIds()) {
        const players::SplitId split = players::SplitIdString(id.idString);
        const std::string url = pictures::GetPictureUrl(split.platform, split.id, {}, game);
        const std::string prefix = "https://pictures.test/platform/";
        ASSERT_EQ(url.rfind(prefix, 0), 0u) << id.label;
        const std::string path = url.substr(prefix.size());
        // A raw '?' or '#' would start a query or fragment, a backslash may be taken as a
        // separator and a space would split the request line, so none may appear unescaped in the
        // path.
        EXPECT_EQ(path.find_first_of("?#\\ "), std::string::npos) << id.label << ": " << url;
        // platform "/id/" id "/info/" show|hide: the slashes are the ones we wrote, and no
        // segment is a step that a web client would resolve away.
        std::vector<std::string> segments;
        // getline on '/' splits the path into its segments; an id that let a slash through would
        // add segments and fail the count of five.
        std::istringstream parts(path);
        for (std::string segment; std::getline(parts, segment, '/');)
            segments.push_back(segment);
        ASSERT_EQ(segments.size(), 5u) << id.label << ": " << url;
        EXPECT_EQ(segments[1], "id") << id.label;
        EXPECT_EQ(segments[3], "info") << id.label;
        for (const std::string& segment : segments)
            EXPECT_TRUE(segment != "." && segment != "..") << id.label << ": " << url;
    }
}

class HostileIdDownloadTest : public testing_core::PluginFixture {};

// The whole way: each hostile player is fetched from exactly the address built for its
// id, and its picture lands in its own file inside the cache folder and is drawn.
TEST_F(HostileIdDownloadTest, EachPlayerIsFetchedByItsOwnAddressAndDrawn) {
    // [\s\S]: a decoded id may hold a line break, which "." does not match.
    Service().Http().Get(R"(/platform/[\s\S]*)", [](const httplib::Request&, httplib::Response& response) {
        // Every picture request gets the same bytes, so each cached file can be compared with them
        // below.
        response.set_content(PngBytes(9, 9, 9), "image/png");
    });
    Load();
    const std::vector<HostileId> ids = HostileIds();
    std::vector<PlayerDesc> players;
    // Teams alternate by index parity, and the index doubles as the score.
    for (std::size_t i = 0; i < ids.size(); ++i)
        players.push_back({ids[i].name, ids[i].idString, static_cast<int>(i % 2), static_cast<int>(i)});
    // Each adjacent pair goes through the sort hook, so every player reaches the plugin at least
    // once.
    for (std::size_t i = 0; i + 1 < players.size(); ++i)
        host->FireSort(players[i], players[i + 1]);
    host->FireStats();
    host->OpenScoreboard();
    FrameUntilTextures(players.size());

    // The raw request target is kept with its escapes, so it can be compared with the address the
    // plugin built rather than with a decoded path.
    std::set<std::string> targets;
    for (const auto& request : Service().Requests())
        targets.insert(request.target);
    GameWrapper game;
    for (const HostileId& id : ids) {
        const players::SplitId split = players::SplitIdString(id.idString);
        const std::string url = pictures::GetPictureUrl(split.platform, split.id, {}, game);
        const std::string target = url.substr(url.find('/', std::string("https://").size()));
        EXPECT_EQ(targets.count(target), 1u) << id.label << ": " << target;
        EXPECT_EQ(ReadFile(CacheFolder() / pictures::PictureFileName(id.idString)), PngBytes(9, 9, 9)) << id.label;
    }
    std::size_t files = 0;
    // Walks the whole test root, so a file escaping the cache through a hostile id would be caught
    // wherever it landed.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        ++files;
        EXPECT_EQ(entry.path().parent_path(), CacheFolder()) << "written outside the cache: " << entry.path();
    }
    // Fifteen ids give fifteen pictures plus the index, sixteen files; a shared name would leave
    // fewer.
    EXPECT_EQ(files, ids.size() + 1);  // the pictures and cache.json
    // One more frame after the loads, in which every player's texture must be drawn loaded.
    const auto calls = host->RunFrame();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const simhost::DrawCall& c) { return c.kind == simhost::DrawCall::Kind::Texture && c.imageLoaded; }),
              static_cast<long>(ids.size()));
}

// An id whose bytes are not UTF-8 once made every later index write raise, so one such
// player stopped every other picture of the match from being stored.
TEST_F(HostileIdDownloadTest, AnIdThatIsNotUtf8LeavesTheIndexWritableForEveryoneElse) {
    Service().Http().Get(R"(/platform/.*)", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(PngBytes(1, 1, 1), "image/png");
    });
    Load();
    const PlayerDesc broken{"Broken", "Epic|\xFF\xFE|0", 0};
    const PlayerDesc plain{"Plain", "Epic|plain|0", 1};
    host->FireSort(broken, plain);
    host->FireSortedIds("Epic|\xC3\xBF\xC3\xBE|0 Epic|plain|0");
    host->OpenScoreboard();
    FrameUntilTextures(2);
    const nlohmann::json index = nlohmann::json::parse(ReadFile(CacheFolder() / "cache.json"));
    // The plain player's entry shows the index was written despite the broken id before it.
    EXPECT_TRUE(index.contains("Epic|plain|0")) << index.dump();
    EXPECT_TRUE(index.contains("Epic|\xEF\xBF\xBD\xEF\xBF\xBD|0")) << index.dump();  // U+FFFD twice
    // No logged failure from the index writes in this match.
    EXPECT_TRUE(LogsContaining("failed").empty());
}

TEST(CacheIndexWriteTest, IdsThatAreNotUtf8AreWrittenWithReplacementCharacters) {
    const pictures::CacheEntries entries{{std::string("a\xFF", 2), 1}, {"b", 2}};
    // The exact text pins the four-space indent and shows the bad byte replaced while "b" passes
    // unchanged.
    EXPECT_EQ(pictures::WriteCacheIndex(entries),
              "{\n    \"a\xEF\xBF\xBD\": {\n        \"lastCached\": 1\n    },\n"
              "    \"b\": {\n        \"lastCached\": 2\n    }\n}");
}

// [SECTION] Layout documents

struct LayoutCase {
    const char* label;
    std::string body;
    // Indices follow LayoutNumbers order as used below: 0 scoreboardLeft, 4 imageWidth, 5
    // imageHeight, 6 centerX, 7 centerY, 11 mutatorSize.
    std::vector<std::pair<std::size_t, float>> changed;  // index -> value; the rest keep 7
    const char* errorStart;                              // nullptr: reads without an error
};

// Nested(3, "1") gives "[[[1]]]"; depths of 100000 and more probe how the parser and readers cope
// with deep nesting.
std::string Nested(std::size_t depth, const std::string& inner) {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

class LayoutDocumentReadTest : public ::testing::TestWithParam<LayoutCase> {};

// Every slot starts at 7 so any write shows up. Values are compared after an error too, so members
// read before the failing one keep their new values: in "past float", scoreboardLeft becomes 2,
// blueBottom raises, and orangeTop is never reached and stays 7.
TEST_P(LayoutDocumentReadTest, ReadsWhatFitsAndRefusesTheRest) {
    const LayoutCase& c = GetParam();
    overlay::LayoutNumbers values;
    values.fill(7.0f);
    overlay::LayoutNumbers expected = values;
    for (const auto& [index, value] : c.changed)
        expected[index] = value;
    if (c.errorStart == nullptr) {
        EXPECT_NO_THROW(overlay::ReadLayoutDocument(c.body, values));
    } else {
        try {
            overlay::ReadLayoutDocument(c.body, values);
            // Reached only if the read did not raise; an exception of another type escapes and
            // fails the test.
            ADD_FAILURE() << "no error";
        } catch (const nlohmann::json::exception& error) {
            // rfind with position 0 is a starts-with check on the message.
            EXPECT_EQ(std::string(error.what()).rfind(c.errorStart, 0), 0u) << error.what();
        }
    }
    EXPECT_EQ(values, expected);
}

// Note the contrasts: "deep document" parses and then raises only because a top-level array has no
// members, "deep neighbour" shows a deep member beside a wanted one does not stop mutatorSize from
// being read, and "huge integers" keeps the nearest float rather than raising.
INSTANTIATE_TEST_SUITE_P(
    HostileDocuments, LayoutDocumentReadTest,
    ::testing::Values(
        LayoutCase{"NaN", R"({"scoreboardLeft": NaN})", {}, "[json.exception.parse_error.101]"},
        LayoutCase{"nan", R"({"scoreboardLeft": nan})", {}, "[json.exception.parse_error.101]"},
        LayoutCase{"Infinity", R"({"scoreboardLeft": Infinity})", {}, "[json.exception.parse_error.101]"},
        LayoutCase{"-Infinity", R"({"scoreboardLeft": -Infinity})", {}, "[json.exception.parse_error.101]"},
        LayoutCase{"NaN as text", R"({"scoreboardLeft": "NaN"})", {}, "[json.exception.type_error.302]"},
        LayoutCase{"past double", R"({"scoreboardLeft": 1e400})", {},
                   "[json.exception.out_of_range.406] number overflow parsing '1e400'"},
        LayoutCase{"past float", R"({"scoreboardLeft": 2, "blueBottom": 1e300, "orangeTop": 3})", {{0, 2.0f}},
                   "[json.exception.out_of_range.406] number overflow converting '1e+300' to float"},
        LayoutCase{"past float, negative", R"({"imageWidth": -3.5e38})", {},
                   "[json.exception.out_of_range.406] number overflow converting '-3.5e+38' to float"},
        LayoutCase{"largest float", R"({"imageWidth": 3.4028234e38})", {{4, std::numeric_limits<float>::max()}},
                   nullptr},
        LayoutCase{"below float", R"({"imageWidth": 1e-300, "imageHeight": -1e-300})", {{4, 0.0f}, {5, -0.0f}},
                   nullptr},
        LayoutCase{"huge integers", R"({"centerX": 18446744073709551615, "centerY": -9223372036854775808})",
                   {{6, 1.8446744e19f}, {7, -9.223372e18f}}, nullptr},
        LayoutCase{"integer past 64 bits", R"({"centerX": 100000000000000000000000})", {{6, 1e23f}}, nullptr},
        LayoutCase{"deep document", Nested(100000, ""), {}, "[json.exception.type_error.306] cannot use value() with array"},
        LayoutCase{"deep value", R"({"scoreboardLeft": )" + Nested(100000, "1") + "}", {},
                   "[json.exception.type_error.302]"},
        LayoutCase{"deep neighbour", R"({"x": )" + Nested(100000, "") + R"(, "mutatorSize": 5})", {{11, 5.0f}}, nullptr},
        LayoutCase{"unclosed depth", std::string(100000, '['), {}, "[json.exception.parse_error.101]"},
        LayoutCase{"binary", BinaryBytes(4096), {}, "[json.exception.parse_error.101]"},
        LayoutCase{"NUL inside", std::string("{\"scoreboardLeft\": 1\0}", 22), {}, "[json.exception.parse_error.101]"}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) {
        // gtest test names allow only letters, digits and underscores, so every other character
        // becomes '_': "past float, negative" gives "past_float__negative".
        std::string name;
        for (const char* c = info.param.label; *c != '\0'; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) != 0 ? *c : '_';
        return name;
    });

class LayoutLogTest : public testing_core::PluginFixture {};

// The refusal of a number past float reaches the console in the usual error line, and
// what came before it in the document stays.
TEST_F(LayoutLogTest, ANumberPastFloatIsLoggedInTheUsualErrorLine) {
    Service().Http().Get("/offsets", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"scoreboardLeft": 500, "blueBottom": 1e300, "orangeTop": 1})", "application/json");
    });
    Load();
    Unload();  // joins the layout fetch
    // The refusal appears once, in the whole error line ending with the fallback notice.
    EXPECT_EQ(LogsContaining("[Quillframe] Error parsing JSON data: "),
              std::vector<std::string>{"[Quillframe] Error parsing JSON data: [json.exception.out_of_range.406] "
                                       "number overflow converting '1e+300' to float. Using fallback values."});
    // 500 was read before the overflow and stays; blueBottom and orangeTop keep 67 and 42, the
    // fallbacks used elsewhere, because the read stopped at blueBottom.
    EXPECT_EQ(plugin->scoreboardLeft.load(), 500.0f);
    EXPECT_EQ(plugin->blueBottom.load(), 67.0f);
    EXPECT_EQ(plugin->orangeTop.load(), 42.0f);
}

// [SECTION] The sorted player-id text

struct SortedTextCase {
    const char* label;
    std::u16string units;  // exactly what lies in memory; no terminator is added
    std::size_t maxUnits;
    // nullopt means the text is refused; an empty string is a read that found the terminator
    // first.
    std::optional<std::string> expected;
};

// "terminator just past the bound" has 9 units with a bound of 8, so no NUL lies within the first
// 8 and it is refused; "zero bound" is refused although a NUL is there, since no unit may be read.
TEST(SortedIdsTest, ReadsUpToTheTerminatorAndNeverPastTheBound) {
    const SortedTextCase cases[] = {
        {"empty", std::u16string(1, u'\0'), 8, std::string()},
        {"plain", u"Epic|a|0 Steam|b|0" + std::u16string(1, u'\0'), 64, std::string("Epic|a|0 Steam|b|0")},
        {"high units keep their low byte", std::u16string(u"\u0141\u4E2DZ") + u'\0', 8, std::string("\x41\x2DZ")},
        {"terminator on the last unit", std::u16string(7, u'x') + u'\0', 8, std::string(7, 'x')},
        {"no terminator within the bound", std::u16string(8, u'x'), 8, std::nullopt},
        {"terminator just past the bound", std::u16string(8, u'x') + u'\0', 8, std::nullopt},
        {"zero bound", std::u16string(1, u'\0'), 0, std::nullopt},
    };
    for (const SortedTextCase& c : cases) {
        // A heap block of exactly the given units: reading one past it is caught by ASan.
        auto block = std::make_unique<char16_t[]>(c.units.size());
        std::copy(c.units.begin(), c.units.end(), block.get());
        // The bound never exceeds the block, so an overread can only come from the reader ignoring
        // it.
        EXPECT_EQ(players::NarrowSortedIds(block.get(), std::min(c.maxUnits, c.units.size())), c.expected) << c.label;
    }
}

// A text laid right before an unreadable page: an unbounded reader would fault there.
class GuardedText {
public:
    explicit GuardedText(std::size_t units) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        // Rounds the text up to whole pages and adds one guard page: with 4096-byte pages, 100
        // units take 200 bytes, rounding to 4096, plus 4096 gives 8192.
        bytes_ = (units * sizeof(char16_t) + page - 1) / page * page + page;
        void* mapping = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED)
            throw std::runtime_error("mmap failed");
        base_ = static_cast<unsigned char*>(mapping);
        // The last page becomes unreadable, so the first byte past the text faults.
        mprotect(base_ + bytes_ - page, page, PROT_NONE);
        // The text ends exactly where the guard page begins, so unit number `units` is the first
        // unreadable one.
        text_ = reinterpret_cast<char16_t*>(base_ + bytes_ - page) - units;
    }
    ~GuardedText() { munmap(base_, bytes_); }
    // Copies are refused so the mapping is released exactly once.
    GuardedText(const GuardedText&) = delete;
    GuardedText& operator=(const GuardedText&) = delete;
    char16_t* Text() { return text_; }

private:
    unsigned char* base_ = nullptr;
    std::size_t bytes_ = 0;
    char16_t* text_ = nullptr;
};

class SortedIdsHookTest : public testing_core::PluginFixture {
protected:
    void SetUp() override { Load(); }

    // The scoreboard object the hook is given: just the pointer at its known offset.
    void FireWithText(const char16_t* text) {
        // Zeroed and large enough to hold the pointer at kSortedIdsOffset; the hook reads only
        // that pointer.
        unsigned char object[0xB8] = {};
        std::memcpy(object + simhost::kSortedIdsOffset, &text, sizeof(text));
        host->Fire(simhost::kSortedIdsEvent, host::HookTiming::After, reinterpret_cast<host::Address>(object), nullptr);
    }
};

TEST_F(SortedIdsHookTest, ATextWithoutATerminatorKeepsTheTextBeforeIt) {
    // A known text is stored first, so a refused text can be seen to leave it in place.
    host->FireSortedIds("Epic|kept|0");
    // Every unit within the bound is 'A' and the unit just past it is on the guard page, so a
    // reader that went on looking for a terminator would fault.
    GuardedText endless(players::kMaxSortedIdsUnits);
    std::fill(endless.Text(), endless.Text() + players::kMaxSortedIdsUnits, u'A');
    FireWithText(endless.Text());
    EXPECT_EQ(plugin->sortedPlayerIds, "Epic|kept|0");

    endless.Text()[players::kMaxSortedIdsUnits - 1] = u'\0';  // now it ends on the last unit read
    FireWithText(endless.Text());
    // The terminator is the last unit read, leaving kMaxSortedIdsUnits - 1 letters.
    EXPECT_EQ(plugin->sortedPlayerIds, std::string(players::kMaxSortedIdsUnits - 1, 'A'));
}

// [SECTION] Settings and cache files

TEST(SettingsFileTest, EveryCutOfAGoodFileIsRefused) {
    // The five flags are, in order, showEpic, showSteam, showPSN, showXbox and showSwitch, as the
    // final check reads them. Every prefix from empty up to one byte short must raise.
    const std::string good = settings::WriteSettings({true, false, true, false, true});
    for (std::size_t length = 0; length < good.size(); ++length) {
        std::istringstream text(good.substr(0, length));
        EXPECT_THROW(settings::ParseSettings(text), nlohmann::json::exception) << length;
    }
    std::istringstream whole(good);
    const settings::SettingsFlags flags = settings::ParseSettings(whole);
    EXPECT_TRUE(flags.showEpic && !flags.showSteam && flags.showPSN && !flags.showXbox && flags.showSwitch);
}

TEST(CacheIndexFileTest, EveryCutOfAGoodFileIsRefusedOrReadsAPrefix) {
    // Each prefix must raise and leave the entries empty, so no partial index is ever taken.
    const std::string good = pictures::WriteCacheIndex({{"Epic|1|0", 10}, {"Epic|2|0", 20}});
    for (std::size_t length = 0; length < good.size(); ++length) {
        std::istringstream text(good.substr(0, length));
        pictures::CacheEntries entries;
        EXPECT_THROW(pictures::ReadCacheIndex(text, entries), nlohmann::json::exception) << length;
        EXPECT_TRUE(entries.empty()) << length;  // the document is parsed whole before any entry is taken
    }
}

// Out-of-range times are clamped to the int64 ends and fractions cut toward zero: 9.3e18 is above
// the maximum of about 9.22e18 and gives kMax, "-0.99" gives 0 and "1700000000.75" gives
// 1700000000.
TEST(CacheIndexFileTest, NumbersPastTheRangeAreHeldAtItsEnds) {
    struct Case {
        const char* number;
        std::int64_t lastCached;
    };
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    const Case cases[] = {
        {"1e300", kMax},
        {"-1e300", kMin},
        {"9.3e18", kMax},
        {"-9.3e18", kMin},
        {"9223372036854775807", kMax},
        {"9223372036854775808", kMax},
        {"18446744073709551615", kMax},
        {"-9223372036854775808", kMin},
        {"-9223372036854775809", kMin},  // parsed as a double, just past the end
        {"1e-300", 0},
        {"-0.99", 0},
        {"1700000000.75", 1700000000},
    };
    for (const Case& c : cases) {
        std::istringstream text(std::string(R"({"k": {"lastCached": )") + c.number + "}}");
        pictures::CacheEntries entries;
        pictures::ReadCacheIndex(text, entries);
        EXPECT_EQ(entries.at("k"), c.lastCached) << c.number;
    }
    std::istringstream pastDouble(R"({"k": {"lastCached": 1e400}})");
    pictures::CacheEntries entries;
    // A number past double fails in the parser itself, before any clamping can happen.
    EXPECT_THROW(pictures::ReadCacheIndex(pastDouble, entries), nlohmann::json::out_of_range);
}

class HostileFileTest : public testing_core::PluginFixture {};

struct FileCase {
    const char* label;
    std::string text;
    bool raises;
};

std::vector<FileCase> HostileSettingsFiles() {
    // The good file has showEpic false, so a file that loads clears the flag each case sets to
    // true, and a refused one leaves it true.
    const std::string good = settings::WriteSettings({false, true, true, true, true});
    // 32u << 20 is 33554432 bytes, so padding and extra members of that size must still load,
    // while a 1 MiB file of only whitespace must raise.
    return {
        {"empty", "", true},
        {"only whitespace", std::string(1 << 20, ' '), true},
        {"truncated", good.substr(0, good.size() / 2), true},
        {"binary", BinaryBytes(64 * 1024), true},
        {"NUL bytes", std::string(1024, '\0'), true},
        {"byte order mark", "\xEF\xBB\xBF" + good, false},
        {"huge padding", std::string(32u << 20, '\n') + good, false},
        {"huge extra member",
         R"({"pad": ")" + std::string(32u << 20, 'p') +
             R"(", "showEpic": false, "showSteam": true, "showPSN": true, "showXbox": true, "showSwitch": true})",
         false},
        {"deep extra member",
         R"({"pad": )" + Nested(200000, "") +
             R"(, "showEpic": false, "showSteam": true, "showPSN": true, "showXbox": true, "showSwitch": true})",
         false},
    };
}

TEST_F(HostileFileTest, SettingsFilesLoadWholeOrRaiseAndLeaveTheFlags) {
    for (const FileCase& c : HostileSettingsFiles()) {
        WriteFile(SettingsFile(), c.text);
        Plugin().showEpic = true;
        if (c.raises) {
            EXPECT_THROW(plugin->LoadSettings(), nlohmann::json::exception) << c.label;
            EXPECT_TRUE(plugin->showEpic) << c.label;
        } else {
            EXPECT_NO_THROW(plugin->LoadSettings()) << c.label;
            EXPECT_FALSE(plugin->showEpic) << c.label;
        }
    }
}

TEST_F(HostileFileTest, CacheFilesLoadWholeOrRaise) {
    // 100000 entries "Epic|i|0" with lastCached i; the doubled braces are fmt's escapes for
    // literal braces, and the first entry takes no comma.
    std::string many = "{";
    for (int i = 0; i < 100000; ++i)
        many += (i == 0 ? "" : ",") + fmt::format(R"("Epic|{}|0": {{"lastCached": {}}})", i, i);
    many += "}";
    const std::vector<FileCase> cases = {
        {"empty", "", true},
        {"truncated", many.substr(0, many.size() / 2), true},
        {"binary", BinaryBytes(64 * 1024), true},
        {"NUL bytes", std::string(1024, '\0'), true},
        {"deep", Nested(200000, ""), true},
        {"deep entry", R"({"k": )" + Nested(200000, "") + "}", true},
        {"many entries", many, false},
    };
    // The index path is set by hand, since each case writes and loads that one file.
    Plugin().cacheIndexPath = CacheFolder() / "cache.json";
    for (const FileCase& c : cases) {
        WriteFile(plugin->cacheIndexPath, c.text);
        // Cleared before every load so the count below reflects only this case's file.
        plugin->cacheIndex.clear();
        if (c.raises) {
            EXPECT_THROW(plugin->LoadCacheIndex(), nlohmann::json::exception) << c.label;
        } else {
            EXPECT_NO_THROW(plugin->LoadCacheIndex()) << c.label;
            EXPECT_EQ(plugin->cacheIndex.size(), 100000u) << c.label;
        }
    }
}

}  // namespace
