/*
 * Turns the argument list and two environment variables into a CommandLine. Options are read left
 * to right, and each one takes the next argument as its value, except the three flags. --help
 * returns at once, and anything after it goes unread. After the loop the TLS choice is checked and
 * settled: --plain-http, --cert with --key, or by default an in-memory throwaway certificate whose
 * authority file comes from --ca-file, QUILLFRAME_CA_FILE or a default name. The admin token
 * length is checked next, and the offsets file is loaded last, so its errors show only once
 * everything else is valid.
 */
#include "CommandLine.h"

#include "Offsets.h"

#include <fmt/format.h>

#include <charconv>
#include <map>

namespace quillframe::service {
namespace {

// A short token can be guessed; the API can replace anyone's picture.
constexpr std::size_t minAdminTokenLength = 16;

// Succeeds only if the whole text is one number within the bounds. from_chars stops short on
// trailing text such as "12x", reports out-of-range for values too large for Number, and refuses a
// leading '+' or space.
template <typename Number>
bool ParseNumber(const std::string& text, Number minimum, Number maximum, Number& value)
{
    const char* end = text.data() + text.size();
    const auto [stop, problem] = std::from_chars(text.data(), end, value);
    return problem == std::errc() && stop == end && value >= minimum && value <= maximum;
}

// Splits at the last colon, so an IPv6 host works with or without brackets: "[::1]:8443" gives
// host ::1 and port 8443. A leading colon means an empty host and is refused, and port 0 is
// allowed.
bool ParseListen(const std::string& text, std::string& host, int& port)
{
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return ParseNumber(text.substr(colon + 1), 0, 65535, port);
}

// Names are matched exactly, so "Review" or " open" are refused.
bool ParseUploadMode(const std::string& text, UploadMode& mode)
{
    static const std::map<std::string, UploadMode> modes{
        {"review", UploadMode::Review}, {"open", UploadMode::Open}, {"closed", UploadMode::Closed}};
    const auto found = modes.find(text);
    if (found == modes.end()) return false;
    mode = found->second;
    return true;
}

} // namespace

std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& arguments, const Environment& environment,
    std::string& error)
{
    CommandLine line;
    ServiceConfig& config = line.config;
    // Gathered during the loop and acted on only afterwards, so the TLS rules below see every
    // option whatever order they came in.
    bool plainHttp = false;
    std::string offsetsFile;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        if (option == "--help" || option == "-h") {
            line.showHelp = true;
            return line;
        }
        if (option == "--plain-http") {
            plainHttp = true;
            continue;
        }
        if (option == "--trust-forwarded-for") {
            config.trustForwardedFor = true;
            continue;
        }
        // Every option not handled above needs a value, so an unknown option in last place is
        // reported as needing a value rather than as unknown.
        if (i + 1 >= arguments.size()) {
            error = fmt::format("{} needs a value (see --help)", option);
            return std::nullopt;
        }
        const std::string& value = arguments[++i];
        bool ok = true;
        // Ranges: --max-body from 1024 to 64 MiB, --max-side from 16 to 16384, each upload count
        // from 0 to 1000000, --cache-max-age up to 86400 seconds, and --threads from 1 to 256. A
        // repeated option keeps its last value.
        if (option == "--listen") ok = ParseListen(value, line.host, line.port);
        else if (option == "--store") line.store = value;
        else if (option == "--cert") config.tls.certificateFile = value;
        else if (option == "--key") config.tls.keyFile = value;
        else if (option == "--ca-file") line.caFile = value;
        else if (option == "--offsets") offsetsFile = value;
        else if (option == "--upload-mode") ok = ParseUploadMode(value, config.uploadMode);
        else if (option == "--max-body") ok = ParseNumber<std::size_t>(value, 1024, 64u << 20, config.limits.maxBodyBytes);
        else if (option == "--max-side") ok = ParseNumber(value, 16, 16384, config.limits.maxDeclaredSide);
        else if (option == "--uploads-per-address") ok = ParseNumber(value, 0u, 1000000u, config.uploadsPerAddress.count);
        else if (option == "--uploads-per-id") ok = ParseNumber(value, 0u, 1000000u, config.uploadsPerId.count);
        else if (option == "--cache-max-age") ok = ParseNumber(value, 0, 86400, config.cacheMaxAgeSeconds);
        else if (option == "--threads") ok = ParseNumber<std::size_t>(value, 1, 256, config.workerThreads);
        else {
            error = fmt::format("unknown option {} (see --help)", option);
            return std::nullopt;
        }
        if (!ok) {
            error = fmt::format("{} does not accept \"{}\" (see --help)", option, value);
            return std::nullopt;
        }
    }

    // Either file alone counts as given, so --key without --cert reaches the pairing check below
    // instead of falling back to a throwaway certificate.
    const bool certificateGiven = !config.tls.certificateFile.empty() || !config.tls.keyFile.empty();
    if (plainHttp && (certificateGiven || !line.caFile.empty())) {
        error = "--plain-http takes no certificate options";
        return std::nullopt;
    }
    if (certificateGiven && (config.tls.certificateFile.empty() || config.tls.keyFile.empty())) {
        error = "--cert and --key go together";
        return std::nullopt;
    }
    if (certificateGiven && !line.caFile.empty()) {
        error = "--ca-file is for the throwaway certificate; with --cert the operator's authority applies";
        return std::nullopt;
    }
    // --plain-http can win here only because the checks above already refused it together with any
    // certificate option.
    if (plainHttp) {
        config.tls.kind = TlsSetup::Kind::PlainHttp;
    } else if (certificateGiven) {
        config.tls.kind = TlsSetup::Kind::Files;
    } else {
        config.tls.kind = TlsSetup::Kind::InMemory;
        const char* fromEnvironment = environment("QUILLFRAME_CA_FILE");
        // An explicit --ca-file wins over QUILLFRAME_CA_FILE, and a variable that is set but empty
        // counts as unset.
        if (line.caFile.empty()) line.caFile = fromEnvironment && *fromEnvironment ? fromEnvironment : "quillframe-ca.pem";
    }

    // No option sets the token, only the environment does. A variable that is set but empty
    // passes, because the length check applies only to a non-empty token.
    if (const char* token = environment("QUILLFRAME_ADMIN_TOKEN")) config.adminToken = token;
    // For example, a 15-character token is refused and a 16-character one is accepted.
    if (!config.adminToken.empty() && config.adminToken.size() < minAdminTokenLength) {
        error = fmt::format("QUILLFRAME_ADMIN_TOKEN must be at least {} characters", minAdminTokenLength);
        return std::nullopt;
    }
    if (!offsetsFile.empty()) {
        // The same error string is handed to LoadOffsetsJson, and an empty result ends parsing
        // with whatever it wrote there.
        auto offsets = LoadOffsetsJson(offsetsFile, error);
        if (!offsets) return std::nullopt;
        config.offsetsJson = std::move(*offsets);
    }
    return line;
}

// The defaults named in this text are written out by hand, while the real values live in
// CommandLine and ServiceConfig, so changing one means changing the other.
std::string UsageText()
{
    return R"(usage: quillframe-service [options]

Serves the Quillframe plugin's pictures and scoreboard layout over HTTPS.

  --listen HOST:PORT         where to listen (default 127.0.0.1:8443; port 0 picks one)
  --store LOCATION           sqlite:PATH (default sqlite:quillframe.sqlite3) or a
                             postgresql://... URI shared by several instances
  --cert FILE --key FILE     HTTPS with your certificate chain and key (PEM)
  --ca-file FILE             without --cert: a throwaway certificate is made at start and
                             its authority written here (default $QUILLFRAME_CA_FILE,
                             else ./quillframe-ca.pem); clients trust that file
  --plain-http               plain HTTP, for a TLS proxy in front
  --upload-mode MODE         review (default: an operator approves each upload),
                             open (uploads show at once) or closed
  --max-body BYTES           largest upload form (default 2097152)
  --max-side PIXELS          largest accepted picture side (default 4096)
  --uploads-per-address N    uploads per hour from one address (default 10; 0: no limit)
  --uploads-per-id N         uploads per hour for one account id (default 3; 0: no limit)
  --cache-max-age SECONDS    Cache-Control max-age of pictures and /offsets (default 60)
  --offsets FILE             JSON object overriding layout values served at /offsets
  --trust-forwarded-for      take the client address from X-Forwarded-For (only behind
                             a proxy that sets it)
  --threads N                worker threads (default 8)

Environment:
  QUILLFRAME_ADMIN_TOKEN     enables the /admin API (at least 16 characters)
  QUILLFRAME_CA_FILE         default for --ca-file

SIGTERM or SIGINT: stop accepting, finish the requests in flight, exit.
)";
}

} // namespace quillframe::service
