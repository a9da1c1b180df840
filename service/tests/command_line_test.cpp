/*
 * Tests for ParseCommandLine, which builds a CommandLine from argument strings and an environment
 * lookup, or leaves it empty and writes a reason into an error string. The Parse helper wraps a
 * map as that lookup and gathers the result and the error together. Each test then checks either
 * the parsed fields (defaults, every option, environment values, the offsets file) or that the
 * error names the cause.
 */
#include "CommandLine.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

namespace quillframe::service {
namespace {

struct Parsed {
    std::optional<CommandLine> line;
    std::string error;
};

// Looking a name up in `environment` stands in for the process environment. A name that is not in
// the map gives nullptr, so the parser sees the variable as unset. The returned c_str pointers
// stay valid because the map outlives the call.
Parsed Parse(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment = {})
{
    Parsed parsed;
    // On failure the optional stays empty and parsed.error carries the message; the tests below
    // rely on both.
    parsed.line = ParseCommandLine(arguments, [&](const char* name) -> const char* {
        const auto found = environment.find(name);
        return found == environment.end() ? nullptr : found->second.c_str();
    }, parsed.error);
    return parsed;
}

TEST(CommandLine, DefaultsAreReviewModeOnLoopbackWithAThrowawayCertificate)
{
    const auto parsed = Parse({});
    ASSERT_TRUE(parsed.line) << parsed.error;
    const CommandLine& line = *parsed.line;
    EXPECT_EQ(line.host, "127.0.0.1");
    EXPECT_EQ(line.port, 8443);
    EXPECT_EQ(line.store, "sqlite:quillframe.sqlite3");
    EXPECT_EQ(line.config.uploadMode, UploadMode::Review);
    EXPECT_EQ(line.config.tls.kind, TlsSetup::Kind::InMemory);
    EXPECT_EQ(line.caFile, "quillframe-ca.pem");
    EXPECT_EQ(line.config.limits.maxBodyBytes, 2u * 1024 * 1024);
    EXPECT_EQ(line.config.limits.maxDeclaredSide, 4096);
    EXPECT_TRUE(line.config.adminToken.empty());
}

TEST(CommandLine, ReadsEveryOption)
{
    // The bracketed IPv6 form "[::1]:9443" must come back as host "::1" without brackets and port
    // 9443. Giving both --cert and --key selects TlsSetup::Kind::Files.
    const auto parsed = Parse({"--listen", "[::1]:9443", "--store", "postgresql://u@h/db", "--upload-mode", "open",
        "--max-body", "1048576", "--max-side", "2048", "--uploads-per-address", "5", "--uploads-per-id", "0",
        "--cache-max-age", "30", "--threads", "3", "--trust-forwarded-for", "--cert", "c.pem", "--key", "k.pem"});
    ASSERT_TRUE(parsed.line) << parsed.error;
    const CommandLine& line = *parsed.line;
    EXPECT_EQ(line.host, "::1");
    EXPECT_EQ(line.port, 9443);
    EXPECT_EQ(line.store, "postgresql://u@h/db");
    EXPECT_EQ(line.config.uploadMode, UploadMode::Open);
    EXPECT_EQ(line.config.limits.maxBodyBytes, 1048576u);
    EXPECT_EQ(line.config.limits.maxDeclaredSide, 2048);
    EXPECT_EQ(line.config.uploadsPerAddress.count, 5u);
    EXPECT_EQ(line.config.uploadsPerId.count, 0u);
    EXPECT_EQ(line.config.cacheMaxAgeSeconds, 30);
    EXPECT_EQ(line.config.workerThreads, 3u);
    EXPECT_TRUE(line.config.trustForwardedFor);
    EXPECT_EQ(line.config.tls.kind, TlsSetup::Kind::Files);
    EXPECT_EQ(line.config.tls.certificateFile, "c.pem");
}

TEST(CommandLine, EnvironmentGivesTheTokenAndTheAuthorityFile)
{
    const auto parsed = Parse({}, {{"QUILLFRAME_ADMIN_TOKEN", "0123456789abcdef"}, {"QUILLFRAME_CA_FILE", "/tmp/x/ca.pem"}});
    ASSERT_TRUE(parsed.line) << parsed.error;
    EXPECT_EQ(parsed.line->config.adminToken, "0123456789abcdef");
    EXPECT_EQ(parsed.line->caFile, "/tmp/x/ca.pem");
    // --plain-http on its own switches TLS off entirely, instead of using the in-memory
    // certificate that is the default.
    const auto plain = Parse({"--plain-http"});
    ASSERT_TRUE(plain.line) << plain.error;
    EXPECT_EQ(plain.line->config.tls.kind, TlsSetup::Kind::PlainHttp);
}

struct Mistake {
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    std::string errorHas;
};

TEST(CommandLine, MistakesAreExplained)
{
    // Each case is rejected, and its error must contain the given phrase. "8443" has no host part,
    // and 70000 lies beyond the 0–65535 port range. --cert without --key fails, as do --plain-http
    // or --ca-file combined with certificate files. A five-character admin token is under the
    // 16-character minimum.
    const std::vector<Mistake> cases{
        {{"--listen", "8443"}, {}, "--listen"},
        {{"--listen", "127.0.0.1:70000"}, {}, "--listen"},
        {{"--upload-mode", "yolo"}, {}, "--upload-mode"},
        {{"--max-body", "12x"}, {}, "--max-body"},
        {{"--max-side", "-1"}, {}, "--max-side"},
        {{"--store"}, {}, "needs a value"},
        {{"--frobnicate", "1"}, {}, "unknown option"},
        {{"--cert", "c.pem"}, {}, "go together"},
        {{"--plain-http", "--cert", "c.pem", "--key", "k.pem"}, {}, "--plain-http"},
        {{"--cert", "c.pem", "--key", "k.pem", "--ca-file", "x"}, {}, "--ca-file"},
        {{}, {{"QUILLFRAME_ADMIN_TOKEN", "short"}}, "at least 16"},
        {{"--offsets", "/nonexistent/offsets.json"}, {}, "cannot read"},
    };
    // Both conditions are checked per case, so a parse that fails with an unrelated message still
    // fails the test.
    for (const auto& [arguments, environment, errorHas] : cases) {
        const auto parsed = Parse(arguments, environment);
        EXPECT_FALSE(parsed.line) << errorHas;
        EXPECT_NE(parsed.error.find(errorHas), std::string::npos) << parsed.error;
    }
}

TEST(CommandLine, OffsetsFileOverridesSomeValuesAndRefusesTypos)
{
    test::TempDir directory;
    // The temporary ofstream is destroyed at the end of its statement, which flushes and closes
    // the file before Parse reads it.
    const auto write = [&](const std::string& name, const std::string& content) {
        std::ofstream(directory.Path() / name) << content;
        return (directory.Path() / name).string();
    };
    const auto good = Parse({"--offsets", write("good.json", R"({"centerX": 1280, "imageWidth": 120.5})")});
    ASSERT_TRUE(good.line) << good.error;
    // offsetsJson holds the merged layout as JSON text: 14 keys in all, two of them overridden
    // here and the rest kept at their defaults (centerY stays 540). The integer 1280 compares
    // equal to 1280.0.
    const auto document = nlohmann::json::parse(good.line->config.offsetsJson);
    EXPECT_EQ(document.size(), 14u);
    EXPECT_EQ(document.at("centerX"), 1280.0);
    EXPECT_EQ(document.at("imageWidth"), 120.5);
    EXPECT_EQ(document.at("centerY"), 540.0);

    // Each of these is rejected: a misspelt key, a number written as a string, and a top-level
    // array instead of an object.
    EXPECT_NE(Parse({"--offsets", write("typo.json", R"({"centreX": 1})")}).error.find("not a layout key"), std::string::npos);
    EXPECT_NE(Parse({"--offsets", write("text.json", R"({"centerX": "1"})")}).error.find("must be a number"), std::string::npos);
    EXPECT_NE(Parse({"--offsets", write("list.json", "[1, 2]")}).error.find("one JSON object"), std::string::npos);
}

} // namespace
} // namespace quillframe::service
