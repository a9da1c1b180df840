/*
 * Reads the service host and the extra certificate file from the environment on each call, falling
 * back to build-time defaults. ServiceHostEndpoint splits the host text into a host and a port.
 */
#include "settings/BuiltInSettings.h"

#include <cstdlib>

#ifndef QUILLFRAME_DEFAULT_SERVICE_HOST
#define QUILLFRAME_DEFAULT_SERVICE_HOST "127.0.0.1:8443"
#endif
#ifndef QUILLFRAME_DEFAULT_DONATE_ADDRESS
#define QUILLFRAME_DEFAULT_DONATE_ADDRESS "https://quillframe.example/donate"
#endif

namespace {

std::string EnvironmentOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so it cannot clear a default.
    return value != nullptr && *value != '\0' ? value : fallback;
}

}  // namespace

std::string ServiceHost() { return EnvironmentOr("QUILLFRAME_SERVICE_HOST", QUILLFRAME_DEFAULT_SERVICE_HOST); }

ServiceEndpoint ServiceHostEndpoint() {
    const std::string hostText = ServiceHost();
    // "name:port" or "[v6]:port"; a bare IPv6 literal has colons but no port.
    const std::size_t colon = hostText.rfind(':');
    const bool bracketed = !hostText.empty() && hostText.front() == '[';
    const bool hasPort = colon != std::string::npos &&
                         (bracketed ? colon > 0 && hostText[colon - 1] == ']' : hostText.find(':') == colon);
    if (!hasPort)
        return {hostText, 443};
    const std::string portText = hostText.substr(colon + 1);
    char* end = nullptr;
    const unsigned long port = std::strtoul(portText.c_str(), &end, 10);
    // A port that is empty, non-numeric, zero or out of range leaves the whole text as the host,
    // on port 443.
    if (portText.empty() || *end != '\0' || port == 0 || port > 65535)
        return {hostText, 443};
    return {hostText.substr(0, colon), static_cast<unsigned short>(port)};
}

std::string ExtraCaFile() { return EnvironmentOr("QUILLFRAME_CA_FILE", ""); }

std::string DonateAddress() { return QUILLFRAME_DEFAULT_DONATE_ADDRESS; }
