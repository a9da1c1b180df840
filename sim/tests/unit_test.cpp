// The simulator's own pieces: trace number format, scenario reading, the software
// canvas and the Dear ImGui rasteriser, and the trace checker the scenario tests trust.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include <imgui.h>

#include "Gui.h"
#include "Picture.h"
#include "Scenario.h"
#include "Trace.h"
#include "TraceMatch.h"

namespace {

// ---- Trace lines ---------------------------------------------------------------------------------

int SignificantDigits(const std::string& text) {
    // Counts the mantissa's significant digits. It stops at 'e' so exponent digits do not count,
    // skips the sign and the point, and skips zeros until the first nonzero digit, including zeros
    // after the point.
    int digits = 0;
    bool leading = true;
    for (char c : text) {
        if (c == 'e')
            break;
        if (c < '0' || c > '9')
            continue;
        // For "0.999199986" the leading 0 is skipped and 9 digits are counted. "1.00000000e-07"
        // also gives 9.
        if (leading && c == '0')
            continue;
        leading = false;
        ++digits;
    }
    return digits;
}

TEST(TraceFloatTest, NineSignificantDigitsInPlainNotationWhereReasonable) {
    struct Case {
        double value;
        const char* text;
    };
    // Float values are widened to double, so nine digits show the float's own value. 0.99920f
    // prints as 0.999199986, not 0.9992.
    const Case cases[] = {
        {1.0, "1.00000000"},
        {static_cast<double>(429.928986f), "429.928986"},
        {static_cast<double>(0.99920f), "0.999199986"},
        {static_cast<double>(103.333336f), "103.333336"},
        {255.0, "255.000000"},
        {-2.5, "-2.50000000"},
        {0.0, "0.00000000"},
        {123456789.0, "123456789.0"},
        {1e-7, "1.00000000e-07"},
        {1e20, "1.00000000e+20"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    // Streaming the value names the failing case.
    for (const Case& c : cases)
        EXPECT_EQ(sim::FormatTraceFloat(c.value), c.text) << c.value;
}

TEST(TraceFloatTest, EveryFloatComesBackExactly) {
    // Includes a value that float cannot hold exactly (16777217), values near the largest and
    // smallest normal floats, negative zero and a repeating fraction.
    const float values[] = {349.150391f, 406.106201f, 0.999199986f, 1.0f / 3.0f, 16777217.0f, 3.4e38f, 1.17549435e-38f,
                            -0.0f,       7.0e-6f,     581.965f};
    for (float value : values) {
        const std::string text = sim::FormatTraceFloat(static_cast<double>(value));
        // Reading the text back with strtof must give the same float.
        EXPECT_EQ(std::strtof(text.c_str(), nullptr), value) << text;
        // Zero is left out because SignificantDigits skips every leading zero and counts none in
        // "0.00000000".
        if (value != 0.0f) {
            EXPECT_GE(SignificantDigits(text), 9) << text;
        }
    }
}

TEST(TraceLineTest, KeepsKeyOrderIntegersAndEscapes) {
    sim::TraceLine line;
    line["frame"] = 3;
    // Keys keep insertion order rather than sorted order. The integer 3 stays bare, while 0.5 gets
    // nine significant digits.
    line["draws"] = sim::TraceLine::array({sim::TraceLine{{"scale", 0.5}}});
    line["log"] = std::string("quote \" and bad \xFF byte");
    // The quote is escaped, and the lone 0xFF byte, not valid UTF-8, becomes U+FFFD's bytes EF BF
    // BD.
    EXPECT_EQ(sim::SerializeTraceLine(line),
              "{\"frame\": 3, \"draws\": [{\"scale\": 0.500000000}], \"log\": \"quote \\\" and bad \xEF\xBF\xBD byte\"}");
}

// ---- Scenarios -------------------------------------------------------------------------------------

TEST(ScenarioFileTest, RefusesBadFilesNamingTheStep) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Each message begins with where the fault is: "scenario:", "host:", or a 1-based "step N
    // (kind)", followed by the quoted key for nested objects. Only a substring is compared.
    const Case cases[] = {
        {"", "not valid JSON"},
        {"[]", "scenario: must be a JSON object"},
        {R"({"host": {}})", "scenario: needs \"steps\""},
        {R"({"steps": [], "extra": 1})", "scenario: unknown key \"extra\""},
        {R"({"steps": [3]})", "step 1: must be a JSON object"},
        {R"({"steps": [{"count": 3}]})", "step 1: needs \"do\""},
        {R"({"steps": [{"do": "frame"}, {"do": "dance"}]})", "step 2: unknown step \"dance\""},
        {R"({"steps": [{"do": "frame", "count": -1}]})", "step 1 (frame): \"count\" must be a whole number"},
        {R"({"steps": [{"do": "frame", "count": 1.5}]})", "step 1 (frame): \"count\" must be a whole number"},
        {R"({"steps": [{"do": "frameUntil"}]})", "step 1 (frameUntil): needs \"textures\""},
        {R"({"steps": [{"do": "wait", "ms": "10"}]})", "step 1 (wait): \"ms\""},
        {R"({"steps": [{"do": "window", "close": 1}]})", "step 1 (window): \"close\" must be true or false"},
        {R"({"steps": [{"do": "settings", "click": 5}]})", "step 1 (settings): \"click\" must be a string"},
        {R"({"steps": [{"do": "sortedIds", "text": 5}]})", "step 1 (sortedIds): \"text\" must be a string or null"},
        {R"({"steps": [{"do": "sort", "a": {"name": "A", "id": "x"}}]})", "step 1 (sort): needs two players"},
        {R"({"steps": [{"do": "sort", "null": true, "a": {}}]})", "step 1 (sort): give either"},
        {R"({"steps": [{"do": "sort", "a": {"name": "A", "id": "x"}, "b": {"name": "B"}}]})",
         "step 1 (sort) \"b\": a player needs"},
        {R"({"steps": [{"do": "sort", "a": {"name": "A", "id": "x", "bot": "no"}, "b": {"name": "B", "id": "y"}}]})",
         "step 1 (sort) \"a\": \"bot\""},
        {R"({"steps": [{"do": "set", "host": {"pickFile": 3}}]})", "step 1 (set) \"host\": \"pickFile\""},
        {R"({"steps": [{"do": "set", "host": {"windows": ["a", 1]}}]})", "step 1 (set) \"host\": \"windows\""},
        {R"({"steps": [{"do": "set", "host": {"screen": [1920, 1080.5]}}]})", "step 1 (set) \"host\": \"screen\""},
        {R"({"steps": [{"do": "set"}]})", "step 1 (set): needs \"host\""},
        {R"({"host": {"colour": "red"}, "steps": []})", "host: unknown key \"colour\""},
        {R"({"steps": [{"do": "load", "fast": true}]})", "step 1 (load): unknown key \"fast\""},
    };
    for (const Case& c : cases) {
        const sim::ScenarioResult result = sim::ParseScenario(c.text);
        // A failed parse yields no scenario.
        EXPECT_FALSE(result.scenario) << c.text;
        EXPECT_NE(result.error.find(c.message), std::string::npos) << c.text << " gave: " << result.error;
        // Errors must fit on one line.
        EXPECT_EQ(result.error.find('\n'), std::string::npos) << "more than one line: " << result.error;
    }
}

TEST(ScenarioFileTest, FillsDefaultsAndMergesOnlyTheKeysGiven) {
    const sim::ScenarioResult result = sim::ParseScenario(R"({"host": {"screen": [1280, 720], "pickFile": "/p.png"},
        "steps": [{"do": "frame"}, {"do": "frameUntil", "textures": 2}, {"do": "window"}, {"do": "sortedIds"},
                  {"do": "sort", "null": true},
                  {"do": "sort", "a": {"name": "A", "id": "Epic|a|0"}, "b": {"name": "B", "id": "Epic|b|0", "team": 1,
                   "score": 7, "bot": true, "spectator": true, "valid": false}},
                  {"do": "set", "host": {"pickFile": null, "online": false}}]})");
    // Steps that omit keys get defaults: a count of 1, a 10000 ms timeout, close false, no text,
    // and a null sort.
    ASSERT_TRUE(result.scenario) << result.error;
    const auto& steps = result.scenario->steps;
    ASSERT_EQ(steps.size(), 7U);
    EXPECT_EQ(std::get<sim::FrameStep>(steps[0]).count, 1);
    EXPECT_EQ(std::get<sim::FrameUntilStep>(steps[1]).timeoutMs, 10000);
    EXPECT_FALSE(std::get<sim::WindowStep>(steps[2]).close);
    EXPECT_FALSE(std::get<sim::SortedIdsStep>(steps[3]).text);
    EXPECT_FALSE(std::get<sim::SortStep>(steps[4]).a);
    const auto& sort = std::get<sim::SortStep>(steps[5]);
    EXPECT_EQ(sort.a->team, 0);
    EXPECT_TRUE(sort.a->valid);
    EXPECT_EQ(sort.b->team, 1);
    EXPECT_EQ(sort.b->score, 7);
    EXPECT_TRUE(sort.b->bot && sort.b->spectator && !sort.b->valid);

    simhost::HostState state;
    // Preset so that the test can show ApplyTo leaves keys missing from the host object unchanged.
    state.playlist = 34;
    result.scenario->host.ApplyTo(state);
    EXPECT_EQ(state.screen.X, 1280);
    EXPECT_EQ(state.screen.Y, 720);
    EXPECT_EQ(state.pickFile, std::optional<std::string>("/p.png"));
    EXPECT_EQ(state.playlist, 34);  // not given: left alone
    // An explicit null clears pickFile, while a key left out keeps its value, as screen.X shows.
    std::get<sim::SetStep>(steps[6]).host.ApplyTo(state);
    EXPECT_FALSE(state.pickFile);  // null: the dialog is cancelled
    EXPECT_FALSE(state.online);
    EXPECT_EQ(state.screen.X, 1280);
}

// ---- Pictures ---------------------------------------------------------------------------------------

TEST(PictureTest, TexturesLandAtTheirPositionAndScaleTintedWithAlpha) {
    sim::Picture picture(10, 10);
    picture.Fill(sim::Rgba{0, 0, 0, 255});
    simhost::DecodedImage white;
    white.width = 2;
    white.height = 2;
    white.rgba.assign(16, 255);
    // The 2 × 2 white texture at (2, 3) with scale 2 covers x 2..5 and y 3..6. The tint alpha
    // 127.5 is half of 255, so red blended over black gives 127.5, rounded to 128.
    picture.DrawTexture(white, 2.0f, 3.0f, 2.0f, LinearColor{255.0f, 0.0f, 0.0f, 127.5f});

    struct Case {
        int x;
        int y;
        sim::Rgba colour;
    };
    // (6, 3) and (2, 7) sit one pixel past the right and bottom edges at 2 + 4 and 3 + 4.
    const Case cases[] = {
        {2, 3, {128, 0, 0, 255}}, {5, 6, {128, 0, 0, 255}},  // inside: 4 x 4 from (2, 3), half-transparent red
        {1, 3, {0, 0, 0, 255}},   {6, 3, {0, 0, 0, 255}},    // either side
        {2, 2, {0, 0, 0, 255}},   {2, 7, {0, 0, 0, 255}},    // above and below
    };
    for (const Case& c : cases) {
        const sim::Rgba got = picture.At(c.x, c.y);
        EXPECT_EQ(got.r, c.colour.r) << c.x << "," << c.y;
        EXPECT_EQ(got.g, c.colour.g) << c.x << "," << c.y;
        // Only colour channels are compared; alpha is not checked.
        EXPECT_EQ(got.b, c.colour.b) << c.x << "," << c.y;
    }
}

TEST(GuiRasterTest, FilledRectanglesCoverTheirPixelsOnceAndRespectTheClip) {
    sim::GuiSession gui(64, 48);
    gui.Frame(
        [] {
            ImDrawList* list = ImGui::GetForegroundDrawList();
            // A quad drawn as two triangles that painted their shared diagonal twice would show
            // about 192 there instead of 128, since 255 × 0.502 + 128 × 0.498 ≈ 192.
            list->AddRectFilled(ImVec2(8, 8), ImVec2(40, 24), IM_COL32(255, 0, 0, 128));
            // The clip limits the green rectangle, which spans x 10 to 30, to x 10 to 20.
            list->PushClipRect(ImVec2(0, 30), ImVec2(20, 48));
            list->AddRectFilled(ImVec2(10, 32), ImVec2(30, 40), IM_COL32(0, 255, 0, 255));
            list->PopClipRect();
        },
        nullptr);
    sim::Picture picture(64, 48);
    picture.Fill(sim::Rgba{0, 0, 0, 255});
    gui.RenderInto(picture);

    // Half-red everywhere inside, the quad's diagonal included: nothing painted twice.
    for (int y = 8; y < 24; ++y) {
        for (int x = 8; x < 40; ++x) {
            ASSERT_EQ(picture.At(x, y).r, 128) << x << "," << y;
        }
    }
    // Right and bottom edges are exclusive, so x = 40 and y = 24 stay black.
    EXPECT_EQ(picture.At(7, 8).r, 0);
    EXPECT_EQ(picture.At(40, 8).r, 0);
    EXPECT_EQ(picture.At(8, 24).r, 0);
    // Green only left of the clip's edge at x = 20.
    EXPECT_EQ(picture.At(19, 35).g, 255);
    EXPECT_EQ(picture.At(20, 35).g, 0);
}

// ---- The trace checker ---------------------------------------------------------------------------------

TEST(TraceMatchTest, TellsMatchingTracesFromWrongOnes) {
    struct Case {
        const char* name;
        const char* expected;
        const char* actual;
        bool matched;
    };
    // The float cases rule out a fixed absolute tolerance. A gap of 0.001 passes near 349, while a
    // gap of 0.0001 fails near 1.
    const Case cases[] = {
        {"same", "{\"a\": 1}\n{\"b\": [1.5, \"x\"]}", "{\"a\": 1}\n{\"b\": [1.5, \"x\"]}", true},
        {"key order is free", "{\"a\": 1, \"b\": 2}", "{\"b\": 2, \"a\": 1}", true},
        {"comments and blank lines", "# about\n\n{\"a\": 1}\n", "{\"a\": 1}", true},
        {"float within tolerance", "{\"y\": 349.15}", "{\"y\": 349.151}", true},
        {"float beyond tolerance", "{\"y\": 349.15}", "{\"y\": 349.16}", false},
        {"small float beyond tolerance", "{\"s\": 0.9992}", "{\"s\": 0.9993}", false},
        {"integers exactly", "{\"frame\": 3}", "{\"frame\": 4}", false},
        {"integer against float", "{\"n\": 3}", "{\"n\": 3.0}", true},
        {"any value", "{\"frame\": \"<any>\"}", "{\"frame\": 17}", true},
        {"missing key", "{\"a\": 1, \"b\": 2}", "{\"a\": 1}", false},
        {"extra key", "{\"a\": 1}", "{\"a\": 1, \"b\": 2}", false},
        {"array length", "{\"a\": [1, 2]}", "{\"a\": [1, 2, 3]}", false},
        {"wrong string", "{\"log\": \"x\"}", "{\"log\": \"y\"}", false},
        {"bool against int", "{\"log\": true}", "{\"log\": 1}", false},
        {"missing line", "{\"a\": 1}\n{\"a\": 2}", "{\"a\": 1}", false},
        {"extra line", "{\"a\": 1}", "{\"a\": 1}\n{\"a\": 2}", false},
        {"order matters", "{\"a\": 1}\n{\"a\": 2}", "{\"a\": 2}\n{\"a\": 1}", false},
        {"anywhere line", "{\"$anywhere\": {\"log\": \"late\"}}\n{\"a\": 1}\n{\"a\": 2}",
         "{\"a\": 1}\n{\"log\": \"late\"}\n{\"a\": 2}", true},
        {"anywhere line absent", "{\"$anywhere\": {\"log\": \"late\"}}\n{\"a\": 1}", "{\"a\": 1}", false},
        {"substitution", "{\"log\": \"https://${SERVICE}/offsets\"}", "{\"log\": \"https://127.0.0.1:9/offsets\"}", true},
        {"trace not JSON", "{\"a\": 1}", "{\"a\": ", false},
        {"any inside a string", "{\"log\": \"for <any> | Epic | <any>\"}", "{\"log\": \"for Ada | Epic | 1\"}", true},
        {"any inside a string, wrong end", "{\"log\": \"for <any> | Epic\"}", "{\"log\": \"for Ada | Epic | 1\"}",
         false},
        {"any inside a string, wrong start", "{\"log\": \"to <any>\"}", "{\"log\": \"for Ada\"}", false},
    };
    simtest::TraceMatchOptions options;
    // Replaces ${SERVICE} in expected lines before they are compared.
    options.substitutions = {{"SERVICE", "127.0.0.1:9"}};
    for (const Case& c : cases) {
        const simtest::TraceMatchResult result = simtest::MatchTrace(c.expected, c.actual, options);
        EXPECT_EQ(result.matched, c.matched) << c.name << ": " << result.explanation;
        // An explanation is given exactly when the traces do not match.
        EXPECT_EQ(result.explanation.empty(), c.matched) << c.name;
    }
}

}  // namespace
