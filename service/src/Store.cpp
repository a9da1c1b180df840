#include "Store.h"

#include "PostgresStore.h"
#include "SqliteStore.h"

namespace quillframe::service {
namespace {

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// Enough for the worker threads to rarely wait on each other, few enough for a shared server.
constexpr std::size_t postgresPoolSize = 4;

} // namespace

std::unique_ptr<PictureStore> OpenStore(const std::string& location, std::string& error)
{
    if (StartsWith(location, "sqlite:")) return SqliteStore::Open(location.substr(7), error);
    if (StartsWith(location, "postgresql://") || StartsWith(location, "postgres://")) {
        return PostgresStore::Open(location, postgresPoolSize, error);
    }
    error = "--store takes sqlite:PATH or a postgresql://... connection URI";
    return nullptr;
}

} // namespace quillframe::service
