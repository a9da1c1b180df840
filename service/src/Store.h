#pragma once
// Where uploaded pictures live. Pictures are kept per account id, whatever the platform:
// the upload form names the account id only, and the GET that reads it names a platform.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quillframe::service {

struct Picture {
    std::string png;
    std::string etag; // quoted, ready for the ETag header
};

struct PendingUpload {
    std::string accountId;
    std::string client;   // address it came from, for the reviewer
    std::string fileName; // base name the uploader gave
    std::int64_t receivedAt = 0; // Unix seconds
    std::int64_t bytes = 0;      // size of the re-encoded picture
    std::string etag;
};

enum class StoreStatus { Ok, NotFound, Failed };

template <typename T>
struct StoreResult {
    StoreStatus status = StoreStatus::Failed;
    T value{};
};

// Every operation may be called from any thread at once: implementations serialise what
// they must. Failures are logged once by the store and returned as Failed.
class PictureStore {
public:
    virtual ~PictureStore() = default;

    virtual StoreResult<Picture> FindPublished(const std::string& accountId) = 0;
    virtual StoreResult<Picture> FindPending(const std::string& accountId) = 0;
    // Both replace what the account had in that state before.
    virtual StoreStatus Publish(const std::string& accountId, const Picture& picture, std::int64_t now) = 0;
    virtual StoreStatus SavePending(const PendingUpload& upload, const Picture& picture) = 0;
    // Oldest first.
    virtual StoreResult<std::vector<PendingUpload>> ListPending(std::size_t limit) = 0;
    // Moves the waiting picture to published in one step; NotFound when none waits.
    virtual StoreStatus Approve(const std::string& accountId, std::int64_t now) = 0;
    virtual StoreStatus Reject(const std::string& accountId) = 0;
    virtual StoreStatus Unpublish(const std::string& accountId) = 0;
};

// "sqlite:PATH" or a PostgreSQL connection URI ("postgresql://..." or "postgres://...").
// Null with a reason in error when the store cannot be opened or prepared.
std::unique_ptr<PictureStore> OpenStore(const std::string& location, std::string& error);

} // namespace quillframe::service
