// The layout document: fallbacks, what a reply changes, and what each outcome logs.

#include "PluginFixture.h"

namespace {

class LayoutTest : public testing_core::PluginFixture {
protected:
    // Creating the plugin first, then pointing the module's console at the host's, sends every log
    // line these tests check into host->Logs().
    void SetUp() override {
        Plugin();
        SetModuleConsole(host->Console());
    }

    // Registers an /offsets handler that answers with the given body, status and content type,
    // starts the service, then sets QUILLFRAME_SERVICE_HOST and QUILLFRAME_CA_FILE for the rest of
    // the test; a test must call it before Fetch for the fetch to reach this service.
    void Serve(std::string body, int status = 200, std::string type = "application/json") {
        // Captured by copy, so the handler keeps its own body, status and type after Serve
        // returns.
        Service().Http().Get("/offsets", [=](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            response.set_content(body, type);
        });
        Service().Start();
        serviceHost_.emplace("QUILLFRAME_SERVICE_HOST", Service().HostPort());
        caFile_.emplace("QUILLFRAME_CA_FILE", Service().CaFile());
    }

    // Runs the offsets fetch on the test's own thread, so the values and logs are settled when it
    // returns.
    void Fetch() { QuillframeTestAccess::FetchScoreboardOffsets(*plugin); }

    // This order is the index space that fallbacks and DocumentCase::changed use: 0 is
    // scoreboardLeft, 3 is bannerDistance and 13 is yOffcenterOffset.
    std::vector<float> Values() {
        return {plugin->scoreboardLeft,  plugin->blueBottom,       plugin->orangeTop,       plugin->bannerDistance,
                plugin->imageWidth,      plugin->imageHeight,      plugin->centerX,         plugin->centerY,
                plugin->scoreboardHeight, plugin->scoreboardWidth, plugin->imbalanceShift,  plugin->mutatorSize,
                plugin->skipTickShift,   plugin->yOffcenterOffset};
    }

    const std::vector<float> fallbacks{537, 67, 42, 57, 150, 100, 960, 540, 548, 1033, 32, 478, 67, 32};
    std::optional<testsupport::ScopedEnv> serviceHost_;
    std::optional<testsupport::ScopedEnv> caFile_;
};

TEST_F(LayoutTest, AnUnreachableServiceLeavesTheFallbacksWithOneLine) {
    Fetch();
    EXPECT_EQ(Values(), fallbacks);
    const auto logs = host->Logs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].rfind("[Quillframe] Failed to open URL: https://127.0.0.1:", 0), 0u) << logs[0];
    EXPECT_NE(logs[0].find("/offsets. Using fallback values."), std::string::npos) << logs[0];
}

struct DocumentCase {
    const char* body;
    std::vector<std::pair<std::size_t, float>> changed;  // member index -> value
    const char* errorStart;                              // nullptr: no error line
};

class LayoutDocumentTest : public LayoutTest, public ::testing::WithParamInterface<DocumentCase> {};

// Reading stops at the first bad value. In the third case scoreboardLeft is set, but the string
// "67" for blueBottom raises type_error.302, so orangeTop keeps 42. In the seventh case a null
// mutatorSize stops the read before yOffcenterOffset, so its 1 is dropped.
TEST_P(LayoutDocumentTest, SetsWhatItReadsUpToTheFirstBadValue) {
    const DocumentCase& c = GetParam();
    Serve(c.body);
    Fetch();
    std::vector<float> expected = fallbacks;
    for (const auto& [index, value] : c.changed)
        expected[index] = value;
    EXPECT_EQ(Values(), expected);
    const auto logs = host->Logs();
    ASSERT_GE(logs.size(), 1u);
    EXPECT_EQ(logs[0], std::string("[Quillframe] Downloaded scoreboard offsets: ") + c.body);
    if (c.errorStart == nullptr) {
        EXPECT_EQ(logs.size(), 1u);
    } else {
        ASSERT_EQ(logs.size(), 2u);
        // rfind at position 0 is a starts-with test, so the error text may go on past errorStart.
        EXPECT_EQ(logs[1].rfind(std::string("[Quillframe] Error parsing JSON data: ") + c.errorStart, 0), 0u)
            << logs[1];
        EXPECT_NE(logs[1].find(". Using fallback values."), std::string::npos);
    }
}

// In these cases true is read as 1.0, the capitalised key and the extra array are ignored, and a
// body holding two objects is rejected whole.
INSTANTIATE_TEST_SUITE_P(
    Documents, LayoutDocumentTest,
    ::testing::Values(
        DocumentCase{"{}", {}, nullptr},
        DocumentCase{R"({"scoreboardLeft": 500, "bannerDistance": 60.5})", {{0, 500.0f}, {3, 60.5f}}, nullptr},
        DocumentCase{R"({"scoreboardLeft": 500, "blueBottom": "67", "orangeTop": 40})", {{0, 500.0f}},
                     "[json.exception.type_error.302]"},
        DocumentCase{"[1, 2]", {}, "[json.exception.type_error.306] cannot use value() with array"},
        DocumentCase{"<html><body>502 Bad Gateway</body></html>", {}, "[json.exception.parse_error.101]"},
        DocumentCase{R"({"scoreboardLeft": true, "ScoreboardLeft": 3, "extra": [1]})", {{0, 1.0f}}, nullptr},
        DocumentCase{R"({"yOffcenterOffset": 1, "mutatorSize": null})", {}, "[json.exception.type_error.302]"},
        DocumentCase{R"({"scoreboardLeft": 1} {"blueBottom": 2})", {}, "[json.exception.parse_error.101]"}));

TEST_F(LayoutTest, AnEmptyBodyKeepsTheFallbacks) {
    Serve("", 204);
    Fetch();
    EXPECT_EQ(Values(), fallbacks);
    EXPECT_EQ(host->Logs(),
              std::vector<std::string>{"[Quillframe] No data downloaded or invalid JSON. Using fallback values."});
}

// The status is not checked before parsing, so a 500 reply carrying a document still sets
// orangeTop to 41.
TEST_F(LayoutTest, AnErrorStatusWithADocumentIsStillRead) {
    Serve(R"({"orangeTop": 41})", 500);
    Fetch();
    EXPECT_EQ(plugin->orangeTop.load(), 41.0f);
}

}  // namespace
