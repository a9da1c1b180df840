// The operator's API under /admin, for review mode and take-downs. Off unless
// QUILLFRAME_ADMIN_TOKEN is set; every call carries "Authorization: Bearer TOKEN".
//
//   GET    /admin/uploads                  waiting uploads, oldest first
//   GET    /admin/uploads/{id}/picture     the waiting picture itself
//   POST   /admin/uploads/{id}/approve     publish it
//   POST   /admin/uploads/{id}/reject      drop it
//   DELETE /admin/pictures/{id}            take a published picture down

#include "Images.h"
#include "Service.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include <ctime>

namespace quillframe::service {
namespace {

// Each listing asks the store for at most this many waiting uploads, so a larger backlog shows
// only part of itself.
constexpr std::size_t pendingListLimit = 200;

std::string Dump(const nlohmann::json& json)
{
    // Replaces bytes that are not valid UTF-8 instead of throwing, since ids, client addresses and
    // file names come from uploads and may hold any bytes.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json PendingJson(const std::vector<PendingUpload>& uploads)
{
    nlohmann::json list = nlohmann::json::array();
    for (const auto& upload : uploads) {
        list.push_back({{"id", upload.accountId}, {"client", upload.client}, {"fileName", upload.fileName},
            {"receivedAt", upload.receivedAt}, {"bytes", upload.bytes}, {"etag", upload.etag}});
    }
    return {{"pending", list}};
}

// Maps a store status to a reply: 200 with the done word and the id, 404 with the missing text, or
// 503 when the store failed. The picture route passes an empty done word because it calls this
// only for a status other than Ok.
void ReplyOutcome(httplib::Response& response, StoreStatus status, const std::string& accountId, const char* done,
    const char* missing)
{
    switch (status) {
    case StoreStatus::Ok: return ReplyJson(response, 200, Dump({{"status", done}, {"id", accountId}}));
    case StoreStatus::NotFound: return ReplyError(response, 404, missing);
    case StoreStatus::Failed: return ReplyError(response, 503, "the picture store is unavailable");
    }
}

} // namespace

bool PictureService::AdminTokenMatches(const std::string& authorization) const
{
    constexpr std::string_view scheme = "Bearer ";
    // At least one byte must follow "Bearer " (matched case-sensitively), so an empty header or
    // the bare scheme fails before any hashing.
    if (authorization.size() <= scheme.size() || authorization.compare(0, scheme.size(), scheme) != 0) return false;
    // Comparing fixed-size digests in constant time reveals neither the token's bytes nor
    // its length through timing.
    const std::string given = Sha256Hex(authorization.substr(scheme.size()));
    // CRYPTO_memcmp compares a fixed count of bytes, so the lengths are checked first to keep it
    // inside both strings.
    return given.size() == adminTokenDigest.size()
        && CRYPTO_memcmp(given.data(), adminTokenDigest.data(), given.size()) == 0;
}

void PictureService::ServeAdmin(const httplib::Request& request, httplib::Response& response)
{
    // An empty digest means no token was configured, and this check comes first so that no
    // Authorization header is compared while the API is off.
    if (adminTokenDigest.empty()) {
        return ReplyError(response, 403, "the admin API is off; start the service with QUILLFRAME_ADMIN_TOKEN set");
    }
    if (!AdminTokenMatches(request.get_header_value("Authorization"))) {
        response.set_header("WWW-Authenticate", "Bearer realm=\"quillframe-admin\"");
        return ReplyError(response, 401, "send Authorization: Bearer with the admin token");
    }
    // For the target /admin/uploads/abc/approve, SplitTarget gives four segments (admin, uploads,
    // abc, approve), so the upload routes need four segments and the picture route three.
    const auto segments = SplitTarget(request.target);
    const std::string& method = request.method;
    if (segments.size() == 2 && segments[1] == "uploads" && method == "GET") {
        const auto pending = store->ListPending(pendingListLimit);
        if (pending.status != StoreStatus::Ok) return ReplyError(response, 503, "the picture store is unavailable");
        return ReplyJson(response, 200, Dump(PendingJson(pending.value)));
    }
    const bool aboutUpload = segments.size() == 4 && segments[1] == "uploads";
    const bool aboutPicture = segments.size() == 3 && segments[1] == "pictures";
    if (!aboutUpload && !aboutPicture) return ReplyError(response, 404, "no such admin address");
    // The id arrives percent-encoded in the path. A malformed escape, or a decoded id that is
    // empty, too long or holds control bytes, gets 400 before the store sees it.
    const auto accountId = PercentDecode(segments[2]);
    if (!accountId || !IsAcceptableKey(*accountId, maxAccountIdBytes)) return ReplyError(response, 400, "bad id");

    if (aboutUpload && segments[3] == "picture" && method == "GET") {
        StoreResult<Picture> pending = store->FindPending(*accountId);
        if (pending.status != StoreStatus::Ok) {
            return ReplyOutcome(response, pending.status, *accountId, "", "no upload waits for this id");
        }
        // The picture is not approved yet, so no cache should keep a copy that could outlive a
        // rejection.
        response.set_header("Cache-Control", "no-store");
        return response.set_content(std::move(pending.value.png), "image/png");
    }
    // Seconds since the epoch, passed to Approve as the publish time.
    const std::int64_t now = std::time(nullptr);
    if (aboutUpload && segments[3] == "approve" && method == "POST") {
        return ReplyOutcome(response, store->Approve(*accountId, now), *accountId, "published", "no upload waits for this id");
    }
    if (aboutUpload && segments[3] == "reject" && method == "POST") {
        return ReplyOutcome(response, store->Reject(*accountId), *accountId, "rejected", "no upload waits for this id");
    }
    if (aboutPicture && method == "DELETE") {
        return ReplyOutcome(response, store->Unpublish(*accountId), *accountId, "removed", "no picture is published for this id");
    }
    // A known shape with the wrong method or action word also ends here, as a 404 rather than a
    // 405.
    ReplyError(response, 404, "no such admin address");
}

} // namespace quillframe::service
