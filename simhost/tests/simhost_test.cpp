// Tests of the simulated host's own logic. The plugin-facing calls go through the host
// layer's wrappers, so they also prove that the test executable exports
// QuillframeHostBackend and that host::GetBackend finds it.

#include "SimHost.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using simhost::DrawCall;
using simhost::Event;
using simhost::HookKind;
using simhost::PlayerDesc;
using simhost::SimHost;

namespace {

// Gives each test its own folder and a SimHost whose data folder is dir_/data; the host itself
// must create that folder, which the first test checks.
class SimHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        // The random suffix keeps separate runs from sharing one folder.
        dir_ = fs::temp_directory_path() / ("simhost-test-" + std::to_string(rd()));
        fs::create_directories(dir_);
        host_ = std::make_unique<SimHost>(dir_ / "data");
    }
    void TearDown() override {
        // The host goes first, so it is no longer the process backend when the next test's SetUp
        // builds another; a second live SimHost throws std::logic_error.
        host_.reset();
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        fs::remove_all(dir_, ec);
    }

    fs::path dir_;
    std::unique_ptr<SimHost> host_;
};

// Reads the pointer stored 0xB0 bytes into the object and copies the NUL-terminated UTF-16 text it
// points to. memcpy reads it at any alignment. A null pointer becomes "<null>", so tests can tell
// it from empty text.
std::u16string ReadSortedIds(host::Address scoreboard) {
    const char16_t* text = nullptr;
    std::memcpy(&text, reinterpret_cast<const void*>(scoreboard + 0xB0), sizeof(text));
    if (text == nullptr)
        return u"<null>";
    return std::u16string(text);
}

}  // namespace

TEST_F(SimHostTest, IsTheProcessBackendWhileItLives) {
    EXPECT_EQ(SimHost::Current(), host_.get());
    EXPECT_EQ(&host::GetBackend(), host_.get());
    // The second host is refused even though it names another folder.
    EXPECT_THROW(SimHost second(dir_), std::logic_error);
    EXPECT_EQ(host_->Game()->GetDataFolder(), dir_ / "data");
    EXPECT_TRUE(fs::is_directory(dir_ / "data"));
}

// Writes a 3x2 RGBA picture as both PNG and JPEG, plus HTML under a .png name, and checks that
// only the real pictures decode.
TEST_F(SimHostTest, DecodesRealImagesAndRefusesOthers) {
    const int w = 3;
    const int h = 2;
    // 3 * 2 pixels * 4 channels = 24 bytes; the values i * 10 reach at most 230, so each fits in a
    // byte.
    std::vector<unsigned char> rgba(static_cast<std::size_t>(w * h * 4));
    for (std::size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = static_cast<unsigned char>(i * 10);
    const std::string png = (dir_ / "a.png").string();
    const std::string jpg = (dir_ / "a.jpg").string();
    const std::string text = (dir_ / "not-an-image.png").string();
    ASSERT_NE(stbi_write_png(png.c_str(), w, h, 4, rgba.data(), w * 4), 0);
    ASSERT_NE(stbi_write_jpg(jpg.c_str(), w, h, 4, rgba.data(), 90), 0);
    std::ofstream(text) << "<html>not a picture</html>";

    {
        ImageWrapper image(png);
        EXPECT_FALSE(image.IsLoadedForCanvas());
        EXPECT_TRUE(image.LoadForCanvas());
        EXPECT_TRUE(image.IsLoadedForCanvas());
        auto info = host_->Image(image.GetHandle());
        ASSERT_TRUE(info && info->pixels);
        EXPECT_EQ(info->path, png);
        EXPECT_EQ(info->pixels->width, w);
        EXPECT_EQ(info->pixels->height, h);
        // Only PNG allows an exact byte comparison; JPEG compression may change values, so the
        // JPEG only has its width checked.
        EXPECT_EQ(info->pixels->rgba, rgba);  // PNG is lossless

        ImageWrapper jpeg(jpg, true);  // canvasLoad: loads at once
        EXPECT_TRUE(jpeg.IsLoadedForCanvas());
        EXPECT_EQ(host_->Image(jpeg.GetHandle())->pixels->width, w);

        ImageWrapper bad(text);
        EXPECT_FALSE(bad.LoadForCanvas());
        EXPECT_FALSE(bad.IsLoadedForCanvas());
        ImageWrapper missing((dir_ / "missing.png").string());
        EXPECT_FALSE(missing.LoadForCanvas());
        EXPECT_FALSE(missing.IsLoadedForCanvas());
        // All four wrappers hold handles, including the two whose loads failed.
        EXPECT_EQ(host_->LiveImages(), 4U);

        // Copies share one handle; the last release may come from another thread.
        auto copy = std::make_shared<ImageWrapper>(image);
        EXPECT_EQ(host_->Image(image.GetHandle())->refs, 2);
        // The lambda owns the only pointer to the copy, so resetting it on the worker destroys the
        // copy there and takes the count from 2 to 1.
        std::thread([copy = std::move(copy)]() mutable { copy.reset(); }).join();
        EXPECT_EQ(host_->Image(image.GetHandle())->refs, 1);
    }
    // Leaving the block destroyed all four wrappers; a misuse count of 0 shows the release on
    // another thread was accepted.
    EXPECT_EQ(host_->LiveImages(), 0U);
    EXPECT_EQ(host_->ImageMisuses(), 0U);
}

// A worker's Execute only queues its callback, and RunFrame runs it on the calling thread with the
// same GameWrapper pointer.
TEST_F(SimHostTest, ExecuteFromAnotherThreadRunsOnTheDriverAtTheNextFrame) {
    GameWrapper* game = host_->Game().get();
    std::atomic<int> ran{0};
    std::thread::id ranOn;
    GameWrapper* received = nullptr;
    std::thread worker([&] {
        game->Execute([&](GameWrapper* g) {
            ranOn = std::this_thread::get_id();
            received = g;
            ++ran;
        });
    });
    worker.join();
    EXPECT_EQ(ran.load(), 0);  // nothing runs until the driver says so
    EXPECT_EQ(host_->PendingExecutes(), 1U);
    host_->RunFrame();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(received, game);
    EXPECT_EQ(host_->Frames(), 1U);

    // A callback queued by a callback waits for the next frame.
    game->Execute([&](GameWrapper* g) { g->Execute([&](GameWrapper*) { ++ran; }); });
    host_->RunFrame();
    EXPECT_EQ(ran.load(), 1);
    host_->RunFrame();
    EXPECT_EQ(ran.load(), 2);

    // WaitForExecutes wakes when a late callback arrives.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        game->Execute([&](GameWrapper*) { ++ran; });
    });
    // Returns true once the late thread queues, about 50 ms in. ran reaches 3 without a RunFrame,
    // so the wait also runs what arrived.
    EXPECT_TRUE(host_->WaitForExecutes(std::chrono::seconds(10)));
    late.join();
    EXPECT_EQ(ran.load(), 3);
    // With nothing queued, the short wait times out and returns false.
    EXPECT_FALSE(host_->WaitForExecutes(std::chrono::milliseconds(10)));
}

TEST_F(SimHostTest, ScoreboardObjectHoldsUtf16TextAt0xB0) {
    std::vector<std::u16string> seen;
    std::vector<bool> liveCaller;
    host_->Game()->HookEventWithCallerPost(simhost::kSortedIdsEvent, [&](ActorWrapper caller, void* params, std::string) {
        liveCaller.push_back(static_cast<bool>(caller));
        EXPECT_EQ(params, nullptr);
        seen.push_back(ReadSortedIds(caller.memory_address));
    });
    // A before-hook on the same event does not run for the after phase.
    host_->Game()->HookEventWithCaller(simhost::kSortedIdsEvent, [&](ActorWrapper, void*, std::string) { FAIL(); });

    // The count is the number of hooks run: the after-hook alone, since the before-hook belongs to
    // the other phase.
    EXPECT_EQ(host_->FireSortedIds(std::string("Steam|1|0,Epic|ab|0")), 1U);
    // Ü and ï take two UTF-8 bytes each but one UTF-16 unit, and the four-byte emoji becomes two
    // units.
    host_->FireSortedIds(std::string("Ünïcode \xF0\x9F\x98\x80"));  // U+1F600 needs a surrogate pair
    // nullopt stores a null pointer, read back as "<null>", while an empty string stores a pointer
    // to empty text.
    host_->FireSortedIds(std::nullopt);
    host_->FireSortedIds(std::string());
    ASSERT_EQ(seen.size(), 4U);
    EXPECT_EQ(seen[0], u"Steam|1|0,Epic|ab|0");
    EXPECT_EQ(seen[1], u"\u00DCn\u00EFcode \U0001F600");
    EXPECT_EQ(seen[2], u"<null>");
    EXPECT_EQ(seen[3], u"");
    EXPECT_EQ(liveCaller, std::vector<bool>(4, true));
}

// FireSort runs only the before phase, so the post hook never shows up in order and each fire
// counts three hooks.
TEST_F(SimHostTest, HooksRunInRegistrationOrderAndSeeTheirPlayers) {
    GameWrapper& game = *host_->Game();
    std::vector<std::string> order;
    game.HookEvent(simhost::kSortEvent, [&](std::string name) {
        EXPECT_EQ(name, simhost::kSortEvent);
        order.push_back("plain1");
    });
    game.HookEventWithCaller(simhost::kSortEvent, [&](ActorWrapper caller, void* params, std::string) {
        order.push_back("caller2");
        EXPECT_TRUE(caller);
        if (params == nullptr) {
            order.push_back("null");
            return;
        }
        host::Address a = 0;
        host::Address b = 0;
        // params holds two 8-byte object addresses in a row, for the first and second players
        // passed to FireSort.
        std::memcpy(&a, params, 8);
        std::memcpy(&b, static_cast<const char*>(params) + 8, 8);
        PriWrapper pa(a);
        PriWrapper pb(b);
        EXPECT_TRUE(pa);
        EXPECT_EQ(pa.GetPlayerName().ToString(), "Alice");
        EXPECT_EQ(pa.GetUniqueIdWrapper().GetIdString(), "Steam|76561198000000001|0");
        EXPECT_EQ(pa.GetTeamNum2(), 1);
        EXPECT_EQ(pa.GetMatchScore(), 420);
        EXPECT_EQ(pa.GetbBot(), 0UL);
        EXPECT_FALSE(pa.IsSpectator());
        EXPECT_FALSE(pb);  // valid = false
    });
    game.HookEventWithCallerPost(simhost::kSortEvent, [&](ActorWrapper, void*, std::string) { order.push_back("post"); });
    game.HookEvent(simhost::kSortEvent, [&](std::string) { order.push_back("plain3"); });
    game.HookEvent(simhost::kDestroyedEvent, [&](std::string) { order.push_back("destroyed1"); });
    game.HookEvent(simhost::kDestroyedEvent, [&](std::string) { order.push_back("destroyed2"); });

    const PlayerDesc alice{"Alice", "Steam|76561198000000001|0", 1, 420, false, false, true};
    const PlayerDesc gone{"Gone", "Epic|dead|0", 0, 0, false, false, false};
    EXPECT_EQ(host_->FireSort(alice, gone), 3U);
    // With null params the caller hook records "null" and returns before reading any players.
    EXPECT_EQ(host_->FireSortNull(), 3U);
    EXPECT_EQ(host_->MatchDestroyed(), 2U);
    EXPECT_EQ(order, (std::vector<std::string>{"plain1", "caller2", "plain3", "plain1", "caller2", "null", "plain3",
                                               "destroyed1", "destroyed2"}));
    // The same description gives the same object address on every call.
    EXPECT_EQ(host_->Player(alice), host_->Player(alice));  // stable address
    EXPECT_EQ(host_->BadObjectReads(), 0U);
    // Reading a field of the invalid player yields 0 and adds one bad read.
    EXPECT_EQ(PriWrapper(host_->Player(gone)).GetMatchScore(), 0);
    EXPECT_EQ(host_->BadObjectReads(), 1U);
    EXPECT_EQ(host_->ThreadViolations(), 0U);

    // Hooks lists every registration in order: the caller hook at 1, the post hook at 2, the first
    // destroyed hook at 4.
    const auto hooks = host_->Hooks();
    ASSERT_EQ(hooks.size(), 6U);
    EXPECT_EQ(hooks[1].kind, HookKind::Caller);
    EXPECT_EQ(hooks[2].kind, HookKind::CallerPost);
    EXPECT_EQ(hooks[4].event, simhost::kDestroyedEvent);
}

// ForgetCallbacks drops hooks and drawables, but an Execute already queued still runs at the next
// frame.
TEST_F(SimHostTest, ForgottenCallbacksNeverRunButQueuedExecutesStill) {
    GameWrapper& game = *host_->Game();
    int hooked = 0;
    int drawn = 0;
    int executed = 0;
    game.HookEvent(simhost::kOpenScoreboardEvent, [&](std::string) { ++hooked; });
    game.RegisterDrawable([&](CanvasWrapper) { ++drawn; });
    game.Execute([&](GameWrapper*) { ++executed; });

    host_->ForgetCallbacks();
    // No hook is left to run, so the count is 0.
    EXPECT_EQ(host_->OpenScoreboard(), 0U);
    host_->RunFrame();
    EXPECT_EQ(hooked, 0);
    EXPECT_EQ(drawn, 0);
    EXPECT_EQ(executed, 1);
    EXPECT_TRUE(host_->Hooks().empty());
    EXPECT_EQ(host_->DrawableCount(), 0U);

    game.HookEvent(simhost::kOpenScoreboardEvent, [&](std::string) { ++hooked; });  // a later load registers anew
    EXPECT_EQ(host_->OpenScoreboard(), 1U);
    EXPECT_EQ(hooked, 1);
}

// The wrappers read the driver's State on each call, so a change shows up on the next read. The
// defaults are playlist 6 and a live online game.
TEST_F(SimHostTest, ServerMmrAndStateFollowTheDriver) {
    GameWrapper& game = *host_->Game();
    EXPECT_TRUE(game.GetOnlineGame());
    EXPECT_EQ(game.GetOnlineGame().GetbMatchEnded(), 0UL);
    EXPECT_EQ(game.GetMMRWrapper().GetCurrentPlaylist(), 6);
    EXPECT_EQ(game.GetUniqueID().GetIdString(), "Epic|0123456789abcdef|0");
    host_->State().matchEnded = true;
    host_->State().playlist = 13;
    EXPECT_EQ(game.GetOnlineGame().GetbMatchEnded(), 1UL);
    EXPECT_EQ(game.GetMMRWrapper().GetCurrentPlaylist(), 13);
    host_->State().server = false;
    // With no server, the online game wrapper comes back with address 0.
    EXPECT_EQ(game.GetOnlineGame().memory_address, 0U);

    // Another thread sees the steam flag through the snapshot.
    host_->State().steam = true;
    // Other threads read the published snapshot, so the steam flag is seen there only after
    // PublishState.
    host_->PublishState();
    bool steam = false;
    std::thread([&] { steam = host::GetBackend().IsUsingSteamVersion(); }).join();
    EXPECT_TRUE(steam);
}

TEST_F(SimHostTest, FrameRecordsCanvasCallsInOrder) {
    const std::string png = (dir_ / "p.png").string();
    const unsigned char pixel[4] = {1, 2, 3, 255};
    ASSERT_NE(stbi_write_png(png.c_str(), 1, 1, 4, pixel, 4), 0);
    auto image = std::make_shared<ImageWrapper>(png, true);
    // Holds a canvas past the frame that handed it out.
    CanvasWrapper kept(0);
    host_->Game()->RegisterDrawable([&, image](CanvasWrapper canvas) {
        canvas.SetColor(LinearColor{255, 0, 0, 128});
        canvas.SetPosition(Vector2F{10, 20});
        canvas.DrawTexture(image.get(), 0.5f);
        kept = canvas;
    });
    const std::vector<DrawCall> calls = host_->RunFrame();
    ASSERT_EQ(calls.size(), 3U);
    EXPECT_EQ(calls[0].kind, DrawCall::Kind::Color);
    EXPECT_EQ(calls[1].kind, DrawCall::Kind::Position);
    EXPECT_EQ(calls[2].kind, DrawCall::Kind::Texture);
    // The texture record carries the position and colour set by the calls before it, here X 10 and
    // alpha 128.
    EXPECT_FLOAT_EQ(calls[2].position.X, 10.0f);
    EXPECT_FLOAT_EQ(calls[2].color.A, 128.0f);
    EXPECT_EQ(calls[2].image, image->GetHandle());
    EXPECT_EQ(calls[2].imagePath, png);
    EXPECT_FLOAT_EQ(calls[2].scale, 0.5f);
    EXPECT_TRUE(calls[2].imageLoaded);
    ASSERT_TRUE(calls[2].pixels);
    EXPECT_EQ(calls[2].pixels->rgba[0], 1);
    kept.SetPosition(Vector2F{});  // a canvas kept past its frame
    // One use of the kept canvas after its frame counts as one misuse; Frames stays 1, as only one
    // RunFrame ran.
    EXPECT_EQ(host_->CanvasMisuses(), 1U);
    EXPECT_EQ(host_->Frames(), 1U);
}

// The observer runs only on the driver thread. Events from the driver arrive at once; events from
// a worker wait for a later driver call and arrive before that call's own, with rising sequence
// numbers.
TEST_F(SimHostTest, ObserverSeesEverythingInOrderOnTheDriverThread) {
    std::vector<std::string> seen;
    std::vector<std::uint64_t> sequences;
    const auto driver = std::this_thread::get_id();
    host_->SetObserver([&](const Event& event) {
        EXPECT_EQ(std::this_thread::get_id(), driver);
        seen.push_back(std::string(simhost::ToString(event.kind)) + ":" + event.text);
        sequences.push_back(event.sequence);
    });
    // Window handles come back in this order, so windows[0] is the first title.
    host_->State().windows = {"Rocket League (64-bit, DX11, Cooked)", "Notepad"};
    host_->State().pickFile = "/tmp/pic.png";
    CVarManagerWrapper& console = *host_->Console();
    GameWrapper& game = *host_->Game();
    game.HookEvent(simhost::kOpenScoreboardEvent, [](std::string) {});
    EXPECT_EQ(seen.size(), 1U);  // driver events arrive before the call returns
    std::thread([&] {
        console.log("from worker");
        // The false argument is what Commands().at(0).log reports later.
        console.executeCommand("writeconfig", false);
        host::GetBackend().OpenWebAddress("https://quillframe.example/donate");
    }).join();
    EXPECT_EQ(seen.size(), 1U);  // worker events wait for the driver
    EXPECT_EQ(host_->Logs(), std::vector<std::string>{"from worker"});
    auto& backend = host::GetBackend();
    const auto windows = backend.EnumerateTopLevelWindows();
    ASSERT_EQ(windows.size(), 2U);
    EXPECT_EQ(backend.GetWindowTitle(windows[1]), "Notepad");
    backend.MinimizeWindow(windows[0]);
    // The dialog returns State().pickFile and is counted in DialogsShown.
    EXPECT_EQ(backend.ShowOpenFileDialog(), std::optional<std::string>("/tmp/pic.png"));
    host_->Game()->RegisterDrawable([](CanvasWrapper) {});
    EXPECT_EQ(seen, (std::vector<std::string>{"hook:" + std::string(simhost::kOpenScoreboardEvent), "log:from worker",
                                              "command:writeconfig", "open:https://quillframe.example/donate",
                                              "minimize:Rocket League (64-bit, DX11, Cooked)", "dialog:/tmp/pic.png",
                                              "drawable:"}));
    for (std::size_t i = 1; i < sequences.size(); ++i)
        EXPECT_LT(sequences[i - 1], sequences[i]);
    EXPECT_EQ(host_->Commands().at(0).log, false);
    EXPECT_EQ(host_->MinimizedWindows(), std::vector<std::string>{"Rocket League (64-bit, DX11, Cooked)"});
    EXPECT_EQ(host_->DialogsShown(), 1U);
    EXPECT_EQ(host_->OpenedAddresses().size(), 1U);
}
