/*
 * Builds a two-level certificate chain in memory for local HTTPS: a self-signed P-256 authority
 * and a P-256 server certificate signed by it, both returned as PEM text. Separately, it writes a
 * file so that a reader never sees a partial one. MakeKey and MakeCertificate make the bare
 * pieces. MakeThrowawayCertificate then sets the issuers, adds extensions through AddExtension
 * (the server's alternative names come from SubjectAltNames), signs both certificates with the
 * authority's key, and turns each piece into text with ToPem. Every OpenSSL object is held by a
 * unique_ptr with OpenSslFree, so each early return frees whatever was made so far.
 */
#include "Tls.h"

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace quillframe::service {
namespace {

// One deleter type covers all three OpenSSL handles: overload resolution picks the matching free
// function, so Key, Certificate and Bio below share it.
struct OpenSslFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(X509* certificate) const { X509_free(certificate); }
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, OpenSslFree>;
using Certificate = std::unique_ptr<X509, OpenSslFree>;
using Bio = std::unique_ptr<BIO, OpenSslFree>;

// Thirty days, 30 × 24 × 3600 = 2,592,000 seconds, added to the current time for notAfter.
constexpr long validSeconds = 30L * 24 * 3600;

// ERR_get_error pops only the oldest queued error, and the message stays "unknown error" when the
// queue is empty; the result reads like "cannot make a key: <OpenSSL text>".
std::string OpenSslError(const char* what)
{
    char message[256] = "unknown error";
    if (const unsigned long code = ERR_get_error()) ERR_error_string_n(code, message, sizeof message);
    return fmt::format("{}: {}", what, message);
}

// A fresh key on the NIST P-256 curve; EVP_EC_gen returns null on failure, which
// MakeThrowawayCertificate checks before use.
Key MakeKey()
{
    return Key(EVP_EC_gen("P-256"));
}

// Builds one extension from its OpenSSL config-string form and appends it at the end (-1). The
// context carries the issuer so that a value like "keyid:always" can read the issuer's subject key
// identifier, which is why the authority gets that extension before the server's authority key
// identifier is added. X509_add_ext stores its own copy, so the built extension is freed either
// way.
bool AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX context;
    // No config database is attached, so each value must be a self-contained string rather than a
    // reference to a config section.
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (!extension) return false;
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// Fills only what both certificates share; issuer, extensions and signature are left to the
// caller. Version value 2 is X.509 v3 (the field counts from zero), which extensions require.
Certificate MakeCertificate(EVP_PKEY* key, const std::string& commonName)
{
    Certificate certificate(X509_new());
    if (!certificate) return nullptr;
    X509_set_version(certificate.get(), 2);
    // A 128-bit random serial; clearing the top bit of the first, most significant byte keeps the
    // number below 2^127, so its DER encoding is never read as negative.
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7f; // serials are positive
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
    BN_free(number);
    // Backdated one hour so that a client whose clock runs a little behind still accepts a
    // certificate made just now.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), validSeconds);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    // Length -1 makes OpenSSL take the string's own length; loc -1 appends the entry and set 0
    // starts a new RDN.
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Quillframe"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    return certificate;
}

std::string SubjectAltNames(const std::vector<std::string>& hostNames)
{
    std::string names = "DNS:localhost,IP:127.0.0.1,IP:::1";
    for (const auto& host : hostNames) {
        if (host.empty() || host == "localhost" || host == "127.0.0.1" || host == "::1") continue;
        // Sixteen bytes hold an IPv6 address; the parsed value serves only to classify the host.
        unsigned char address[16];
        const bool isAddress = inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
        names += fmt::format(",{}:{}", isAddress ? "IP" : "DNS", host);
    }
    return names;
}

// Runs a PEM writer against a memory BIO and copies out what it wrote. The result is empty when
// the BIO cannot be made or the writer does not return 1, and callers treat empty as failure. The
// copy must be taken before the BIO is freed, because data points into the BIO's buffer.
template <typename Write>
std::string ToPem(Write write)
{
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1) return {};
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

} // namespace

std::optional<TlsMaterial> MakeThrowawayCertificate(const std::vector<std::string>& hostNames, std::string& error)
{
    const Key authorityKey = MakeKey();
    const Key serverKey = MakeKey();
    if (!authorityKey || !serverKey) {
        error = OpenSslError("cannot make a key");
        return std::nullopt;
    }
    Certificate authority = MakeCertificate(authorityKey.get(), "Quillframe throwaway local authority");
    // The common name is the first host, or localhost when none is given; host matching relies on
    // the alternative names added below.
    Certificate server = MakeCertificate(serverKey.get(), hostNames.empty() ? "localhost" : hostNames.front());
    if (!authority || !server) {
        error = OpenSslError("cannot make a certificate");
        return std::nullopt;
    }
    // The authority is self-issued, and the server names the authority's subject as its issuer,
    // which is what links the two into a chain.
    X509_set_issuer_name(authority.get(), X509_get_subject_name(authority.get()));
    X509_set_issuer_name(server.get(), X509_get_subject_name(authority.get()));
    const bool extended =
        AddExtension(authority.get(), authority.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0")
        && AddExtension(authority.get(), authority.get(), NID_key_usage, "critical,keyCertSign,cRLSign")
        && AddExtension(authority.get(), authority.get(), NID_subject_key_identifier, "hash")
        && AddExtension(server.get(), authority.get(), NID_basic_constraints, "critical,CA:FALSE")
        && AddExtension(server.get(), authority.get(), NID_key_usage, "critical,digitalSignature")
        && AddExtension(server.get(), authority.get(), NID_ext_key_usage, "serverAuth")
        && AddExtension(server.get(), authority.get(), NID_authority_key_identifier, "keyid:always")
        && AddExtension(server.get(), authority.get(), NID_subject_alt_name, SubjectAltNames(hostNames));
    // The authority's key signs both certificates, the authority's own included; the server key
    // appears only as the embedded public key. Signing comes after every extension because the
    // signature covers them.
    if (!extended || X509_sign(authority.get(), authorityKey.get(), EVP_sha256()) == 0
        || X509_sign(server.get(), authorityKey.get(), EVP_sha256()) == 0) {
        error = OpenSslError("cannot sign the throwaway certificate");
        return std::nullopt;
    }
    TlsMaterial material;
    // Only the server certificate and key, plus the authority's certificate as caPem, leave this
    // function; authorityKey is freed on return and never written.
    material.certificatePem = ToPem([&](BIO* bio) { return PEM_write_bio_X509(bio, server.get()); });
    material.privateKeyPem = ToPem([&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    material.caPem = ToPem([&](BIO* bio) { return PEM_write_bio_X509(bio, authority.get()); });
    if (material.certificatePem.empty() || material.privateKeyPem.empty() || material.caPem.empty()) {
        error = OpenSslError("cannot write the throwaway certificate");
        return std::nullopt;
    }
    return material;
}

// The temporary name carries the process id (for example ca.pem.4211.tmp), so two processes
// writing the same path use different temporaries. It sits beside path because rename replaces the
// target in one step only within one file system. On any failure the temporary is removed and
// error names path.
bool WriteFileAtomically(const std::string& path, const std::string& content, std::string& error)
{
    const std::string temporary = fmt::format("{}.{}.tmp", path, getpid());
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    const bool written = file && std::fwrite(content.data(), 1, content.size(), file) == content.size();
    // fclose runs even when the write failed, so the handle is always released; its result is
    // checked because buffered bytes are flushed only then.
    const bool closed = file && std::fclose(file) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = fmt::format("cannot write {}", path);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace quillframe::service
