// POST /upload: the one place where strangers send us bytes. Cheap refusals come first
// (mode, rate per address, declared size, form framing), then the form is read with
// limits, then the picture is checked, decoded and re-encoded.

#include "Images.h"
#include "Log.h"
#include "Service.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>

namespace quillframe::service {
namespace {

// What the multipart parse gathered. The has flags tell a missing part from one that arrived
// empty, which the strings alone cannot show.
struct UploadForm {
    std::string picture;
    std::string fileName;
    std::string accountId;
    bool hasPicture = false;
    bool hasId = false;
};

// Collects the "pfp" file part and the "id" field as cpp-httplib's multipart parser hands
// them over, and stops the parse as soon as the form breaks a limit.
class FormCollector {
public:
    // Holds references to both the limits and the form, so both must outlive the collector; in
    // ReceiveUpload they are locals of the same call.
    FormCollector(const UploadLimits& formLimits, UploadForm& into) : limits(formLimits), form(into) {}

    // Called at each part header. Every part, named or not, counts against maxParts. A second pfp
    // or id is refused, so a later part can neither replace nor extend the first. Parts with other
    // names are accepted, but Append drops their bytes. Returning false ends the parse.
    bool BeginPart(const httplib::MultipartFormData& part)
    {
        // Pre-increment counts this part: with maxParts 3, the fourth part makes parts 4 and is
        // refused.
        if (++parts > limits.maxParts) return Refuse(fmt::format("the form has more than {} parts", limits.maxParts));
        // Reset first, so that bytes of an unrecognised part never land in the target of the part
        // before it.
        current = Target::Ignored;
        if (part.name == "pfp") {
            if (form.hasPicture) return Refuse("the form has more than one \"pfp\" part");
            form.hasPicture = true;
            form.fileName = part.filename;
            current = Target::Picture;
        } else if (part.name == "id") {
            if (form.hasId) return Refuse("the form has more than one \"id\" field");
            form.hasId = true;
            current = Target::Id;
        }
        return true;
    }

    // Receives the current part's content in chunks, possibly over several calls. Only the id is
    // capped here, counting what already arrived plus the new chunk: with a cap of 64, a 60-byte
    // id followed by a 10-byte chunk is refused before appending.
    bool Append(const char* data, std::size_t length)
    {
        switch (current) {
        case Target::Picture: form.picture.append(data, length); break;
        case Target::Id:
            if (form.accountId.size() + length > maxAccountIdBytes) {
                return Refuse(fmt::format("the id is longer than {} bytes", maxAccountIdBytes));
            }
            form.accountId.append(data, length);
            break;
        case Target::Ignored: break;
        }
        return true;
    }

    // Empty unless a limit was broken; ReceiveUpload uses that to tell a form the collector
    // refused from one the parser itself rejected.
    const std::string& Problem() const { return problem; }

private:
    enum class Target { Ignored, Picture, Id };

    // Stores the reason and returns false, so callers can refuse in a single return statement.
    bool Refuse(std::string reason)
    {
        problem = std::move(reason);
        return false;
    }

    const UploadLimits& limits;
    UploadForm& form;
    std::size_t parts = 0;
    Target current = Target::Ignored;
    std::string problem;
};

// The reviewer sees the file name; keep it short and printable.
std::string CleanFileName(const std::string& given)
{
    // Drops any directory part first, then C0 control bytes and DEL; bytes from 0x80 up are kept.
    // The cut counts bytes, so a 300-byte name keeps its first 255.
    std::string name = BaseName(given);
    name.erase(std::remove_if(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    }), name.end());
    return name.substr(0, 255);
}

// Only called with a real problem. The wrong format gives 415, too large gives 413, and an
// undecodable picture falls through to 400, as None would.
int StatusFor(PictureProblem problem)
{
    switch (problem) {
    case PictureProblem::NotPngOrJpeg: return 415;
    case PictureProblem::TooLarge: return 413;
    case PictureProblem::Undecodable:
    case PictureProblem::None: break;
    }
    return 400;
}

void ReplyTooMany(httplib::Response& response, std::chrono::seconds wait, const char* what)
{
    // The limiter's wait goes out in whole seconds in both places, so a 30-second wait gives
    // "Retry-After: 30" and "too many uploads from this address; try again in 30 s".
    response.set_header("Retry-After", std::to_string(wait.count()));
    ReplyError(response, 429, fmt::format("too many uploads {}; try again in {} s", what, wait.count()));
}

std::string Dump(const nlohmann::json& json)
{
    // Compact output (indent -1); invalid UTF-8 in a value such as the id is replaced instead of
    // making dump throw.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

void PictureService::ReceiveUpload(
    const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& read)
{
    const UploadLimits& limits = config.limits;
    if (config.uploadMode == UploadMode::Closed) return ReplyError(response, 403, "uploads are closed on this service");
    const std::string client = ClientAddress(request, config.trustForwardedFor);
    // The per-address limit is consulted before anything about the request itself; the per-id
    // limit has to wait until the form is parsed.
    if (const auto wait = uploadsPerAddress.TryTake(client)) return ReplyTooMany(response, *wait, "from this address");
    if (!request.has_header("Content-Length") && request.get_header_value("Transfer-Encoding") != "chunked") {
        return ReplyError(response, 411, "send the form with a Content-Length");
    }
    if (request.get_header_value<std::uint64_t>("Content-Length") > limits.maxBodyBytes) {
        return ReplyError(response, 413, fmt::format("the form is larger than {} bytes", limits.maxBodyBytes));
    }
    if (!request.is_multipart_form_data()) {
        return ReplyError(response, 415, "send a multipart/form-data form with a \"pfp\" file and an \"id\" field");
    }
    // The boundary is checked before reading, so a missing, overlong or badly formed one is
    // refused without parsing the body.
    if (!MultipartBoundary(request.get_header_value("Content-Type"), limits.maxBoundaryLength)) {
        return ReplyError(response, 400,
            fmt::format("the form's boundary is missing, longer than {} characters or not made of RFC 2046 characters",
                limits.maxBoundaryLength));
    }

    UploadForm form;
    FormCollector collector(limits, form);
    // read drives the multipart parse, calling BeginPart at each part header and Append for each
    // content chunk; if either returns false, the read stops early and complete is false.
    const bool complete = read([&](const httplib::MultipartFormData& part) { return collector.BeginPart(part); },
        [&](const char* data, std::size_t length) { return collector.Append(data, length); });
    if (!complete) {
        // A 413 already set on the response is taken to mean the body outgrew the size limit
        // during the read, so that status is kept with the size message. Any other failure becomes
        // a 400 with the collector's reason, or a generic one when the parser gave up by itself.
        if (response.status == 413) {
            return ReplyError(response, 413, fmt::format("the form is larger than {} bytes", limits.maxBodyBytes));
        }
        return ReplyError(response, 400, collector.Problem().empty() ? "the multipart form is malformed" : collector.Problem());
    }
    if (!form.hasPicture) return ReplyError(response, 400, "the form has no \"pfp\" file part");
    if (!form.hasId) return ReplyError(response, 400, "the form has no \"id\" field");
    // The id's content is checked only now that it is complete; Append capped only its length.
    if (!IsAcceptableKey(form.accountId, maxAccountIdBytes)) {
        return ReplyError(response, 400, fmt::format("the id must be 1 to {} bytes without control characters", maxAccountIdBytes));
    }
    // Coming after validation, this passes only a well-formed id to the per-id limiter.
    if (const auto wait = uploadsPerId.TryTake(form.accountId)) return ReplyTooMany(response, *wait, "for this id");

    // Only normalized.png is stored, never form.picture as uploaded; the reply reports its size as
    // pictureSide by pictureSide, for example "256x256" for a side of 256.
    NormalizedPicture normalized = NormalizePicture(form.picture, limits.maxDeclaredSide, config.pictureSide);
    if (normalized.problem != PictureProblem::None) return ReplyError(response, StatusFor(normalized.problem), normalized.detail);

    std::string etag = ContentEtag(normalized.png);
    const Picture picture{std::move(normalized.png), std::move(etag)};
    // One timestamp serves as both receivedAt and the publish time.
    const std::int64_t now = std::time(nullptr);
    const bool review = config.uploadMode == UploadMode::Review;
    // In review mode the upload waits for an operator, together with its client address and
    // cleaned file name; otherwise it replaces the account's published picture at once.
    const StoreStatus saved = review
        ? store->SavePending({form.accountId, client, CleanFileName(form.fileName), now, 0, picture.etag}, picture)
        : store->Publish(form.accountId, picture, now);
    // Any store result other than Ok becomes a 503 telling the client to retry; the store has
    // already logged the failure.
    if (saved != StoreStatus::Ok) return ReplyError(response, 503, "the picture store is unavailable; try again later");

    nlohmann::json reply{
        {"status", review ? "pending" : "published"},
        {"id", form.accountId},
        {"bytes", picture.png.size()},
        {"size", fmt::format("{}x{}", config.pictureSide, config.pictureSide)},
        {"etag", picture.etag},
        {"message", review ? "received; the picture is shown once an operator approves it"
                           : "the picture is shown from the next match on"},
    };
    // 202 when the picture still awaits review, 201 when it was published at once.
    ReplyJson(response, review ? 202 : 201, Dump(reply));
}

} // namespace quillframe::service
