/*
 * Fetches one whole reply into memory: a fresh direct session, the address opened with the reload
 * flag, then chunks appended until a zero-byte read, a failed read or the size cap.
 */
#include "pictures/Fetch.h"

#include <array>

#include "pictures/WebAccess.h"

namespace web {

FetchResult FetchReply(const std::string& url) {
    FetchResult result;
    auto session = OpenSession("Quillframe", AccessType::Direct);
    if (!session) {
        result.status = FetchStatus::NoSession;
        return result;
    }
    auto request = session->OpenUrl(url, kFlagReload);
    if (!request) {
        result.status = FetchStatus::NoAddress;
        return result;
    }
    std::array<char, 4096> buffer;
    std::uint32_t bytesRead = 0;
    // A failed read ends the reply quietly: what arrived so far is the reply.
    while (request->Read(buffer.data(), static_cast<std::uint32_t>(buffer.size()), &bytesRead) && bytesRead > 0) {
        // Checked before appending, so the body never exceeds kMaxReplyBytes; a reply of exactly
        // that size still passes.
        if (result.body.size() + bytesRead > kMaxReplyBytes) {
            result.status = FetchStatus::TooLarge;
            result.body.clear();
            result.body.shrink_to_fit();
            return result;
        }
        result.body.append(buffer.data(), bytesRead);
    }
    return result;
}

}  // namespace web
