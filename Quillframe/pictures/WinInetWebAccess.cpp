// Web access through WinINet, for the Windows build.
//
// Each object owns one HINTERNET and closes it when destroyed. Callers keep the session,
// the connection and the request in one scope, so the handles close in reverse order of
// opening: request, then connection, then session. WinINet does its own TLS with the
// system's trusted roots; QUILLFRAME_CA_FILE means nothing here.
//
// Our interface carries 8-bit text (UTF-8, which plain ASCII is); the wide entry points
// get it widened. The one exception is the address of a fetch, which InternetOpenUrlA
// takes as it is.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <wininet.h>

#include <memory>
#include <string>

#include "pictures/WebAccess.h"

namespace web {
namespace {

static_assert(static_cast<DWORD>(AccessType::Preconfig) == INTERNET_OPEN_TYPE_PRECONFIG, "access types");
static_assert(static_cast<DWORD>(AccessType::Direct) == INTERNET_OPEN_TYPE_DIRECT, "access types");
static_assert(kFlagReload == INTERNET_FLAG_RELOAD, "flags");
static_assert(kFlagSecure == INTERNET_FLAG_SECURE, "flags");

struct InternetHandleCloser {
    void operator()(HINTERNET handle) const noexcept { InternetCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetHandleCloser>;  // HINTERNET is a void*

// Text that is not valid UTF-8 widens to nothing; every caller's text is ASCII.
std::wstring Widen(const std::string& text) {
    if (text.empty())
        return {};
    const int count = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), count, nullptr, 0);
    if (length <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), count, wide.data(), length);
    return wide;
}

class WinInetRequest final : public Request {
public:
    explicit WinInetRequest(InternetHandle handle) : handle_(std::move(handle)) {}

    bool Read(void* buffer, std::uint32_t size, std::uint32_t* bytesRead) override {
        DWORD read = 0;
        const bool ok = InternetReadFile(handle_.get(), buffer, size, &read) != FALSE;
        *bytesRead = ok ? read : 0;
        return ok;
    }

    bool Send(const std::string& headers, const void* body, std::uint32_t length) override {
        const std::wstring wideHeaders = Widen(headers);
        // (DWORD)-1: the header text runs to its terminating zero. WinINet only reads the
        // body, but its parameter is not const.
        return HttpSendRequestW(handle_.get(), wideHeaders.c_str(), static_cast<DWORD>(-1), const_cast<void*>(body),
                                length) != FALSE;
    }

private:
    InternetHandle handle_;
};

class WinInetConnection final : public Connection {
public:
    explicit WinInetConnection(InternetHandle handle) : handle_(std::move(handle)) {}

    std::unique_ptr<Request> OpenRequest(const std::string& verb, const std::string& object,
                                         std::uint32_t flags) override {
        const std::wstring wideVerb = Widen(verb);
        const std::wstring wideObject = Widen(object);
        // No HTTP version (the default), no referrer, no accept types.
        InternetHandle request(HttpOpenRequestW(handle_.get(), wideVerb.c_str(), wideObject.c_str(), nullptr, nullptr,
                                                nullptr, flags, 0));
        if (!request)
            return nullptr;
        return std::make_unique<WinInetRequest>(std::move(request));
    }

private:
    InternetHandle handle_;
};

class WinInetSession final : public Session {
public:
    explicit WinInetSession(InternetHandle handle) : handle_(std::move(handle)) {}

    std::unique_ptr<Request> OpenUrl(const std::string& url, std::uint32_t flags) override {
        // No extra headers; context 0.
        InternetHandle request(InternetOpenUrlA(handle_.get(), url.c_str(), nullptr, 0, flags, 0));
        if (!request)
            return nullptr;
        return std::make_unique<WinInetRequest>(std::move(request));
    }

    std::unique_ptr<Connection> Connect(const std::string& server, unsigned short port) override {
        const std::wstring wideServer = Widen(server);
        if (wideServer.empty())
            return nullptr;
        // No user name or password; flags 0, context 0.
        InternetHandle connection(
            InternetConnectW(handle_.get(), wideServer.c_str(), port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
        if (!connection)
            return nullptr;
        return std::make_unique<WinInetConnection>(std::move(connection));
    }

private:
    InternetHandle handle_;
};

}  // namespace

std::unique_ptr<Session> OpenSession(const std::string& agent, AccessType access) {
    const std::wstring wideAgent = Widen(agent);
    // No proxy name, no bypass list, flags 0.
    InternetHandle session(InternetOpenW(wideAgent.c_str(), static_cast<DWORD>(access), nullptr, nullptr, 0));
    if (!session)
        return nullptr;
    return std::make_unique<WinInetSession>(std::move(session));
}

}  // namespace web
