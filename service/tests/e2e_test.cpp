// Everything together, once: quillframe-service on loopback with open uploads, and
// quillframe-host playing two matches with the built module against it. During the first
// match the local player uploads a plain red picture from the settings page; the first
// match must have drawn that player's identicon, the service must publish the upload,
// and the next match must draw the red picture in the same scoreboard row. What was drawn
// is read back from the pictures the simulator writes with --png.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <stb_image.h>
#include <stb_image_write.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The local player: "Epic|ACCOUNT|0" is the game's id, ACCOUNT what the upload names.
constexpr const char* kAccount = "e2e0000000000001";
const std::string kLocalId = std::string("Epic|") + kAccount + "|0";
const std::string kLocalTexture = std::string("Epic_") + kAccount + "_0.png";
const std::string kPictureAddress = std::string("/platform/Epic/id/") + kAccount + "/info/show";
constexpr const char* kGameWindow = "Rocket League (64-bit, DX11, Cooked)";
constexpr int kPictureSide = 48;  // every picture the service serves
constexpr int kPlayers = 4;       // the scenario's 2 v 2
// How long each frameUntil may wait for the pictures, and the service for its start and
// stop. Generous: the machine may be busy with other builds; nothing here measures time.
constexpr int kPicturesTimeoutMs = 90000;
constexpr auto kProcessPatience = std::chrono::seconds(60);

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

// A fresh folder under the system's temporary one; removed at the end unless the test
// failed, so that the trace, the frames and the service's logs can be looked at.
class WorkFolder {
public:
    WorkFolder() {
        std::random_device random;
        path_ = fs::temp_directory_path() /
                ("quillframe-e2e-" + std::to_string(random()) + "-" + std::to_string(random()));
        fs::create_directories(path_);
    }
    ~WorkFolder() {
        if (::testing::Test::HasFailure()) {
            std::fprintf(stderr, "left in place to look at: %s\n", path_.c_str());
            return;
        }
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

// This process's environment with some variables set (replacing any inherited value).
std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& variables) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (variables.count(text.substr(0, text.find('='))) == 0)
            result.push_back(text);
    }
    for (const auto& [name, value] : variables)
        result.push_back(name + "=" + value);
    return result;
}

// Starts argv[0] with standard output and error into files; -1 when it cannot start.
pid_t Spawn(std::vector<std::string> argv, std::vector<std::string> environment, const fs::path& out,
            const fs::path& err) {
    std::vector<char*> arguments;
    for (std::string& argument : argv)
        arguments.push_back(argument.data());
    arguments.push_back(nullptr);
    std::vector<char*> variables;
    for (std::string& variable : environment)
        variables.push_back(variable.data());
    variables.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = -1;
    if (posix_spawn(&child, arguments[0], &actions, nullptr, arguments.data(), variables.data()) != 0)
        child = -1;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

int StatusOf(int waitStatus) {
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

// quillframe-service on 127.0.0.1 with a port of the system's choosing, an SQLite store,
// a throwaway certificate and open uploads. Stopped with SIGTERM when the object goes,
// whatever happened before.
class ServiceProcess {
public:
    explicit ServiceProcess(const fs::path& folder)
        : caFile_(folder / "service-ca.pem"), out_(folder / "service.out"), err_(folder / "service.err") {
        pid_ = Spawn({QUILLFRAME_SERVICE_BINARY, "--listen", "127.0.0.1:0", "--store",
                      "sqlite:" + (folder / "pictures.sqlite3").string(), "--ca-file", caFile_.string(),
                      "--upload-mode", "open"},
                     EnvironmentWith({}), out_, err_);
    }
    ~ServiceProcess() { Stop(); }
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // The port from the "listening on" line; nullopt when the service ends first or does
    // not say within the patience.
    std::optional<int> WaitUntilListening() {
        const std::regex listening(R"(listening on https://127\.0\.0\.1:(\d+))");
        const auto deadline = std::chrono::steady_clock::now() + kProcessPatience;
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            const std::string text = ReadFile(err_);
            std::smatch match;
            if (std::regex_search(text, match, listening))
                return std::stoi(match[1].str());
            if (Reap(false))
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::nullopt;
    }

    // SIGTERM, then its exit status; after the patience, SIGKILL and -1.
    int Stop() {
        if (pid_ <= 0 || exited_)
            return status_;
        kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + kProcessPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (Reap(false))
                return status_;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(pid_, SIGKILL);
        Reap(true);
        status_ = -1;
        return status_;
    }

    bool Started() const { return pid_ > 0; }
    const fs::path& CaFile() const { return caFile_; }
    std::string AccessLog() const { return ReadFile(out_); }
    std::string Messages() const { return ReadFile(err_); }

private:
    bool Reap(bool block) {
        int waitStatus = 0;
        if (waitpid(pid_, &waitStatus, block ? 0 : WNOHANG) != pid_)
            return false;
        exited_ = true;
        status_ = StatusOf(waitStatus);
        return true;
    }

    fs::path caFile_;
    fs::path out_;
    fs::path err_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = -1;
};

// RGBA pixels, decoded with stb_image.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;

    std::array<int, 4> At(int x, int y) const {
        const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                static_cast<std::size_t>(x)) * 4U;
        return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
    }
};

std::optional<Image> DecodePng(const std::string& bytes) {
    int width = 0;
    int height = 0;
    int channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                            static_cast<int>(bytes.size()), &width, &height, &channels, 4);
    if (pixels == nullptr)
        return std::nullopt;
    Image image;
    image.width = width;
    image.height = height;
    image.rgba.assign(pixels, pixels + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4U);
    stbi_image_free(pixels);
    return image;
}

bool IsRed(const std::array<int, 4>& pixel) { return pixel[0] >= 250 && pixel[1] <= 5 && pixel[2] <= 5; }

bool SameColour(const std::array<int, 4>& a, const std::array<int, 4>& b) {
    for (int c = 0; c < 3; ++c) {
        if (std::abs(a[static_cast<std::size_t>(c)] - b[static_cast<std::size_t>(c)]) > 2)
            return false;
    }
    return true;
}

std::string Describe(const std::array<int, 4>& pixel) {
    return "(" + std::to_string(pixel[0]) + ", " + std::to_string(pixel[1]) + ", " + std::to_string(pixel[2]) + ", " +
           std::to_string(pixel[3]) + ")";
}

// A plain red picture the size of a phone's thumbnail; the service crops and shrinks it.
std::string RedPng() {
    constexpr int side = 64;
    std::vector<unsigned char> pixels(side * side * 3);
    for (std::size_t i = 0; i < pixels.size(); i += 3) {
        pixels[i] = 255;
        pixels[i + 1] = 0;
        pixels[i + 2] = 0;
    }
    std::string png;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
        },
        &png, side, side, 3, pixels.data(), side * 3);
    return png;
}

// ---- the scenario ------------------------------------------------------------------------------

json Player(const char* name, const std::string& id, int team, int score) {
    return {{"name", name}, {"id", id}, {"team", team}, {"score", score}};
}

// One match's roster: the local player is the second of the blue rows, so that the row
// found in the trace is not simply the first one.
std::vector<json> MatchSteps() {
    const json ada = Player("Ada", "Epic|ada0000000000001|0", 0, 300);
    const json me = Player("Quill", kLocalId, 0, 200);
    const json dax = Player("Dax", "XboxOne|2535400000000004|0", 1, 310);
    const json eve = Player("Eve", "Switch|6000000000000005|0", 1, 210);
    return {
        {{"do", "sort"}, {"a", ada}, {"b", me}},
        {{"do", "sort"}, {"a", dax}, {"b", eve}},
        {{"do", "sortedIds"},
         {"text", "Epic|ada0000000000001|0 " + kLocalId + " XboxOne|2535400000000004|0 Switch|6000000000000005|0"}},
        {{"do", "openScoreboard"}},
        {{"do", "frameUntil"}, {"textures", kPlayers}, {"timeoutMs", kPicturesTimeoutMs}},
    };
}

json Scenario(const fs::path& pictureFile) {
    json steps = json::array();
    steps.push_back({{"do", "load"}});
    for (const json& step : MatchSteps())
        steps.push_back(step);
    // The upload: the click minimises the game and answers the file dialog; the picture
    // goes out on the next game frame.
    steps.push_back({{"do", "settings"}, {"click", "Set your own profile picture"}});
    steps.push_back({{"do", "frame"}});
    steps.push_back({{"do", "matchDestroyed"}});
    steps.push_back({{"do", "frame"}});
    for (const json& step : MatchSteps())
        steps.push_back(step);
    steps.push_back({{"do", "unload"}});
    return {{"host",
             {{"epic", true},
              {"localId", kLocalId},
              {"windows", {"Discord", kGameWindow}},
              {"pickFile", pictureFile.string()}}},
            {"steps", steps}};
}

// ---- reading the trace -------------------------------------------------------------------------

struct DrawnTexture {
    std::string name;
    double x = 0;
    double y = 0;
    double scale = 0;
};

struct TracedFrame {
    std::size_t line = 0;     // index in the trace
    std::uint64_t number = 0; // the simulator's frame number, part of the picture's file name
    std::vector<DrawnTexture> textures;

    const DrawnTexture* Find(const std::string& name) const {
        for (const DrawnTexture& texture : textures) {
            if (texture.name == name)
                return &texture;
        }
        return nullptr;
    }
};

std::vector<json> ParseTrace(const std::string& text) {
    std::vector<json> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty())
            lines.push_back(json::parse(line));
    }
    return lines;
}

// Each texture with the position set before it.
TracedFrame FrameAt(const std::vector<json>& lines, std::size_t index) {
    TracedFrame frame;
    frame.line = index;
    frame.number = lines[index]["frame"].get<std::uint64_t>();
    double x = 0;
    double y = 0;
    for (const json& draw : lines[index]["draws"]) {
        if (draw.contains("position")) {
            x = draw["position"][0].get<double>();
            y = draw["position"][1].get<double>();
        } else if (draw.contains("texture")) {
            frame.textures.push_back({draw["texture"].get<std::string>(), x, y, draw["scale"].get<double>()});
        }
    }
    return frame;
}

// The first frame in lines [from, to) that drew `count` pictures.
std::optional<TracedFrame> FirstFrameWith(const std::vector<json>& lines, std::size_t from, std::size_t to,
                                          std::size_t count) {
    for (std::size_t i = from; i < to && i < lines.size(); ++i) {
        if (lines[i].contains("frame") && FrameAt(lines, i).textures.size() == count)
            return FrameAt(lines, i);
    }
    return std::nullopt;
}

std::optional<std::size_t> FindLog(const std::vector<json>& lines, const std::string& text, std::size_t from = 0) {
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (lines[i].contains("log") && lines[i]["log"] == text)
            return i;
    }
    return std::nullopt;
}

std::size_t CountLog(const std::vector<json>& lines, const std::string& text) {
    std::size_t count = 0;
    for (const json& line : lines)
        count += line.contains("log") && line["log"] == text ? 1U : 0U;
    return count;
}

bool HasLine(const std::vector<json>& lines, const json& wanted) {
    for (const json& line : lines) {
        if (line == wanted)
            return true;
    }
    return false;
}

// The picture the simulator wrote for a traced frame: NNNN-frame-F.png.
std::optional<Image> FramePicture(const fs::path& folder, std::uint64_t frame) {
    const std::string suffix = "-frame-" + std::to_string(frame) + ".png";
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return DecodePng(ReadFile(entry.path()));
    }
    return std::nullopt;
}

// Where to look inside a drawn picture: the margin (2 and 45, which an identicon keeps
// plain) and the middles of the identicon's cells.
constexpr std::array<int, 7> kTexelOffsets = {2, 8, 16, 24, 32, 40, 45};

struct Sample {
    int x = 0;      // screen pixel
    int y = 0;
    double u = 0;   // where its centre falls in the picture, in texels
    double v = 0;
};

// The screen pixel that holds texel (tx, ty)'s centre of a picture drawn at `texture`.
Sample SampleAt(const DrawnTexture& texture, int tx, int ty) {
    Sample sample;
    sample.x = static_cast<int>(std::floor(texture.x + (tx + 0.5) * texture.scale));
    sample.y = static_cast<int>(std::floor(texture.y + (ty + 0.5) * texture.scale));
    sample.u = (sample.x + 0.5 - texture.x) / texture.scale;
    sample.v = (sample.y + 0.5 - texture.y) / texture.scale;
    return sample;
}

// The colour a bilinear sample at (u, v) must give when its four texels agree.
std::optional<std::array<int, 4>> PlainColourAround(const Image& picture, double u, double v) {
    const int x0 = static_cast<int>(std::floor(u - 0.5));
    const int y0 = static_cast<int>(std::floor(v - 0.5));
    std::optional<std::array<int, 4>> colour;
    for (const int y : {y0, y0 + 1}) {
        for (const int x : {x0, x0 + 1}) {
            const auto texel = picture.At(std::clamp(x, 0, picture.width - 1), std::clamp(y, 0, picture.height - 1));
            if (colour && !SameColour(*colour, texel))
                return std::nullopt;
            colour = texel;
        }
    }
    return colour;
}

// ---- the test ------------------------------------------------------------------------------------

std::unique_ptr<httplib::SSLClient> TrustingClient(int port, const fs::path& caFile) {
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
    client->set_ca_cert_path(caFile.c_str());
    client->enable_server_certificate_verification(true);
    client->set_connection_timeout(30, 0);
    client->set_read_timeout(60, 0);
    return client;
}

TEST(EndToEnd, UploadedPictureShowsInTheNextMatch) {
    WorkFolder work;
    const fs::path data = work.Path() / "bakkesmod" / "data";  // the shape the plugin's cache checks
    const fs::path frames = work.Path() / "frames";
    const fs::path traceFile = work.Path() / "trace.jsonl";
    const fs::path pictureFile = work.Path() / "me.png";
    const fs::path scenarioFile = work.Path() / "upload_then_next_match.json";
    fs::create_directories(data);
    fs::create_directories(frames);

    ServiceProcess service(work.Path());
    ASSERT_TRUE(service.Started()) << "cannot start " << QUILLFRAME_SERVICE_BINARY;
    const std::optional<int> port = service.WaitUntilListening();
    ASSERT_TRUE(port) << service.Messages();
    const auto client = TrustingClient(*port, service.CaFile());

    // Before anything is uploaded the account has its identicon.
    const auto before = client->Get(kPictureAddress);
    ASSERT_TRUE(before) << httplib::to_string(before.error());
    ASSERT_EQ(before->status, 200) << before->body;
    const std::optional<Image> identicon = DecodePng(before->body);
    ASSERT_TRUE(identicon);
    ASSERT_EQ(identicon->width, kPictureSide);
    ASSERT_EQ(identicon->height, kPictureSide);

    const std::string red = RedPng();
    ASSERT_FALSE(red.empty());
    WriteFile(pictureFile, red);
    WriteFile(scenarioFile, Scenario(pictureFile).dump(2));

    const pid_t host = Spawn({QUILLFRAME_HOST_EXE, "run", scenarioFile.string(), "--plugin", QUILLFRAME_MODULE, "--data",
                              data.string(), "--trace", traceFile.string(), "--png", frames.string()},
                             EnvironmentWith({{"QUILLFRAME_SERVICE_HOST", "127.0.0.1:" + std::to_string(*port)},
                                              {"QUILLFRAME_CA_FILE", service.CaFile().string()}}),
                             work.Path() / "host.out", work.Path() / "host.err");
    ASSERT_GT(host, 0) << "cannot start " << QUILLFRAME_HOST_EXE;
    int hostStatus = 0;
    ASSERT_EQ(waitpid(host, &hostStatus, 0), host);
    ASSERT_EQ(StatusOf(hostStatus), 0) << ReadFile(work.Path() / "host.err");

    // ---- what the plugin did, by its trace
    const std::string traceText = ReadFile(traceFile);
    const std::vector<json> trace = ParseTrace(traceText);
    for (const json& line : trace)
        ASSERT_FALSE(line.contains("timeout")) << "a frameUntil gave up waiting for pictures:\n" << traceText;
    EXPECT_TRUE(HasLine(trace, {{"minimized", kGameWindow}})) << traceText;
    EXPECT_TRUE(HasLine(trace, {{"dialog", true}})) << traceText;
    EXPECT_TRUE(FindLog(trace, std::string("Current player ID: ") + kAccount)) << traceText;
    EXPECT_TRUE(FindLog(trace, "imageFilePath: " + pictureFile.string())) << traceText;
    EXPECT_EQ(CountLog(trace, "Profile picture uploaded successfully"), 1U) << traceText;
    const std::optional<std::size_t> uploaded = FindLog(trace, "Profile picture uploaded successfully");
    ASSERT_TRUE(uploaded) << traceText;
    const std::optional<std::size_t> matchOver = FindLog(trace, "[Quillframe] Cache cleared", *uploaded);
    ASSERT_TRUE(matchOver) << "the match's end did not clear the cache:\n" << traceText;

    const std::optional<TracedFrame> first = FirstFrameWith(trace, 0, *uploaded, kPlayers);
    ASSERT_TRUE(first) << "no frame of the first match drew every picture:\n" << traceText;
    const std::optional<TracedFrame> second = FirstFrameWith(trace, *matchOver, trace.size(), kPlayers);
    ASSERT_TRUE(second) << "no frame of the second match drew every picture:\n" << traceText;
    const DrawnTexture* mineBefore = first->Find(kLocalTexture);
    const DrawnTexture* mineAfter = second->Find(kLocalTexture);
    ASSERT_NE(mineBefore, nullptr) << traceText;
    ASSERT_NE(mineAfter, nullptr) << traceText;
    // Same roster, same layout: the player keeps their row.
    EXPECT_NEAR(mineAfter->x, mineBefore->x, 1e-3);
    EXPECT_NEAR(mineAfter->y, mineBefore->y, 1e-3);

    // ---- what was on screen
    const std::optional<Image> firstScreen = FramePicture(frames, first->number);
    const std::optional<Image> secondScreen = FramePicture(frames, second->number);
    ASSERT_TRUE(firstScreen) << "no picture of frame " << first->number << " in " << frames;
    ASSERT_TRUE(secondScreen) << "no picture of frame " << second->number << " in " << frames;

    // First match: the identicon, wherever its texels around a sample agree (its margin
    // and the middle of each cell), and nothing red.
    std::size_t compared = 0;
    std::string mismatches;
    for (const int ty : kTexelOffsets) {
        for (const int tx : kTexelOffsets) {
            const Sample at = SampleAt(*mineBefore, tx, ty);
            const auto drawn = firstScreen->At(at.x, at.y);
            const auto expected = PlainColourAround(*identicon, at.u, at.v);
            compared += expected ? 1U : 0U;
            if (IsRed(drawn) || (expected && !SameColour(drawn, *expected))) {
                mismatches += "\n  pixel " + std::to_string(at.x) + "," + std::to_string(at.y) + " is " +
                              Describe(drawn) + (expected ? ", the identicon has " + Describe(*expected) : "");
            }
        }
    }
    EXPECT_TRUE(mismatches.empty()) << "first match, the player's picture is not their identicon:" << mismatches;
    EXPECT_GE(compared, 24U);  // the margin's ring of samples alone

    // Second match: red all over the player's picture, a few pixels in from its corner
    // and everywhere else sampled; the other players keep theirs.
    const Sample corner = SampleAt(*mineAfter, 3, 3);
    EXPECT_TRUE(IsRed(secondScreen->At(corner.x, corner.y)))
        << "second match, pixel " << corner.x << "," << corner.y << " is "
        << Describe(secondScreen->At(corner.x, corner.y));
    std::string notRed;
    for (const int ty : kTexelOffsets) {
        for (const int tx : kTexelOffsets) {
            const Sample at = SampleAt(*mineAfter, tx, ty);
            if (!IsRed(secondScreen->At(at.x, at.y))) {
                notRed += "\n  pixel " + std::to_string(at.x) + "," + std::to_string(at.y) + " is " +
                          Describe(secondScreen->At(at.x, at.y));
            }
        }
    }
    EXPECT_TRUE(notRed.empty()) << "second match, the player's picture is not the uploaded red one:" << notRed;
    for (const DrawnTexture& other : second->textures) {
        if (other.name == kLocalTexture)
            continue;
        const Sample at = SampleAt(other, 3, 3);
        EXPECT_FALSE(IsRed(secondScreen->At(at.x, at.y))) << other.name << " turned red";
    }

    // ---- what the service holds: the upload, published at once, as a 48 x 48 red picture
    const auto after = client->Get(kPictureAddress);
    ASSERT_TRUE(after) << httplib::to_string(after.error());
    EXPECT_EQ(after->status, 200);
    EXPECT_EQ(after->get_header_value("Content-Type"), "image/png");
    const std::optional<Image> published = DecodePng(after->body);
    ASSERT_TRUE(published);
    EXPECT_EQ(published->width, kPictureSide);
    EXPECT_EQ(published->height, kPictureSide);
    std::size_t publishedNotRed = 0;
    for (int y = 0; y < published->height; ++y) {
        for (int x = 0; x < published->width; ++x)
            publishedNotRed += IsRed(published->At(x, y)) ? 0U : 1U;
    }
    EXPECT_EQ(publishedNotRed, 0U) << "pixels of the published picture that are not red";

    EXPECT_EQ(service.Stop(), 0) << service.Messages();
    const std::string access = service.AccessLog();
    EXPECT_NE(access.find("\"POST /upload\" 201"), std::string::npos) << access;
    // After the upload the plugin asked for the picture again (the second match), before
    // this test's own last request.
    const std::string fetch = "\"GET " + kPictureAddress + "\" 200";
    const std::size_t posted = access.find("\"POST /upload\" 201");
    std::size_t asked = 0;
    for (std::size_t at = access.find(fetch, posted == std::string::npos ? 0 : posted); at != std::string::npos;
         at = access.find(fetch, at + 1))
        ++asked;
    EXPECT_EQ(asked, 2U) << access;
}

}  // namespace
