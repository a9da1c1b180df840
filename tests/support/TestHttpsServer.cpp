/*
 * Builds a throwaway TLS identity and serves HTTPS with it on loopback. The constructor makes a
 * private temporary folder, generates an EC P-256 key and a self-signed certificate, writes both
 * as PEM files and hands their paths to httplib::SSLServer. If any step throws, the constructor
 * removes the folder itself and rethrows. Start binds an ephemeral port, runs the listen loop on
 * thread_ and waits until the server reports running; Stop and the destructor undo this in reverse
 * order. Handler threads append to requests_ under mutex_, and Requests() copies it out. ScopedEnv
 * and UnusedLoopbackPort are small helpers for the same tests.
 */
#include "TestHttpsServer.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace testsupport {
namespace {

// Adapts an OpenSSL free function to unique_ptr, so every Fail() thrown partway through
// certificate building still releases what was already allocated.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error("TestHttpsServer: " + what); }

// The context is freed by PkeyCtxPtr on success and on throw; raw stays null unless generation
// succeeds, and only then does PkeyPtr take ownership.
PkeyPtr MakeKey() {
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_group_name(ctx.get(), "P-256") <= 0 ||
        EVP_PKEY_generate(ctx.get(), &raw) <= 0)
        Fail("cannot generate an EC P-256 key");
    return PkeyPtr(raw);
}

void AddExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
    // The config string is parsed against ctx, which supplies the issuer and subject that "hash"
    // and "keyid:always" need; -1 appends the extension after the others, and ExtPtr frees this
    // object once it has been added.
    ExtPtr ext(X509V3_EXT_conf_nid(nullptr, ctx, nid, value));
    if (!ext || X509_add_ext(cert, ext.get(), -1) != 1)
        Fail(std::string("cannot add certificate extension ") + value);
}

// Self-signed, CA:TRUE, for 127.0.0.1 and localhost, valid from an hour ago for a week.
X509Ptr MakeCertificate(EVP_PKEY* key) {
    X509Ptr cert(X509_new());
    // Version values count from zero, so 2 selects X.509 v3, the only version that can carry the
    // extensions added below.
    if (!cert || X509_set_version(cert.get(), 2) != 1)
        Fail("cannot create a certificate");
    BignumPtr serial(BN_new());
    // 63 random bits keep the serial non-negative and within eight bytes, and give every
    // certificate made in one process its own serial.
    if (!serial || BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
        BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr)
        Fail("cannot set the serial number");
    // notBefore is one hour in the past and notAfter is 7 × 24 × 3600 = 604800 seconds ahead, both
    // counted from the current time.
    if (X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600) == nullptr)
        Fail("cannot set the validity");
    X509_NAME* name = X509_get_subject_name(cert.get());
    static const unsigned char kCommonName[] = "Quillframe test server";
    // Using the subject as the issuer name is what makes the certificate self-issued; the -1, -1
    // pair appends CN as a new entry.
    if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, kCommonName, -1, -1, 0) != 1 ||
        X509_set_issuer_name(cert.get(), name) != 1 || X509_set_pubkey(cert.get(), key) != 1)
        Fail("cannot set the names or the public key");

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is both issuer and subject. The subject key identifier must therefore be
    // added before the authority key identifier: "keyid:always" copies the issuer's identifier and
    // fails without it.
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    AddExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature,keyCertSign");
    AddExtension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth");
    // Both names are listed because the tests connect by address and by "localhost" and expect
    // verification to pass for each.
    AddExtension(cert.get(), &ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    AddExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
    AddExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always");
    // Signing comes last; any change to the certificate after this line would make the signature
    // stale.
    if (X509_sign(cert.get(), key, EVP_sha256()) <= 0)
        Fail("cannot sign the certificate");
    return cert;
}

std::filesystem::path MakePrivateDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillframe-tls-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, which is why it is given the string's mutable
    // buffer; on success, pattern names the created folder.
    if (mkdtemp(pattern.data()) == nullptr)  // mode 0700
        Fail("cannot create a temporary folder");
    return pattern;
}

}  // namespace

TestHttpsServer::TestHttpsServer() : dir_(MakePrivateDir()) {
    try {
        PkeyPtr key = MakeKey();
        X509Ptr cert = MakeCertificate(key.get());
        {
            // Each file sits in its own block, so FileCloser flushes and closes it before
            // SSLServer reads it.
            std::unique_ptr<std::FILE, FileCloser> f(std::fopen(CertFile().c_str(), "wb"));
            if (!f || PEM_write_X509(f.get(), cert.get()) != 1)
                Fail("cannot write " + CertFile());
        }
        {
            std::unique_ptr<std::FILE, FileCloser> f(std::fopen(KeyFile().c_str(), "wb"));
            if (!f || PEM_write_PrivateKey(f.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
                Fail("cannot write " + KeyFile());
        }
        server_ = std::make_unique<httplib::SSLServer>(CertFile().c_str(), KeyFile().c_str());
        if (!server_->is_valid())
            Fail("httplib::SSLServer refused the certificate");
    } catch (...) {
        // If the constructor throws, the destructor never runs, so the folder is removed here. The
        // error_code overload keeps this cleanup from throwing over the original exception, and
        // the bare throw then rethrows that exception.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        throw;
    }
    // Recorded before the reply goes out, so a client that got its answer finds its
    // request in Requests().
    server_->set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        // The record is built before the lock is taken, so the lock covers only the push_back.
        RecordedRequest record{req.method, req.path, req.target, req.headers, req.body};
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(std::move(record));
    });
}

TestHttpsServer::~TestHttpsServer() {
    // The listen thread must be joined before server_ is destroyed, because it still uses server_;
    // the folder goes last.
    Stop();
    server_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void TestHttpsServer::Start() {
    // Starting twice would assign to a joinable std::thread, which terminates the process.
    if (thread_.joinable())
        Fail("already started");
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        Fail("cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Polls once per millisecond for up to 10 seconds. On timeout, Stop() joins the thread before
    // the throw, so the object is left with nothing running.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_->is_running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            Stop();
            Fail("the server did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void TestHttpsServer::Stop() {
    if (!thread_.joinable())
        return;
    // stop() only acts once the accept loop runs (Start() waits for that); a loop that
    // ended on its own is simply joined.
    for (int i = 0; i < 5000 && !server_->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The loop above waits up to 5000 × 1 ms for the server to report running, because stop() has
    // no effect before then.
    server_->stop();
    thread_.join();
}

std::string TestHttpsServer::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }
std::string TestHttpsServer::BaseUrl() const { return "https://" + HostPort(); }
std::string TestHttpsServer::CaFile() const { return CertFile(); }
std::string TestHttpsServer::CertFile() const { return (dir_ / "cert.pem").string(); }
std::string TestHttpsServer::KeyFile() const { return (dir_ / "key.pem").string(); }

std::vector<RecordedRequest> TestHttpsServer::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void TestHttpsServer::ClearRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // The old value is copied into previous_ before anything is changed, since a later setenv can
    // invalidate getenv's pointer.
    if (const char* old = std::getenv(name_.c_str()))
        previous_ = old;
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (previous_)
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

// Port 0 lets the kernel choose a free loopback port, and getsockname reads back which one. The
// socket is closed without listen, so nothing accepts connections on that port.
int UnusedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // errno is saved first, because close() may overwrite it before the throw.
        const int error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(), "bind 127.0.0.1:0");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace testsupport
