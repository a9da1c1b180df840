#pragma once

#include "Store.h"

#include <mutex>

struct sqlite3;

namespace quillframe::service {

// One database file in WAL mode, so that a backup or the sqlite3 shell can read while the
// service writes. One connection: every operation takes connectionMutex.
class SqliteStore final : public PictureStore {
public:
    static std::unique_ptr<SqliteStore> Open(const std::string& path, std::string& error);
    ~SqliteStore() override;

    StoreResult<Picture> FindPublished(const std::string& accountId) override;
    StoreResult<Picture> FindPending(const std::string& accountId) override;
    StoreStatus Publish(const std::string& accountId, const Picture& picture, std::int64_t now) override;
    StoreStatus SavePending(const PendingUpload& upload, const Picture& picture) override;
    StoreResult<std::vector<PendingUpload>> ListPending(std::size_t limit) override;
    StoreStatus Approve(const std::string& accountId, std::int64_t now) override;
    StoreStatus Reject(const std::string& accountId) override;
    StoreStatus Unpublish(const std::string& accountId) override;

private:
    explicit SqliteStore(sqlite3* opened);
    StoreResult<Picture> FindPicture(const char* sql, const std::string& accountId);
    StoreStatus DeleteRow(const char* sql, const std::string& accountId);

    std::mutex connectionMutex;
    sqlite3* database; // guarded by connectionMutex
};

} // namespace quillframe::service
