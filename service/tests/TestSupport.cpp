/*
 * Helpers for the service tests. They make temporary directories with random names, small pictures
 * encoded with stb, a PNG that is only a header, the plugin's multipart form, percent-encoded
 * segments, a PictureService serving HTTPS on loopback from a background thread, a raw TLS client
 * and one PostgreSQL schema per test. RunningService makes throwaway TLS material and writes its
 * authority into its own TempDir, so clients from Client or TlsConnection verify the server
 * against that file. Access-log lines reach the test through a callback guarded by a mutex and a
 * condition variable, because the service writes them from other threads after replying. Setup
 * failures go through gtest EXPECT macros, so a test carries on and fails on its own checks.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>

namespace quillframe::service::test {
namespace {

// Joins the process id, a random number below a million and a per-process counter, for example
// "4211_583920_0": the counter keeps names within one process distinct, and the first two parts
// keep parallel test processes apart.
std::string RandomSuffix()
{
    static std::atomic<unsigned> counter{0};
    std::random_device entropy;
    return std::to_string(getpid()) + "_" + std::to_string(entropy() % 1000000) + "_" + std::to_string(counter++);
}

// Packed row-major RGB at 3 bytes per pixel. Columns with x < width/2 are reddish (220, 40, 20)
// and the rest bluish (20, 40, 220); for width 5, columns 0 and 1 form the left half and columns 2
// to 4 the right.
std::vector<unsigned char> TwoColourPixels(int width, int height)
{
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Computed as (y × width + x) × 3 in size_t, so large pictures cannot overflow int.
            const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
            pixels[at] = x < width / 2 ? 220 : 20;
            pixels[at + 1] = 40;
            pixels[at + 2] = x < width / 2 ? 20 : 220;
        }
    }
    return pixels;
}

// Matches stb's write-callback signature; context is the std::string the caller passed in, and
// each call appends the next piece.
void AppendToString(void* context, void* data, int size)
{
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// Most significant byte first, as PNG stores integers: 13 becomes the bytes 00 00 00 0D.
void AppendBigEndian(std::string& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

} // namespace

TempDir::TempDir() : path(std::filesystem::temp_directory_path() / ("quillframe-service-test-" + RandomSuffix()))
{
    std::filesystem::create_directories(path);
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string MakePng(int width, int height)
{
    std::string png;
    const auto pixels = TwoColourPixels(width, height);
    // A stride of width × 3 because rows are packed RGB with no padding.
    stbi_write_png_to_func(AppendToString, &png, width, height, 3, pixels.data(), width * 3);
    return png;
}

std::string MakeJpeg(int width, int height)
{
    std::string jpeg;
    const auto pixels = TwoColourPixels(width, height);
    // Quality 90 on stb's 1 to 100 scale.
    stbi_write_jpg_to_func(AppendToString, &jpeg, width, height, 3, pixels.data(), 90);
    return jpeg;
}

// Writes the signature, the IHDR length (13 = 4 for the width + 4 for the height + 5 further
// bytes), then the chunk type and data, then a CRC over type and data as PNG requires. Width and
// height are written exactly as given, so a test can declare a size far beyond any pixels present.
std::string MakePngHeaderOnly(std::uint32_t width, std::uint32_t height)
{
    std::string chunk = "IHDR";
    AppendBigEndian(chunk, width);
    AppendBigEndian(chunk, height);
    chunk += std::string("\x08\x06\x00\x00\x00", 5); // 8-bit RGBA, no interlace
    std::string png("\x89PNG\r\n\x1a\n", 8);
    AppendBigEndian(png, 13);
    png += chunk;
    AppendBigEndian(png, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size()))));
    return png;
}

std::optional<DecodedPicture> DecodePicture(const std::string& bytes)
{
    int width = 0;
    int height = 0;
    int channels = 0;
    // Four channels are requested, but only the dimensions are kept and the pixels are freed at
    // once; nullopt when stb cannot decode.
    stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()),
        &width, &height, &channels, 4);
    if (!pixels) return std::nullopt;
    stbi_image_free(pixels);
    return DecodedPicture{width, height};
}

// Uses CRLF line endings, labels the pfp part image/jpeg whatever fileBytes holds, and ends with
// the closing delimiter and its trailing "--". fileName and accountId are inserted without
// escaping.
std::string PluginUploadBody(const std::string& fileName, const std::string& fileBytes, const std::string& accountId)
{
    const std::string boundary = pluginBoundary;
    return "--" + boundary + "\r\n" + "Content-Disposition: form-data; name=\"pfp\"; filename=\"" + fileName + "\"\r\n"
        + "Content-Type: image/jpeg\r\n\r\n" + fileBytes + "\r\n" + "--" + boundary + "\r\n"
        + "Content-Disposition: form-data; name=\"id\"\r\n\r\n" + accountId + "\r\n" + "--" + boundary + "--\r\n";
}

std::string PluginUploadContentType()
{
    return std::string("multipart/form-data; boundary=") + pluginBoundary;
}

// Keeps letters, digits and "-._~", and writes every other byte as % plus two upper-case hex
// digits; in UTF-8, "a b/é" becomes "a%20b%2F%C3%A9".
std::string EncodeSegment(const std::string& segment)
{
    std::string encoded;
    for (const char c : segment) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded.push_back(c);
        } else {
            constexpr const char* hex = "0123456789ABCDEF";
            encoded += {'%', hex[byte >> 4], hex[byte & 15]};
        }
    }
    return encoded;
}

// Returns a TlsSetup even after a failure, which is only recorded with EXPECT; the authority file
// is then empty.
TlsSetup ThrowawayTls(const std::filesystem::path& dir, std::string& caFile)
{
    std::string error;
    auto material = MakeThrowawayCertificate({"127.0.0.1"}, error);
    EXPECT_TRUE(material) << error;
    caFile = (dir / "ca.pem").string();
    EXPECT_TRUE(WriteFileAtomically(caFile, material ? material->caPem : "", error)) << error;
    TlsSetup tls;
    tls.kind = TlsSetup::Kind::InMemory;
    if (material) tls.material = std::move(*material);
    return tls;
}

// The log callback runs on service threads, so it appends under linesMutex and notifies after
// releasing it, which is what AccessLines waits on. Binding port 0 lets the system pick a free
// port, and Bind returns the chosen one. Run blocks, so it gets its own thread, which the
// destructor ends.
RunningService::RunningService(ServiceConfig config, std::unique_ptr<PictureStore> store, RateLimiter::Clock clock)
{
    // Whatever tls the caller put in config is replaced: every RunningService serves throwaway
    // HTTPS.
    config.tls = ThrowawayTls(directory.Path(), caFile);
    config.workerThreads = 4;
    service = std::make_unique<PictureService>(std::move(config), std::move(store),
        [this](const std::string& line) {
            {
                std::lock_guard<std::mutex> lock(linesMutex);
                lines.push_back(line);
            }
            lineAdded.notify_all();
        },
        std::move(clock));
    EXPECT_TRUE(service->IsReady());
    port = service->Bind("127.0.0.1", 0);
    EXPECT_GT(port, 0);
    serving = std::thread([this] { service->Run(); });
}

RunningService::~RunningService()
{
    // Stop comes first; joining alone would wait while Run keeps serving.
    service->Stop();
    serving.join();
}

std::unique_ptr<httplib::SSLClient> RunningService::Client() const
{
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
    client->set_ca_cert_path(caFile.c_str());
    client->enable_server_certificate_verification(true);
    client->set_connection_timeout(5);
    client->set_read_timeout(10);
    return client;
}

// The constructor never throws. If connect or the handshake fails, ssl stays null: IsOpen reports
// false, Write returns false and ReadUntil returns what it already holds. The one-second receive
// timeout is what ends ReadUntil once the server goes quiet.
TlsConnection::TlsConnection(int port, const std::string& caFile)
{
    context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(context, caFile.c_str(), nullptr);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    sock = socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{1, 0};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    ssl = SSL_new(context);
    SSL_set_fd(ssl, sock);
    if (SSL_connect(ssl) != 1) {
        SSL_free(ssl);
        ssl = nullptr;
    }
}

TlsConnection::~TlsConnection()
{
    if (ssl) SSL_free(ssl);
    if (sock >= 0) close(sock);
    SSL_CTX_free(context);
    // Clears errors that a failed handshake or read left on this thread's OpenSSL queue, so later
    // code reading that queue does not pick them up.
    ERR_clear_error();
}

bool TlsConnection::Write(const std::string& bytes)
{
    std::size_t sent = 0;
    while (ssl && sent < bytes.size()) {
        // SSL_write takes an int length, so the bytes go out in pieces of at most 16384, the
        // largest TLS record payload; a short write just advances sent.
        const int wrote = SSL_write(ssl, bytes.data() + sent, static_cast<int>(std::min<std::size_t>(bytes.size() - sent, 16384)));
        if (wrote <= 0) return false;
        sent += static_cast<std::size_t>(wrote);
    }
    return ssl != nullptr;
}

std::string TlsConnection::ReadUntil(const std::string& text)
{
    char buffer[4096];
    // received builds up across calls, and all of it is returned each time, not only the new part;
    // with empty text, reading goes on until the peer closes or the timeout hits.
    while (ssl && (text.empty() || received.find(text) == std::string::npos)) {
        const int got = SSL_read(ssl, buffer, sizeof buffer);
        if (got <= 0) break;
        received.append(buffer, static_cast<std::size_t>(got));
    }
    return received;
}

std::string RunningService::RawExchange(const std::string& bytes) const
{
    // Opens a fresh connection for each exchange; if it could not be opened, Write and ReadUntil
    // do nothing and the result is empty.
    TlsConnection connection(port, caFile);
    connection.Write(bytes);
    return connection.ReadUntil();
}

std::vector<std::string> RunningService::AccessLines(std::size_t count) const
{
    std::unique_lock<std::mutex> lock(linesMutex);
    // Waits for count lines or five seconds, whichever comes first, then returns a copy of all
    // lines, which may be fewer than count; count 0 returns at once.
    lineAdded.wait_for(lock, std::chrono::seconds(5), [&] { return lines.size() >= count; });
    return lines;
}

std::optional<std::string> PostgresUrl()
{
    const char* url = std::getenv(postgresUrlVariable);
    // An unset and an empty variable both give nullopt.
    if (!url || !*url) return std::nullopt;
    return std::string(url);
}

namespace {

// Opens one connection per call. PQexec runs a string of several statements, which the
// destructor's SET followed by DROP relies on. PGRES_COMMAND_OK is the status for statements that
// return no rows.
bool RunSql(const std::string& url, const std::string& sql)
{
    PGconn* connection = PQconnectdb(url.c_str());
    PGresult* result = PQexec(connection, sql.c_str());
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    EXPECT_TRUE(ok) << sql << ": " << PQerrorMessage(connection);
    PQclear(result);
    PQfinish(connection);
    return ok;
}

} // namespace

PostgresSchema::PostgresSchema(const std::string& server) : serverUrl(server), name("quillframe_test_" + RandomSuffix())
{
    RunSql(serverUrl, "CREATE SCHEMA " + name);
    url = serverUrl + (serverUrl.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + name;
}

PostgresSchema::~PostgresSchema()
{
    // client_min_messages is raised to warning so that the notices DROP ... CASCADE emits for each
    // dropped object are not printed.
    RunSql(serverUrl, "SET client_min_messages = warning; DROP SCHEMA " + name + " CASCADE");
}

} // namespace quillframe::service::test
