// The read side: /offsets and the picture addresses. Everything here may be cached by a
// CDN for cacheMaxAgeSeconds and revalidated with If-None-Match.

#include "IdenticonCache.h"
#include "Images.h"
#include "Log.h"
#include "Service.h"

#include <httplib.h>

namespace quillframe::service {

void PictureService::SendCacheable(const httplib::Request& request, httplib::Response& response, std::string body,
    const std::string& etag, const char* contentType) const
{
    response.set_header("ETag", etag);
    response.set_header("Cache-Control", fmt::format("public, max-age={}", config.cacheMaxAgeSeconds));
    if (IfNoneMatchHits(request.get_header_value("If-None-Match"), etag)) {
        // cpp-httplib would say "Content-Length: 0", which a 304 may not carry unless the
        // full reply is empty: give the length of what the 200 would have carried.
        response.status = 304;
        response.set_header("Content-Length", std::to_string(body.size()));
        return;
    }
    response.status = 200;
    response.set_content(std::move(body), contentType);
}

void PictureService::ServeOffsets(const httplib::Request& request, httplib::Response& response) const
{
    SendCacheable(request, response, offsetsJson, offsetsEtag, "application/json");
}

void PictureService::ServePicture(const httplib::Request& request, httplib::Response& response)
{
    // /platform/{platform}/id/{id}/info/{show|hide}, read from the raw target so that an id
    // holding an encoded '/' stays one segment.
    const auto segments = SplitTarget(request.target);
    if (segments.size() != 6 || segments[0] != "platform" || segments[2] != "id" || segments[4] != "info"
        || (segments[5] != "show" && segments[5] != "hide")) {
        return ReplyError(response, 404, "no such address; pictures are at /platform/{platform}/id/{id}/info/{show|hide}");
    }
    const auto platform = PercentDecode(segments[1]);
    const auto accountId = PercentDecode(segments[3]);
    if (!platform || !IsAcceptableKey(*platform, maxPlatformBytes)) {
        return ReplyError(response, 400, fmt::format("the platform must be 1 to {} bytes, percent-encoded, without control characters", maxPlatformBytes));
    }
    if (!accountId || !IsAcceptableKey(*accountId, maxAccountIdBytes)) {
        return ReplyError(response, 400, fmt::format("the id must be 1 to {} bytes, percent-encoded, without control characters", maxAccountIdBytes));
    }
    if (segments[5] == "hide") {
        return SendCacheable(request, response, placeholderPng, placeholderEtag, "image/png");
    }
    StoreResult<Picture> stored = store->FindPublished(*accountId);
    switch (stored.status) {
    case StoreStatus::Ok:
        return SendCacheable(request, response, std::move(stored.value.png), stored.value.etag, "image/png");
    case StoreStatus::NotFound: {
        // Drawing and encoding costs far more than the reply itself, and a 304 needs the
        // length too: keep the bytes of recently served identicons.
        EncodedIdenticon identicon = SharedIdenticonCache().Get(*platform, *accountId, config.pictureSide);
        return SendCacheable(request, response, std::move(identicon.png), identicon.etag, "image/png");
    }
    case StoreStatus::Failed:
        break;
    }
    // Not the identicon: a CDN would keep it for max-age even after the store is back.
    response.set_header("Retry-After", "5");
    ReplyError(response, 503, "the picture store is unavailable");
}

} // namespace quillframe::service
