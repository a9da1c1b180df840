/*
 * Each wrapper method forwards to the object from host::GetBackend(), passing the wrapper's
 * memory_address or handle, so a wrapper holds nothing beyond that number. Game object wrappers
 * pass their address on every query. ImageWrapper counts references: construction asks the backend
 * to create an image, each copy retains the handle, and each destruction or overwrite releases
 * one. Canvas calls pass the frame's canvas handle. GameWrapper methods take no address and turn
 * the backend's raw results into wrapper values.
 */
#include "Wrappers.h"

using host::GetBackend;

// A zero address fails here before the backend is asked, so a default-built wrapper is false
// without any backend call.
ActorWrapper::operator bool() const { return memory_address != 0 && GetBackend().IsLiveObject(memory_address); }
unsigned char ActorWrapper::GetTeamNum2() const { return GetBackend().GetTeamNum2(memory_address); }

bool PriWrapper::IsSpectator() const { return GetBackend().IsSpectator(memory_address); }
int PriWrapper::GetMatchScore() const { return GetBackend().GetMatchScore(memory_address); }
UnrealStringWrapper PriWrapper::GetPlayerName() const { return UnrealStringWrapper(GetBackend().GetPlayerName(memory_address)); }
unsigned long PriWrapper::GetbBot() const { return GetBackend().GetbBot(memory_address); }
UniqueIDWrapper PriWrapper::GetUniqueIdWrapper() const { return UniqueIDWrapper(GetBackend().GetUniqueIdString(memory_address)); }

unsigned long ServerWrapper::GetbMatchEnded() const { return GetBackend().GetbMatchEnded(memory_address); }
int MMRWrapper::GetCurrentPlaylist() const { return GetBackend().GetCurrentPlaylist(memory_address); }

// The backend's handle is stored as given; with a zero handle, LoadForCanvas and IsLoadedForCanvas
// return false and the destructor releases nothing.
ImageWrapper::ImageWrapper(std::string path, bool canvasLoad, bool renderLoad)
    : handle_(GetBackend().CreateImage(path, canvasLoad, renderLoad)) {}

// The copy shares the handle and adds one retain, so each copy's destructor can release exactly
// once.
ImageWrapper::ImageWrapper(const ImageWrapper& other) : handle_(other.handle_) {
    if (handle_ != 0)
        GetBackend().RetainImage(handle_);
}

ImageWrapper& ImageWrapper::operator=(const ImageWrapper& other) {
    if (this != &other) {
        // Retain the incoming handle before releasing the old one: when two wrappers name the same
        // image, releasing first could drop its last reference before the retain.
        if (other.handle_ != 0)
            GetBackend().RetainImage(other.handle_);
        if (handle_ != 0)
            GetBackend().ReleaseImage(handle_);
        handle_ = other.handle_;
    }
    return *this;
}

// Balances the create or retain that this copy made.
ImageWrapper::~ImageWrapper() {
    if (handle_ != 0)
        GetBackend().ReleaseImage(handle_);
}

bool ImageWrapper::LoadForCanvas() { return handle_ != 0 && GetBackend().LoadImageForCanvas(handle_); }
bool ImageWrapper::IsLoadedForCanvas() const { return handle_ != 0 && GetBackend().IsImageLoadedForCanvas(handle_); }

void CanvasWrapper::SetPosition(Vector2F position) { GetBackend().CanvasSetPosition(canvas_, position); }
void CanvasWrapper::SetColor(LinearColor color) { GetBackend().CanvasSetColor(canvas_, color); }
// A null image draws nothing.
void CanvasWrapper::DrawTexture(ImageWrapper* image, float scale) {
    if (image != nullptr)
        GetBackend().CanvasDrawTexture(canvas_, image->GetHandle(), scale);
}

void CVarManagerWrapper::log(const std::string& line) { GetBackend().Log(line); }
void CVarManagerWrapper::executeCommand(const std::string& command, bool log) { GetBackend().ExecuteCommand(command, log); }

std::filesystem::path GameWrapper::GetDataFolder() { return GetBackend().GetDataFolder(); }
void GameWrapper::HookEvent(const std::string& eventName, host::EventCallback callback) {
    GetBackend().HookEvent(eventName, std::move(callback));
}
void GameWrapper::HookEventWithCaller(const std::string& eventName, host::CallerCallback callback) {
    // The two caller hooks differ only in the timing passed: Before here, After in the Post
    // variant.
    GetBackend().HookEventWithCaller(eventName, std::move(callback), host::HookTiming::Before);
}
void GameWrapper::HookEventWithCallerPost(const std::string& eventName, host::CallerCallback callback) {
    GetBackend().HookEventWithCaller(eventName, std::move(callback), host::HookTiming::After);
}
void GameWrapper::RegisterDrawable(host::DrawableCallback callback) { GetBackend().RegisterDrawable(std::move(callback)); }
void GameWrapper::Execute(host::ExecuteCallback callback) { GetBackend().Execute(std::move(callback)); }
bool GameWrapper::IsInOnlineGame() { return GetBackend().IsInOnlineGame(); }
// Wraps whatever address the backend returns; test it with the bool operator before use, since the
// object may not be live.
ServerWrapper GameWrapper::GetOnlineGame() { return ServerWrapper(GetBackend().GetOnlineGame()); }
MMRWrapper GameWrapper::GetMMRWrapper() { return MMRWrapper(GetBackend().GetMMRWrapper()); }
Vector2 GameWrapper::GetScreenSize() { return GetBackend().GetScreenSize(); }
float GameWrapper::GetInterfaceScale() { return GetBackend().GetInterfaceScale(); }
float GameWrapper::GetDisplayScale() { return GetBackend().GetDisplayScale(); }
UniqueIDWrapper GameWrapper::GetUniqueID() { return UniqueIDWrapper(GetBackend().GetLocalUniqueIdString()); }
bool GameWrapper::IsUsingEpicVersion() { return GetBackend().IsUsingEpicVersion(); }
bool GameWrapper::IsUsingSteamVersion() { return GetBackend().IsUsingSteamVersion(); }
