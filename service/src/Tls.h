#pragma once
// Certificates for HTTPS: from files, or a throwaway pair made at start for local use.

#include <optional>
#include <string>
#include <vector>

namespace quillframe::service {

struct TlsMaterial {
    std::string certificatePem; // the server's certificate
    std::string privateKeyPem;
    std::string caPem; // what a client must trust; empty when the files came from an operator
};

// A fresh certificate authority (valid 30 days, never written with its key) and a server
// certificate it signed for the given names plus localhost, 127.0.0.1 and ::1. Clients
// trust the authority through QUILLFRAME_CA_FILE.
std::optional<TlsMaterial> MakeThrowawayCertificate(const std::vector<std::string>& hostNames, std::string& error);

// Writes to a temporary file beside path and renames it, so a reader never sees half.
bool WriteFileAtomically(const std::string& path, const std::string& content, std::string& error);

} // namespace quillframe::service
