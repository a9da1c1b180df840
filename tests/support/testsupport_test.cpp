// The test helpers work: plain libcurl reaches TestHttpsServer over verified TLS when it
// trusts CaFile(), and only then.

#include "TestHttpsServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using testsupport::ScopedEnv;
using testsupport::TestHttpsServer;

namespace {

struct CurlResult {
    // code is libcurl's transfer result; status stays 0 when no HTTP response arrived.
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
};

size_t Append(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    // Returning the full byte count tells libcurl every byte was taken; any smaller count would
    // abort the transfer with a write error.
    return size * count;
}

// caFile empty: libcurl's default trust store.
CurlResult Fetch(const std::string& url, const std::string& caFile, const char* postBody = nullptr) {
    CurlResult result;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        result.code = CURLE_FAILED_INIT;
        return result;
    }
    // The test then checks that this header is recorded and can be found case-insensitively.
    curl_slist* headers = curl_slist_append(nullptr, "X-Quillframe-Test: yes");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    // NOSIGNAL keeps libcurl from using signals for its timeout, which matters with the server's
    // threads in the same process.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // A value of 2 makes libcurl check that the certificate's names match the host in the URL, not
    // only that its chain is trusted.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    if (postBody != nullptr)
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postBody);
    result.code = curl_easy_perform(curl);
    // Read even after a failure: status then stays 0, and the assertions use code instead.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return result;
}

void ServeHello(TestHttpsServer& server) {
    server.Http().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("hi there", "text/plain");
    });
    server.Http().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.body, "application/octet-stream");
    });
}

}  // namespace

TEST(TestHttpsServer, CurlTrustingCaFileSucceeds) {
    TestHttpsServer server;
    ServeHello(server);
    server.Start();
    ASSERT_GT(server.Port(), 0);
    EXPECT_EQ(server.HostPort(), "127.0.0.1:" + std::to_string(server.Port()));

    // The query string makes path and target differ, so the test can check that each is recorded
    // separately.
    const CurlResult ip = Fetch("https://" + server.HostPort() + "/hello?size=64", server.CaFile());
    EXPECT_EQ(ip.code, CURLE_OK) << curl_easy_strerror(ip.code);
    EXPECT_EQ(ip.status, 200);
    EXPECT_EQ(ip.body, "hi there");

    // The name in the certificate works as well as the address.
    const CurlResult name = Fetch("https://localhost:" + std::to_string(server.Port()) + "/echo", server.CaFile(), "ping");
    EXPECT_EQ(name.code, CURLE_OK) << curl_easy_strerror(name.code);
    EXPECT_EQ(name.body, "ping");

    const auto requests = server.Requests();
    // Exactly two requests are expected, one per Fetch; the post-routing handler records them in
    // arrival order.
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/hello");
    EXPECT_EQ(requests[0].target, "/hello?size=64");
    // The lowercase name finds a header that was sent as "X-Quillframe-Test", which shows the
    // lookup is case-insensitive.
    ASSERT_EQ(requests[0].headers.count("x-quillframe-test"), 1U);  // header names are case-insensitive
    EXPECT_EQ(requests[0].headers.find("X-Quillframe-Test")->second, "yes");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].body, "ping");
}

TEST(TestHttpsServer, CurlWithoutTheCertificateRefuses) {
    TestHttpsServer server;
    ServeHello(server);
    server.Start();
    // An empty caFile means libcurl's default trust store, which cannot hold a certificate made
    // moments ago, so the handshake must fail.
    const CurlResult untrusted = Fetch(server.BaseUrl() + "/hello", "");
    EXPECT_EQ(untrusted.code, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(untrusted.code);

    // Every server makes its own certificate: another one's is no good here.
    TestHttpsServer other;
    const CurlResult wrong = Fetch(server.BaseUrl() + "/hello", other.CaFile());
    EXPECT_EQ(wrong.code, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(wrong.code);
    // Verification fails during the TLS handshake, before any HTTP request, so nothing is
    // recorded.
    EXPECT_TRUE(server.Requests().empty());
}

TEST(TestHttpsServer, RemovesItsCertificateFolderAndStopsListening) {
    std::filesystem::path folder;
    int port = 0;
    {
        TestHttpsServer server;
        ServeHello(server);
        server.Start();
        folder = std::filesystem::path(server.CaFile()).parent_path();
        port = server.Port();
        EXPECT_TRUE(std::filesystem::exists(server.KeyFile()));
    }
    // Leaving the scope ran the destructor, which must remove the folder and close the listener; a
    // refused connection shows the port is no longer served.
    EXPECT_FALSE(std::filesystem::exists(folder));
    const CurlResult gone = Fetch("https://127.0.0.1:" + std::to_string(port) + "/hello", "");
    EXPECT_EQ(gone.code, CURLE_COULDNT_CONNECT) << curl_easy_strerror(gone.code);
}

TEST(TestSupport, UnusedLoopbackPortRefusesConnections) {
    const int port = testsupport::UnusedLoopbackPort();
    ASSERT_GT(port, 0);
    const CurlResult result = Fetch("https://127.0.0.1:" + std::to_string(port) + "/", "");
    // Nothing listens on the port, so the connection is refused rather than failing on TLS.
    EXPECT_EQ(result.code, CURLE_COULDNT_CONNECT) << curl_easy_strerror(result.code);
}

TEST(TestSupport, ScopedEnvSetsAndRestores) {
    const char* kName = "QUILLFRAME_TESTSUPPORT_PROBE";
    ::unsetenv(kName);
    {
        ScopedEnv set(kName, std::string("127.0.0.1:1"));
        ASSERT_NE(std::getenv(kName), nullptr);
        EXPECT_STREQ(std::getenv(kName), "127.0.0.1:1");
        {
            // A nested guard unsets the variable; when it ends, the outer guard's value must come
            // back.
            ScopedEnv unset(kName, std::nullopt);
            EXPECT_EQ(std::getenv(kName), nullptr);
        }
        EXPECT_STREQ(std::getenv(kName), "127.0.0.1:1");
    }
    // The variable was unset before the outer guard, so restoring means unsetting it again.
    EXPECT_EQ(std::getenv(kName), nullptr);
}
