#pragma once

#include "Store.h"

#include <condition_variable>
#include <mutex>
#include <vector>

struct pg_conn;

namespace quillframe::service {

class PostgresResult;

// Several service instances share one PostgreSQL database. A libpq connection serves one
// thread at a time, so each operation borrows one from a small pool (poolMutex) and
// gives it back; a connection that broke is reset once and the operation tried again.
class PostgresStore final : public PictureStore {
public:
    static std::unique_ptr<PostgresStore> Open(const std::string& connectionUri, std::size_t poolSize, std::string& error);
    ~PostgresStore() override;

    StoreResult<Picture> FindPublished(const std::string& accountId) override;
    StoreResult<Picture> FindPending(const std::string& accountId) override;
    StoreStatus Publish(const std::string& accountId, const Picture& picture, std::int64_t now) override;
    StoreStatus SavePending(const PendingUpload& upload, const Picture& picture) override;
    StoreResult<std::vector<PendingUpload>> ListPending(std::size_t limit) override;
    StoreStatus Approve(const std::string& accountId, std::int64_t now) override;
    StoreStatus Reject(const std::string& accountId) override;
    StoreStatus Unpublish(const std::string& accountId) override;

    struct Parameter {
        std::string value;
        bool binary = false; // bytea sent as raw bytes; everything else as text
    };

private:
    explicit PostgresStore(std::vector<pg_conn*> connections);
    pg_conn* Borrow();
    void Return(pg_conn* connection);
    // Binary results: text columns arrive as their bytes, bigint as 8 big-endian bytes.
    PostgresResult Run(const char* sql, const std::vector<Parameter>& parameters);
    StoreResult<Picture> FindPicture(const char* sql, const std::string& accountId);
    StoreStatus ChangeRows(const char* sql, const std::vector<Parameter>& parameters);

    std::mutex poolMutex;
    std::condition_variable connectionReturned; // waited on with poolMutex
    std::vector<pg_conn*> idle;                 // guarded by poolMutex
    std::vector<pg_conn*> all;                  // fixed after construction; closed by the destructor
};

} // namespace quillframe::service
