#pragma once
// Settings that ship with the build. The environment can point a build at another
// picture service without rebuilding; tests and the host simulator rely on that.

#include <string>

// Host name, or host:port, of the picture service. QUILLFRAME_SERVICE_HOST overrides the
// built-in value. Any thread.
std::string ServiceHost();

// The port an upload connects to: the one given in ServiceHost, else 443.
struct ServiceEndpoint {
    std::string host;
    unsigned short port = 443;
};
ServiceEndpoint ServiceHostEndpoint();

// Extra PEM file of trusted certificates (QUILLFRAME_CA_FILE) for the non-Windows web
// backend; empty when unset. Any thread.
std::string ExtraCaFile();

// Where the Donate button points.
std::string DonateAddress();
