#pragma once
// Host wrappers: small values that name a host object and forward every call to the
// host's Backend. Copy them freely; a copy is released when it goes out of scope. Game
// object wrappers hold the object's address as their first member, as the host lays it
// out, so code that reads game memory can start from `memory_address`.

#include <filesystem>
#include <memory>
#include <string>

#include "Backend.h"
#include "HostTypes.h"

class UnrealStringWrapper {
public:
    UnrealStringWrapper() = default;
    explicit UnrealStringWrapper(std::string text) : text_(std::move(text)) {}
    std::string ToString() const { return text_; }

private:
    std::string text_;
};

class UniqueIDWrapper {
public:
    UniqueIDWrapper() = default;
    explicit UniqueIDWrapper(std::string idString) : idString_(std::move(idString)) {}
    std::string GetIdString() const { return idString_; }

private:
    std::string idString_;
};

class ObjectWrapper {
public:
    host::Address memory_address = 0;  // must stay the first member

    ObjectWrapper() = default;
    explicit ObjectWrapper(host::Address address) : memory_address(address) {}
};

class ActorWrapper : public ObjectWrapper {
public:
    using ObjectWrapper::ObjectWrapper;
    explicit operator bool() const;  // a live game object
    unsigned char GetTeamNum2() const;
};

class PriWrapper : public ActorWrapper {
public:
    using ActorWrapper::ActorWrapper;
    bool IsSpectator() const;
    int GetMatchScore() const;
    UnrealStringWrapper GetPlayerName() const;
    unsigned long GetbBot() const;
    UniqueIDWrapper GetUniqueIdWrapper() const;
};

class ServerWrapper : public ActorWrapper {
public:
    using ActorWrapper::ActorWrapper;
    unsigned long GetbMatchEnded() const;
};

class MMRWrapper : public ObjectWrapper {
public:
    using ObjectWrapper::ObjectWrapper;
    int GetCurrentPlaylist() const;
};

// A host image. Built from a file path; the host decides when and whether the file
// decodes (LoadForCanvas). Hold it through a shared_ptr: the handle stays valid for as
// long as any copy of the pointer lives, also after the plugin dropped its own.
class ImageWrapper {
public:
    ImageWrapper(std::string path, bool canvasLoad = false, bool renderLoad = false);
    ImageWrapper(const ImageWrapper& other);
    ImageWrapper& operator=(const ImageWrapper& other);
    ~ImageWrapper();

    bool LoadForCanvas();
    bool IsLoadedForCanvas() const;
    host::Handle GetHandle() const { return handle_; }

private:
    host::Handle handle_ = 0;
};

// The frame's canvas; valid only inside the drawable callback that received it.
class CanvasWrapper {
public:
    explicit CanvasWrapper(host::Handle canvas) : canvas_(canvas) {}
    void SetPosition(Vector2F position);
    void SetColor(LinearColor color);
    void DrawTexture(ImageWrapper* image, float scale);

private:
    host::Handle canvas_ = 0;
};

class CVarManagerWrapper {
public:
    void log(const std::string& line);
    void executeCommand(const std::string& command, bool log = true);
};

class GameWrapper {
public:
    std::filesystem::path GetDataFolder();  // any thread
    void HookEvent(const std::string& eventName, host::EventCallback callback);
    void HookEventWithCaller(const std::string& eventName, host::CallerCallback callback);
    void HookEventWithCallerPost(const std::string& eventName, host::CallerCallback callback);
    void RegisterDrawable(host::DrawableCallback callback);
    void Execute(host::ExecuteCallback callback);  // any thread
    bool IsInOnlineGame();
    ServerWrapper GetOnlineGame();
    MMRWrapper GetMMRWrapper();
    Vector2 GetScreenSize();
    float GetInterfaceScale();
    float GetDisplayScale();
    UniqueIDWrapper GetUniqueID();
    bool IsUsingEpicVersion();
    bool IsUsingSteamVersion();  // any thread
};
