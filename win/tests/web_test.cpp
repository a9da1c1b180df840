// The WinINet backend against a real HTTPS server: Wine's WinINet, its TLS and the
// system's trust store, through quillframe-tls-front to a server in this process.

#include <gtest/gtest.h>

#include <string>

#include "TestHttpsServer.h"
#include "pictures/Fetch.h"
#include "pictures/WebAccess.h"
#include "settings/BuiltInSettings.h"

namespace {

// Bytes that text handling would spoil: zeros, CR LF, high bytes.
std::string BinaryBytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131u + 7u) % 256u);
    return bytes;
}

std::string Header(const testsupport::RecordedRequest& request, const char* name) {
    const auto found = request.headers.find(name);
    return found == request.headers.end() ? std::string() : found->second;
}

class WinInetFetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.Http().Get(R"(/status/(\d+)/(.*))", [](const httplib::Request& request, httplib::Response& response) {
            response.status = std::stoi(request.matches[1]);
            response.set_content(request.matches[2].str(), "text/plain");
        });
        server.Http().Get(R"(/bytes/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(BinaryBytes(std::stoul(request.matches[1])), "application/octet-stream");
        });
        server.Start();
    }

    testsupport::TestHttpsServer server;
};

// No status is examined: whatever body came is the reply.
TEST_F(WinInetFetchTest, ReadsTheBodyWhateverTheStatus) {
    struct Case {
        int status;
        std::string body;
    };
    const Case cases[] = {{200, "picture"}, {404, "not here"}, {500, "broken"}, {200, ""}, {204, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const web::FetchResult reply = web::FetchReply(server.BaseUrl() + "/status/" + std::to_string(c.status) + "/" + c.body);
        EXPECT_EQ(reply.status, web::FetchStatus::Ok);
        EXPECT_EQ(reply.body, c.body);
    }
}

// Sizes around the 4096-byte chunks the reply is read in, and one of many chunks.
TEST_F(WinInetFetchTest, ReadsEveryByteOfBinaryReplies) {
    for (std::size_t size : {std::size_t{1}, std::size_t{4095}, std::size_t{4096}, std::size_t{4097},
                             std::size_t{3 * 1024 * 1024 + 17}}) {
        SCOPED_TRACE(size);
        const web::FetchResult reply = web::FetchReply(server.BaseUrl() + "/bytes/" + std::to_string(size));
        EXPECT_EQ(reply.status, web::FetchStatus::Ok);
        EXPECT_TRUE(reply.body == BinaryBytes(size));
    }
}

TEST_F(WinInetFetchTest, SendsTheFetchAgentAndAsksTheServerEveryTime) {
    const std::string url = server.BaseUrl() + "/status/200/same";
    ASSERT_EQ(web::FetchReply(url).body, "same");
    ASSERT_EQ(web::FetchReply(url).body, "same");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);  // the second fetch is not answered from a local cache
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(Header(request, "User-Agent"), "Quillframe");
    }
}

TEST(WinInetFailureTest, AddressesThatCannotBeOpenedAreNoAddress) {
    const std::string closedPort = std::to_string(testsupport::UnusedLoopbackPort());
    const std::string cases[] = {
        "https://127.0.0.1:" + closedPort + "/x",  // nothing listens
        "not an address",
        "",
    };
    for (const std::string& url : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(web::FetchReply(url).status, web::FetchStatus::NoAddress);
    }
}

// The upload's calls, as UploadPicture.cpp makes them, against the service's address.
class WinInetUploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.Http().Post("/upload", [this](const httplib::Request&, httplib::Response& response) {
            response.status = answerStatus;
            response.set_content("ignored", "text/plain");
        });
        server.Start();
        serviceHost.emplace("QUILLFRAME_SERVICE_HOST", server.HostPort());
    }

    bool Upload(const std::string& headers, const std::string& body) {
        const auto session = web::OpenSession("Quillframe/1.0", web::AccessType::Preconfig);
        if (!session)
            return false;
        const ServiceEndpoint service = ServiceHostEndpoint();
        const auto connection = session->Connect(service.host, service.port);
        if (!connection)
            return false;
        const auto request = connection->OpenRequest("POST", "/upload", web::kFlagReload | web::kFlagSecure);
        return request && request->Send(headers, body.data(), static_cast<std::uint32_t>(body.size()));
    }

    testsupport::TestHttpsServer server;
    std::optional<testsupport::ScopedEnv> serviceHost;
    int answerStatus = 200;
};

TEST_F(WinInetUploadTest, PostsTheHeaderAndTheBodyUnchangedToTheConfiguredPort) {
    // Not the upload's multipart type: httplib would take such a body apart before it
    // could be recorded. The header text goes through the same way whatever it says.
    const std::string headers = "Content-Type: application/octet-stream\r\nX-Quillframe-Test: two lines\r\n";
    const std::string body = BinaryBytes(100 * 1024 + 3);
    ASSERT_TRUE(Upload(headers, body));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/upload");
    EXPECT_EQ(Header(requests[0], "Content-Type"), "application/octet-stream");
    EXPECT_EQ(Header(requests[0], "X-Quillframe-Test"), "two lines");
    EXPECT_EQ(Header(requests[0], "User-Agent"), "Quillframe/1.0");
    EXPECT_TRUE(requests[0].body == body);
}

// Once the request went out and an answer came back, the upload is done, whatever it said.
TEST_F(WinInetUploadTest, AnyAnswerCountsAsSent) {
    for (int status : {200, 400, 413, 500}) {
        SCOPED_TRACE(status);
        answerStatus = status;
        EXPECT_TRUE(Upload("X-Test: 1\r\n", "body"));
    }
}

TEST_F(WinInetUploadTest, AServiceWhereNothingListensIsNotSent) {
    serviceHost.emplace("QUILLFRAME_SERVICE_HOST", "127.0.0.1:" + std::to_string(testsupport::UnusedLoopbackPort()));
    EXPECT_FALSE(Upload("X-Test: 1\r\n", "body"));
    EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
