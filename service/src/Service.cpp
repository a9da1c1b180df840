/*
 * Serves pictures, offsets, uploads and admin calls over one cpp-httplib server, plain or TLS as
 * the configuration picks. The constructor works out every fixed reply once (offsets JSON,
 * placeholder PNG, their ETags, the admin token digest), builds the server and then registers the
 * routes on it. Handlers run on the server's worker threads and share only read-only members, the
 * store and the self-locking rate limiters. The owner calls Bind, then Run, which blocks, and any
 * thread may call Stop; every error reply goes through ReplyError, so clients always get a JSON
 * body.
 */
#include "Service.h"

#include "Images.h"
#include "Log.h"
#include "Offsets.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <thread>

namespace quillframe::service {
namespace {

struct OpenSslFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(BIO* bio) const { BIO_free(bio); }
};

// Reads the in-memory PEM certificate and key through read-only memory BIOs. OpenSSL's use
// functions take their own reference, so the unique_ptrs can free the local objects on every
// return path.
bool UsePemMaterial(SSL_CTX& context, const TlsMaterial& material)
{
    std::unique_ptr<BIO, OpenSslFree> certificateBio(
        BIO_new_mem_buf(material.certificatePem.data(), static_cast<int>(material.certificatePem.size())));
    std::unique_ptr<BIO, OpenSslFree> keyBio(
        BIO_new_mem_buf(material.privateKeyPem.data(), static_cast<int>(material.privateKeyPem.size())));
    std::unique_ptr<X509, OpenSslFree> certificate(PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr));
    std::unique_ptr<EVP_PKEY, OpenSslFree> key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    return certificate && key && SSL_CTX_use_certificate(&context, certificate.get()) == 1
        && SSL_CTX_use_PrivateKey(&context, key.get()) == 1;
}

bool SetUpTls(SSL_CTX& context, const TlsSetup& tls)
{
    // Older protocol versions are refused for every certificate source.
    SSL_CTX_set_min_proto_version(&context, TLS1_2_VERSION);
    const bool loaded = tls.kind == TlsSetup::Kind::Files
        ? SSL_CTX_use_certificate_chain_file(&context, tls.certificateFile.c_str()) == 1
            && SSL_CTX_use_PrivateKey_file(&context, tls.keyFile.c_str(), SSL_FILETYPE_PEM) == 1
        : UsePemMaterial(context, tls.material);
    // SSL_CTX_check_private_key also rejects a key that does not match the certificate. A false
    // return makes the server invalid, which IsReady then reports.
    if (!loaded || SSL_CTX_check_private_key(&context) != 1) {
        Log("tls: cannot load the certificate and key{}",
            tls.kind == TlsSetup::Kind::Files ? fmt::format(" from {} and {}", tls.certificateFile, tls.keyFile) : "");
        return false;
    }
    return true;
}

std::unique_ptr<httplib::Server> MakeServer(const TlsSetup& tls)
{
    if (tls.kind == TlsSetup::Kind::PlainHttp) return std::make_unique<httplib::Server>();
    // tls is config.tls, which is declared before server, so the captured reference is still alive
    // while the server is being built.
    return std::make_unique<httplib::SSLServer>([&tls](SSL_CTX& context) { return SetUpTls(context, tls); });
}

// Short texts for the statuses the library raises itself before any route runs.
const char* GenericMessage(int status)
{
    switch (status) {
    case 404: return "no such address";
    case 413: return "the request is too large";
    case 414: return "the address is too long";
    case 400: return "the request is malformed";
    default: return "the request cannot be served";
    }
}

std::string Digest(const std::string& token)
{
    // An empty token stays empty instead of being hashed, so an empty adminTokenDigest still marks
    // the admin API as off.
    return token.empty() ? std::string() : Sha256Hex(token);
}

} // namespace

void ReplyJson(httplib::Response& response, int status, const std::string& json)
{
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_content(json, "application/json");
}

void ReplyError(httplib::Response& response, int status, const std::string& message)
{
    // Messages may quote an id, which need not be valid UTF-8.
    ReplyJson(response, status,
        nlohmann::json{{"error", message}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Members are initialised in declaration order, so config is already moved in when the limiters,
// replies and server read it. Both limiters share one clock, so a test can drive them with the
// same fake time.
PictureService::PictureService(
    ServiceConfig settings, std::unique_ptr<PictureStore> pictureStore, AccessLogSink accessLogSink, RateLimiter::Clock clock)
    : config(std::move(settings)),
      store(std::move(pictureStore)),
      accessLog(std::move(accessLogSink)),
      uploadsPerAddress(config.uploadsPerAddress, clock),
      uploadsPerId(config.uploadsPerId, clock),
      offsetsJson(config.offsetsJson.empty() ? DefaultOffsetsJson() : config.offsetsJson),
      offsetsEtag(ContentEtag(offsetsJson)),
      placeholderPng(PlaceholderPng(config.pictureSide)),
      placeholderEtag(ContentEtag(placeholderPng)),
      adminTokenDigest(Digest(config.adminToken)),
      server(MakeServer(config.tls))
{
    // Routes can only be registered once the server exists, so this comes last.
    RegisterRoutes();
}

PictureService::~PictureService() = default;

bool PictureService::IsReady() const
{
    return server->is_valid();
}

void PictureService::RegisterRoutes()
{
    const std::size_t threads = config.workerThreads;
    // Each server asks this factory for its worker pool, so workerThreads sets how many requests
    // are served at once.
    server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server->set_payload_max_length(config.limits.maxBodyBytes);
    // A picture is one small write: without this, each reply waits for the client's
    // delayed acknowledgement (some 40 ms a picture on loopback).
    server->set_tcp_nodelay(true);
    // Clients and CDNs that keep a connection fetch many pictures on it; the library's
    // default of 5 requests forces a new TLS handshake every five pictures.
    server->set_keep_alive_max_count(1000);
    server->set_default_headers({{"X-Content-Type-Options", "nosniff"}});
    server->set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        MarkRequestStart();
        // Unhandled lets routing go on; the hook only stamps the start time for the access line.
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server->set_logger([this](const httplib::Request& request, const httplib::Response& response) {
        // Runs after each reply, error replies included.
        accessLog(FormatAccessLine(request, response, ClientAddress(request, config.trustForwardedFor)));
    });
    // Clients such as curl announce large bodies and wait: refuse those before they are sent.
    const std::size_t maxBody = config.limits.maxBodyBytes;
    server->set_expect_100_continue_handler([maxBody](const httplib::Request& request, httplib::Response& response) {
        // Example: with maxBody 2097152, a Content-Length of 5000000 gets 413 and the body is
        // never sent, while 100000 gets 100 Continue.
        if (request.get_header_value<std::uint64_t>("Content-Length") <= maxBody) return 100;
        ReplyError(response, 413, fmt::format("the form is larger than {} bytes", maxBody));
        return 413;
    });
    server->set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request&, httplib::Response& response) {
            // A body that a handler already wrote (a 413 from the Expect handler, say) is kept as
            // it is; only empty library errors get the generic JSON.
            if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            ReplyError(response, response.status, GenericMessage(response.status));
            return httplib::Server::HandlerResponse::Handled;
        }));
    server->set_exception_handler([](const httplib::Request& request, httplib::Response& response, std::exception_ptr error) {
        std::string what = "unknown exception";
        try {
            // The exception is rethrown only to read its what() text. Anything not derived from
            // std::exception keeps "unknown exception".
            if (error) std::rethrow_exception(error);
        } catch (const std::exception& exception) {
            what = exception.what();
        } catch (...) {
        }
        Log("request {} {} failed: {}", EscapeForLog(request.method), EscapeForLog(request.target), what);
        ReplyError(response, 500, "internal error");
    });

    server->Get("/offsets", [this](const httplib::Request& request, httplib::Response& response) {
        ServeOffsets(request, response);
    });
    // cpp-httplib matches against the decoded path, where an id may hold a newline that
    // '.' would not match.
    server->Get(R"(/platform/[\s\S]*)", [this](const httplib::Request& request, httplib::Response& response) {
        ServePicture(request, response);
    });
    server->Post("/upload",
        [this](const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& read) {
            ReceiveUpload(request, response, read);
        });
    server->Get(R"(/admin/[\s\S]*)", [this](const httplib::Request& request, httplib::Response& response) {
        ServeAdmin(request, response);
    });
    // Admin calls carry no body. The reader form leaves the body unread, where the plain
    // one would wait for the connection to close when a client sends no Content-Length.
    const auto bodyless = [this](const httplib::Request& request, httplib::Response& response,
                              const httplib::ContentReader&) { ServeAdmin(request, response); };
    server->Post(R"(/admin/[\s\S]*)", bodyless);
    server->Delete(R"(/admin/[\s\S]*)", bodyless);
}

int PictureService::Bind(const std::string& host, int port)
{
    // bind_to_any_port returns the port it picked, or -1.
    if (port == 0) return server->bind_to_any_port(host);
    return server->bind_to_port(host, port) ? port : -1;
}

void PictureService::Run()
{
    // Stop only acts on a running loop, so without this flag a Stop that came before Run would
    // leave Run blocked for good.
    if (stopRequested) return;
    server->listen_after_bind();
}

void PictureService::Stop()
{
    // The flag is set before the wait, so a Run that has not yet started returns at once.
    stopRequested = true;
    // Run may not have reached the accept loop yet, and the server's stop only acts on a
    // running loop: give it a moment to get there.
    for (int attempt = 0; attempt < 50 && !server->is_running(); ++attempt) {
        // Waits at most 50 × 10 ms = 0.5 s for the accept loop to start.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    server->stop();
}

} // namespace quillframe::service
