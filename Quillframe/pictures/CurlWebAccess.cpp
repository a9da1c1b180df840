// Web access through libcurl, for every platform but Windows.
//
// A reply is streamed: OpenUrl runs the transfer until the reply's headers are in, and
// each Read pumps it further, so an endless reply never needs more than a small buffer.
// Time-outs follow what the Windows client does by default: a connection must come up
// within 60 s, and a transfer that moves nothing for 60 s fails.

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "pictures/WebAccess.h"
#include "settings/BuiltInSettings.h"

namespace web {
namespace {

constexpr long kConnectTimeoutSeconds = 60;
constexpr long kStallSeconds = 60;
// When this many received bytes are still unread, OnBody pauses the transfer instead of growing
// the buffer.
constexpr std::size_t kPauseAbove = 256 * 1024;  // received but unread bytes
// Upper bound on one wait in Pump; curl_multi_poll returns earlier when the transfer has activity.
constexpr int kPollMilliseconds = 1000;

void InitializeCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// Options every request of ours shares: https only, the session's agent, trust.
void ApplyCommonOptions(CURL* easy, const std::string& url, const std::string& agent) {
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());
    // Both the first request and every redirect are limited to https; up to 10 redirects are
    // followed.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Keeps libcurl from using signals for its time-outs, which it would otherwise do on worker
    // threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    // Together with LOW_SPEED_TIME: under 1 byte per second for kStallSeconds fails the transfer.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    const std::string caFile = ExtraCaFile();
    if (!caFile.empty()) {
        // Our file in addition to the system's store, not instead of it.
        curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
        curl_easy_setopt(easy, CURLOPT_CAPATH, "/etc/ssl/certs");
    }
}

// A GET whose reply is read chunk by chunk.
class CurlReadRequest final : public Request {
public:
    // Start runs the transfer until a final status's headers are in; null means that never
    // happened or the handles could not be made.
    static std::unique_ptr<CurlReadRequest> Open(const std::string& url, const std::string& agent) {
        std::unique_ptr<CurlReadRequest> request(new CurlReadRequest());
        if (!request->Start(url, agent))
            return nullptr;
        return request;
    }

    // The easy handle is removed before the multi handle is cleaned up; easy_ itself is freed by
    // its deleter after this body runs.
    ~CurlReadRequest() override {
        if (multi_ != nullptr) {
            curl_multi_remove_handle(multi_, easy_.get());
            curl_multi_cleanup(multi_);
        }
    }

    // Copies at most size bytes from the buffer. With 10000 bytes unread and size 4096, it copies
    // 4096 and advances readPosition_ by that much. It pumps the transfer only when nothing is
    // left unread.
    bool Read(void* buffer, std::uint32_t size, std::uint32_t* bytesRead) override {
        *bytesRead = 0;
        // Resume comes before each Pump: a paused transfer would never produce the data this loop
        // waits for.
        while (Unread() == 0 && !finished_) {
            Resume();
            Pump();
        }
        if (Unread() == 0)
            return result_ == CURLE_OK;  // clean end: 0 bytes; a broken transfer: a failed read
        const std::size_t count = std::min<std::size_t>(size, Unread());
        std::memcpy(buffer, received_.data() + readPosition_, count);
        readPosition_ += count;
        *bytesRead = static_cast<std::uint32_t>(count);
        return true;
    }

    bool Send(const std::string&, const void*, std::uint32_t) override { return false; }

private:
    CurlReadRequest() = default;

    // A multi handle lets the transfer run in steps, where curl_easy_perform would run it to the
    // end.
    bool Start(const std::string& url, const std::string& agent) {
        easy_.reset(curl_easy_init());
        multi_ = curl_multi_init();
        if (!easy_ || multi_ == nullptr)
            return false;
        ApplyCommonOptions(easy_.get(), url, agent);
        curl_easy_setopt(easy_.get(), CURLOPT_WRITEFUNCTION, &CurlReadRequest::OnBody);
        // The callbacks receive this pointer, so the object must not move; Open creates it on the
        // heap, which keeps its address fixed.
        curl_easy_setopt(easy_.get(), CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy_.get(), CURLOPT_HEADERFUNCTION, &CurlReadRequest::OnHeader);
        curl_easy_setopt(easy_.get(), CURLOPT_HEADERDATA, this);
        if (curl_multi_add_handle(multi_, easy_.get()) != CURLM_OK)
            return false;
        while (!headersDone_ && !finished_)
            Pump();
        return headersDone_;  // no answer at all: the address could not be opened
    }

    std::size_t Unread() const { return received_.size() - readPosition_; }

    // One step of the transfer: perform, record a DONE result, then wait up to kPollMilliseconds.
    // It skips the wait when finished, idle or paused, since a paused transfer gets nothing until
    // Resume.
    void Pump() {
        int running = 0;
        // A multi-level failure becomes CURLE_RECV_ERROR, so Read reports it as a failed read.
        if (curl_multi_perform(multi_, &running) != CURLM_OK) {
            Finish(CURLE_RECV_ERROR);
            return;
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
            if (message->msg == CURLMSG_DONE)
                Finish(message->data.result);
        }
        if (!finished_ && running > 0 && !paused_)
            curl_multi_poll(multi_, nullptr, 0, kPollMilliseconds, nullptr);
    }

    void Finish(CURLcode result) {
        finished_ = true;
        result_ = result;
    }

    // Lets a paused transfer go on once the reader has emptied our buffer.
    void Resume() {
        if (!paused_)
            return;
        // Resume runs only from Read when nothing is unread, so this erase empties received_ and
        // starts the buffer afresh.
        received_.erase(0, readPosition_);
        readPosition_ = 0;
        paused_ = false;
        curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
    }

    // CURL_WRITEFUNC_PAUSE makes libcurl keep this chunk and deliver it again after
    // CURLPAUSE_CONT, so nothing is lost. The limit is checked before appending, so the buffer can
    // pass kPauseAbove by one chunk: 200 KiB unread plus a 100 KiB chunk gives 300 KiB.
    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self) {
        auto* request = static_cast<CurlReadRequest*>(self);
        if (request->Unread() >= kPauseAbove) {
            request->paused_ = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        request->received_.append(data, size * count);
        return size * count;
    }

    // libcurl calls this once per header line and ends each response's headers with an empty line;
    // only that line is acted on.
    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
        auto* request = static_cast<CurlReadRequest*>(self);
        const std::size_t length = size * count;
        // An empty line arrives as "\r\n", "\n" or nothing, hence at most two bytes.
        const bool blankLine = length <= 2 && (length == 0 || data[0] == '\r' || data[0] == '\n');
        if (blankLine) {
            long status = 0;
            curl_easy_getinfo(request->easy_.get(), CURLINFO_RESPONSE_CODE, &status);
            // A 100 status leaves headersDone_ false, so Start keeps pumping until the final
            // answer, such as 200 or 404, ends its headers.
            if (status >= 200)  // an interim 1xx answer is followed by the real one
                request->headersDone_ = true;
        }
        return length;
    }

    EasyHandle easy_;
    CURLM* multi_ = nullptr;
    std::string received_;
    std::size_t readPosition_ = 0;
    bool headersDone_ = false;
    bool finished_ = false;
    bool paused_ = false;
    CURLcode result_ = CURLE_OK;
};

// A request sent whole; the answer is received and dropped.
class CurlSendRequest final : public Request {
public:
    CurlSendRequest(std::string url, std::string agent, std::string verb)
        : url_(std::move(url)), agent_(std::move(agent)), verb_(std::move(verb)) {}

    bool Read(void*, std::uint32_t, std::uint32_t* bytesRead) override {
        *bytesRead = 0;
        return false;
    }

    // Runs one whole blocking transfer on a fresh easy handle; it succeeds when the transfer
    // completes, whatever HTTP status came back.
    bool Send(const std::string& headers, const void* body, std::uint32_t length) override {
        EasyHandle easy(curl_easy_init());
        if (!easy)
            return false;
        ApplyCommonOptions(easy.get(), url_, agent_);
        // CUSTOMREQUEST puts verb_ in place of POST, while the POST option makes libcurl send the
        // body.
        curl_easy_setopt(easy.get(), CURLOPT_CUSTOMREQUEST, verb_.c_str());
        curl_easy_setopt(easy.get(), CURLOPT_POST, 1L);
        // POSTFIELDS points at the caller's bytes without copying; they are used only during
        // curl_easy_perform, which returns within this call.
        curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, body);
        curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
        // The list must outlive curl_easy_perform; it is freed when Send returns.
        HeaderList list = BuildHeaderList(headers);
        curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, list.get());
        curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &CurlSendRequest::DropBody);
        return curl_easy_perform(easy.get()) == CURLE_OK;
    }

private:
    // Splits on CRLF and skips empty lines: "A: 1\r\n\r\nB: 2" gives "A: 1" at 0 to 4, nothing at
    // 6, and "B: 2" from 8 to the end.
    static HeaderList BuildHeaderList(const std::string& headers) {
        HeaderList list;
        std::size_t start = 0;
        while (start < headers.size()) {
            std::size_t end = headers.find("\r\n", start);
            if (end == std::string::npos)
                end = headers.size();
            if (end > start)
                list.reset(curl_slist_append(list.release(), headers.substr(start, end - start).c_str()));
            start = end + 2;
        }
        // The Windows client sends the body at once; so do we, without a 100-continue round.
        list.reset(curl_slist_append(list.release(), "Expect:"));
        return list;
    }

    static std::size_t DropBody(char*, std::size_t size, std::size_t count, void*) { return size * count; }

    std::string url_;
    std::string agent_;
    std::string verb_;
};

class CurlConnection final : public Connection {
public:
    CurlConnection(std::string server, unsigned short port, std::string agent)
        : server_(std::move(server)), port_(port), agent_(std::move(agent)) {}

    std::unique_ptr<Request> OpenRequest(const std::string& verb, const std::string& object,
                                         std::uint32_t) override {
        std::string url = "https://" + server_ + ":" + std::to_string(port_) + object;
        return std::make_unique<CurlSendRequest>(std::move(url), agent_, verb);
    }

private:
    std::string server_;
    unsigned short port_;
    std::string agent_;
};

class CurlSession final : public Session {
public:
    explicit CurlSession(std::string agent) : agent_(std::move(agent)) {}

    // The flags argument has no effect here.
    std::unique_ptr<Request> OpenUrl(const std::string& url, std::uint32_t) override {
        return CurlReadRequest::Open(url, agent_);
    }

    std::unique_ptr<Connection> Connect(const std::string& server, unsigned short port) override {
        if (server.empty())
            return nullptr;
        return std::make_unique<CurlConnection>(server, port, agent_);
    }

private:
    std::string agent_;
};

}  // namespace

// Initializes libcurl before any handle is made; the access type has no effect on this path.
std::unique_ptr<Session> OpenSession(const std::string& agent, AccessType) {
    InitializeCurlOnce();
    return std::make_unique<CurlSession>(agent);
}

}  // namespace web
