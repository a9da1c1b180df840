// The WinINet backend's exact calls, checked against a recording stand-in for wininet.dll.
//
// The backend calls WinINet through the import table (__imp_ pointers). This program
// defines those pointers itself, so the linker never takes them from libwininet.a, and
// every call lands in a recorder that answers from a script. Nothing here touches the
// network; web_test.cpp does that through Wine's real WinINet.

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "pictures/Fetch.h"
#include "pictures/WebAccess.h"

namespace {

using Handle = void*;

// What the recorder answers and what it saw; one test at a time.
struct Script {
    // Each flag turns one fake's answer into a failure: a null handle for the open, connect and
    // request calls, FALSE for the send.
    bool openFails = false;
    bool openUrlFails = false;
    bool connectFails = false;
    bool openRequestFails = false;
    bool sendFails = false;
    // A chunk must fit the buffer the backend offers; the expected lines show 4096.
    std::deque<std::string> chunks;  // each read returns the next; then 0 bytes
    bool readFailsAtEnd = false;     // the read after the last chunk fails instead
    // One formatted line per fake call, in call order, compared whole against the expected lists.
    std::vector<std::string> calls;
    std::string sentBody;
};
// Global because the fakes are plain WINAPI functions with no place for a pointer to test state;
// it is reset in SetUp and before each table case.
Script script;

// Distinct non-null values that are never dereferenced; Name maps them back to labels, so the
// expected lines say which handle each call got.
Handle const kSession = reinterpret_cast<Handle>(0x1001);
Handle const kUrlRequest = reinterpret_cast<Handle>(0x1002);
Handle const kConnection = reinterpret_cast<Handle>(0x1003);
Handle const kRequest = reinterpret_cast<Handle>(0x1004);

std::string Name(Handle handle) {
    if (handle == kSession)
        return "session";
    if (handle == kUrlRequest)
        return "urlRequest";
    if (handle == kConnection)
        return "connection";
    if (handle == kRequest)
        return "request";
    return handle == nullptr ? "null" : "unknown";
}

std::string Text(const wchar_t* text) {
    if (text == nullptr)
        return "null";
    std::string narrow;
    for (; *text != L'\0'; ++text)
        narrow += *text < 128 ? static_cast<char>(*text) : '?';
    return "\"" + narrow + "\"";
}

std::string Text(const char* text) { return text == nullptr ? "null" : "\"" + std::string(text) + "\""; }

// Flags and lengths are recorded in hex so the expected lines show their bit pattern, such as
// 0x80800000.
std::string Hex(unsigned long value) {
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "0x%lx", value);
    return buffer;
}

void Record(std::string call) { script.calls.push_back(std::move(call)); }

Handle WINAPI FakeInternetOpenW(const wchar_t* agent, DWORD access, const wchar_t* proxy, const wchar_t* bypass,
                                DWORD flags) {
    Record("InternetOpenW(" + Text(agent) + ", " + std::to_string(access) + ", " + Text(proxy) + ", " + Text(bypass) +
           ", " + std::to_string(flags) + ")");
    return script.openFails ? nullptr : kSession;
}

Handle WINAPI FakeInternetOpenUrlA(Handle session, const char* url, const char* headers, DWORD headersLength,
                                   DWORD flags, DWORD_PTR context) {
    Record("InternetOpenUrlA(" + Name(session) + ", " + Text(url) + ", " + Text(headers) + ", " +
           std::to_string(headersLength) + ", " + Hex(flags) + ", " + std::to_string(context) + ")");
    return script.openUrlFails ? nullptr : kUrlRequest;
}

// The recorded size is the buffer the backend offers. With the chunks used up it reports 0 bytes
// read, the end of the reply, and returns FALSE instead when readFailsAtEnd is set.
BOOL WINAPI FakeInternetReadFile(Handle request, void* buffer, DWORD size, DWORD* read) {
    Record("InternetReadFile(" + Name(request) + ", " + std::to_string(size) + ")");
    if (script.chunks.empty()) {
        *read = 0;
        return script.readFailsAtEnd ? FALSE : TRUE;
    }
    const std::string chunk = script.chunks.front();
    script.chunks.pop_front();
    std::memcpy(buffer, chunk.data(), chunk.size());
    *read = static_cast<DWORD>(chunk.size());
    return TRUE;
}

BOOL WINAPI FakeInternetCloseHandle(Handle handle) {
    Record("InternetCloseHandle(" + Name(handle) + ")");
    return TRUE;
}

Handle WINAPI FakeInternetConnectW(Handle session, const wchar_t* server, WORD port, const wchar_t* user,
                                   const wchar_t* password, DWORD service, DWORD flags, DWORD_PTR context) {
    Record("InternetConnectW(" + Name(session) + ", " + Text(server) + ", " + std::to_string(port) + ", " + Text(user) +
           ", " + Text(password) + ", " + std::to_string(service) + ", " + std::to_string(flags) + ", " +
           std::to_string(context) + ")");
    return script.connectFails ? nullptr : kConnection;
}

Handle WINAPI FakeHttpOpenRequestW(Handle connection, const wchar_t* verb, const wchar_t* object,
                                   const wchar_t* version, const wchar_t* referrer, const wchar_t** acceptTypes,
                                   DWORD flags, DWORD_PTR context) {
    Record("HttpOpenRequestW(" + Name(connection) + ", " + Text(verb) + ", " + Text(object) + ", " + Text(version) +
           ", " + Text(referrer) + ", " + (acceptTypes == nullptr ? "null" : "types") + ", " + Hex(flags) + ", " +
           std::to_string(context) + ")");
    return script.openRequestFails ? nullptr : kRequest;
}

// The body is copied byte for byte with its given length, so embedded zeros and CR LF survive into
// sentBody.
BOOL WINAPI FakeHttpSendRequestW(Handle request, const wchar_t* headers, DWORD headersLength, void* body,
                                 DWORD bodyLength) {
    Record("HttpSendRequestW(" + Name(request) + ", " + Text(headers) + ", " + Hex(headersLength) + ", " +
           std::to_string(bodyLength) + ")");
    script.sentBody.assign(static_cast<const char*>(body), bodyLength);
    return script.sendFails ? FALSE : TRUE;
}

}  // namespace

// The import table's entries, as the compiler reaches every dllimport function.
extern "C" {
// extern "C" keeps these names unmangled, so they match the __imp_ symbols the backend's dllimport
// calls refer to.
void* __imp_InternetOpenW = reinterpret_cast<void*>(&FakeInternetOpenW);
void* __imp_InternetOpenUrlA = reinterpret_cast<void*>(&FakeInternetOpenUrlA);
void* __imp_InternetReadFile = reinterpret_cast<void*>(&FakeInternetReadFile);
void* __imp_InternetCloseHandle = reinterpret_cast<void*>(&FakeInternetCloseHandle);
void* __imp_InternetConnectW = reinterpret_cast<void*>(&FakeInternetConnectW);
void* __imp_HttpOpenRequestW = reinterpret_cast<void*>(&FakeHttpOpenRequestW);
void* __imp_HttpSendRequestW = reinterpret_cast<void*>(&FakeHttpSendRequestW);
}

namespace {

class WinInetCallsTest : public ::testing::Test {
protected:
    // Starts each test with no recorded calls and every fake answering success.
    void SetUp() override { script = Script(); }
};

const char* const kOpenForFetch = R"(InternetOpenW("Quillframe", 1, null, null, 0))";
const char* const kOpenUrl = R"(InternetOpenUrlA(session, "https://pictures.test/a", null, 0, 0x80000000, 0))";
const char* const kRead = "InternetReadFile(urlRequest, 4096)";

// Trace: the first read returns 4096 bytes, the second "bc", the third 0, which ends the loop,
// hence three reads. The URL handle is then closed before the session, the reverse of the opening
// order.
TEST_F(WinInetCallsTest, FetchOpensReadsInChunksAndClosesInReverse) {
    script.chunks = {std::string(4096, 'a'), "bc"};
    const web::FetchResult reply = web::FetchReply("https://pictures.test/a");
    EXPECT_EQ(reply.status, web::FetchStatus::Ok);
    EXPECT_EQ(reply.body, std::string(4096, 'a') + "bc");
    const std::vector<std::string> expected = {kOpenForFetch, kOpenUrl, kRead, kRead, kRead,
                                               "InternetCloseHandle(urlRequest)", "InternetCloseHandle(session)"};
    EXPECT_EQ(script.calls, expected);
}

TEST_F(WinInetCallsTest, FetchFailuresCloseWhatWasOpened) {
    struct Case {
        const char* name;
        void (*arrange)();
        web::FetchStatus status;
        std::string body;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"no session", [] { script.openFails = true; }, web::FetchStatus::NoSession, "", {kOpenForFetch}},
        {"no address", [] { script.openUrlFails = true; }, web::FetchStatus::NoAddress, "",
         {kOpenForFetch, kOpenUrl, "InternetCloseHandle(session)"}},
        {"read fails after a chunk",
         [] {
             // The first read returns "part" and the second fails; the status stays Ok and the
             // body keeps what was read before the failure.
             script.chunks = {"part"};
             script.readFailsAtEnd = true;
         },
         web::FetchStatus::Ok, "part",
         {kOpenForFetch, kOpenUrl, kRead, kRead, "InternetCloseHandle(urlRequest)", "InternetCloseHandle(session)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the global script, and SetUp ran only once for the whole table.
        script = Script();
        c.arrange();
        const web::FetchResult reply = web::FetchReply("https://pictures.test/a");
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
        EXPECT_EQ(script.calls, c.calls);
    }
}

// The upload's sequence, with the arguments UploadPicture.cpp passes.
bool Upload(const std::string& body) {
    // The same calls as web_test.cpp's upload, but with a fixed host and port, since nothing here
    // resolves or connects.
    const auto session = web::OpenSession("Quillframe/1.0", web::AccessType::Preconfig);
    if (!session)
        return false;
    const auto connection = session->Connect("pictures.test", 8443);
    if (!connection)
        return false;
    const auto request = connection->OpenRequest("POST", "/upload", web::kFlagReload | web::kFlagSecure);
    // A request that fails to open yields false without a send; Send's own result becomes the
    // answer.
    return request && request->Send("Content-Type: multipart/form-data; boundary=x\r\n", body.data(),
                                    static_cast<std::uint32_t>(body.size()));
}

// Access is recorded as 0 for Preconfig, where the fetch's open records 1.
const char* const kOpenForUpload = R"(InternetOpenW("Quillframe/1.0", 0, null, null, 0))";
const char* const kConnect = R"(InternetConnectW(session, "pictures.test", 8443, null, null, 3, 0, 0))";
const char* const kOpenRequest = R"(HttpOpenRequestW(connection, "POST", "/upload", null, null, null, 0x80800000, 0))";
// Text does not escape, so the header's CR LF appears raw inside the quotes. The length is
// recorded as 0xffffffff rather than the header's character count.
const char* const kSend =
    "HttpSendRequestW(request, \"Content-Type: multipart/form-data; boundary=x\r\n\", 0xffffffff, 7)";

TEST_F(WinInetCallsTest, UploadSendsWideHeaderAndBodyThenClosesInReverse) {
    // Built with an explicit length of 7 so the embedded zero does not end the string; comparing
    // sentBody shows the bytes reach the send unchanged.
    const std::string body("a\0b\r\nc", 7);
    EXPECT_TRUE(Upload(body));
    const std::vector<std::string> expected = {kOpenForUpload, kConnect, kOpenRequest, kSend,
                                               "InternetCloseHandle(request)", "InternetCloseHandle(connection)",
                                               "InternetCloseHandle(session)"};
    EXPECT_EQ(script.calls, expected);
    EXPECT_EQ(script.sentBody, body);
}

// In every case the handle whose open failed is never closed, and each handle opened before it is
// closed in reverse order. A failed send still closes all three.
TEST_F(WinInetCallsTest, UploadFailuresCloseWhatWasOpened) {
    struct Case {
        const char* name;
        void (*arrange)();
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"no session", [] { script.openFails = true; }, {kOpenForUpload}},
        {"no connection", [] { script.connectFails = true; },
         {kOpenForUpload, kConnect, "InternetCloseHandle(session)"}},
        {"no request", [] { script.openRequestFails = true; },
         {kOpenForUpload, kConnect, kOpenRequest, "InternetCloseHandle(connection)", "InternetCloseHandle(session)"}},
        {"send fails", [] { script.sendFails = true; },
         {kOpenForUpload, kConnect, kOpenRequest, kSend, "InternetCloseHandle(request)",
          "InternetCloseHandle(connection)", "InternetCloseHandle(session)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script = Script();
        c.arrange();
        // Upload returns false for every case, whichever step failed.
        EXPECT_FALSE(Upload(std::string("a\0b\r\nc", 7)));
        EXPECT_EQ(script.calls, c.calls);
    }
}

}  // namespace
