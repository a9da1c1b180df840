// The fourteen layout numbers: fallbacks at once, then what the picture service says.

#include "Log.h"
#include "Quillframe.h"
#include "overlay/LayoutDocument.h"
#include "pictures/Fetch.h"
#include "settings/BuiltInSettings.h"

namespace {

// Pairs a pointer to one atomic member of Quillframe with the value used when the service gives
// none for it; FetchScoreboardOffsets writes through the pointer.
struct LayoutParameter {
    std::atomic<float> Quillframe::*member;
    float fallback;
};

// Indexed like overlay::kLayoutKeys.
const LayoutParameter kLayoutParameters[overlay::kLayoutValueCount] = {
    {&Quillframe::scoreboardLeft, 537.0f},   {&Quillframe::blueBottom, 67.0f},
    {&Quillframe::orangeTop, 42.0f},         {&Quillframe::bannerDistance, 57.0f},
    {&Quillframe::imageWidth, 150.0f},       {&Quillframe::imageHeight, 100.0f},
    {&Quillframe::centerX, 960.0f},          {&Quillframe::centerY, 540.0f},
    {&Quillframe::scoreboardHeight, 548.0f}, {&Quillframe::scoreboardWidth, 1033.0f},
    {&Quillframe::imbalanceShift, 32.0f},    {&Quillframe::mutatorSize, 478.0f},
    {&Quillframe::skipTickShift, 67.0f},     {&Quillframe::yOffcenterOffset, 32.0f},
};

}  // namespace

// layoutThread only. Never looks at stopRequested: unload waits for this one fetch.
void Quillframe::FetchScoreboardOffsets() {
    try {
        const std::string address = "https://" + ServiceHost() + "/offsets";
        // Fallbacks are stored first, so every early return below leaves a complete set, even when
        // an earlier fetch had stored service values. The stores are relaxed: the drawable loads
        // each number on its own and may see old and new values mixed for one frame.
        for (const LayoutParameter& parameter : kLayoutParameters)
            (this->*parameter.member).store(parameter.fallback, std::memory_order_relaxed);

        // Each failure status is logged and returns with the fallbacks in place; only Ok goes on
        // to the body.
        const web::FetchResult reply = web::FetchReply(address);
        switch (reply.status) {
        case web::FetchStatus::NoSession:
            Log("[Quillframe] Failed to open internet connection. Using fallback values.");
            return;
        case web::FetchStatus::NoAddress:
            Log("[Quillframe] Failed to open URL: {}. Using fallback values.", address);
            return;
        case web::FetchStatus::TooLarge:
            Log("[Quillframe] Reply from {} is larger than {} bytes. Using fallback values.", address,
                web::kMaxReplyBytes);
            return;
        case web::FetchStatus::Ok:
            break;
        }
        // An Ok reply with an empty body counts as a failure.
        if (reply.body.empty()) {
            Log("[Quillframe] No data downloaded or invalid JSON. Using fallback values.");
            return;
        }
        Log("[Quillframe] Downloaded scoreboard offsets: {}", reply.body);
        // The local array starts from the fallbacks too, so a key the document lacks gets its
        // fallback.
        overlay::LayoutNumbers values;
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = kLayoutParameters[i].fallback;
        // Both catches only log; the storing loop below still runs with whatever was read.
        try {
            overlay::ReadLayoutDocument(reply.body, values);
        } catch (const std::exception& error) {
            Log("[Quillframe] Error parsing JSON data: {}. Using fallback values.", error.what());
        } catch (...) {
            Log("[Quillframe] Unknown error occurred while parsing JSON data. Using fallback values.");
        }
        // What was read before a bad value stays, as the document order promises.
        for (std::size_t i = 0; i < values.size(); ++i)
            (this->*kLayoutParameters[i].member).store(values[i], std::memory_order_relaxed);
    } catch (...) {
        // Nothing may leave a thread body; the fallbacks stand.
    }
}
