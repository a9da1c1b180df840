// The fourteen layout numbers: fallbacks at once, then what the picture service says.

#include <nlohmann/json.hpp>

#include "Log.h"
#include "Quillframe.h"
#include "pictures/Fetch.h"
#include "settings/BuiltInSettings.h"

using json = nlohmann::json;

namespace {

struct LayoutParameter {
    const char* key;  // the member's name in the layout document
    std::atomic<float> Quillframe::*member;
    float fallback;
};

// Document order: a bad value stops the reading here, so the order is part of the result.
const LayoutParameter kLayoutParameters[] = {
    {"scoreboardLeft", &Quillframe::scoreboardLeft, 537.0f},
    {"blueBottom", &Quillframe::blueBottom, 67.0f},
    {"orangeTop", &Quillframe::orangeTop, 42.0f},
    {"bannerDistance", &Quillframe::bannerDistance, 57.0f},
    {"imageWidth", &Quillframe::imageWidth, 150.0f},
    {"imageHeight", &Quillframe::imageHeight, 100.0f},
    {"centerX", &Quillframe::centerX, 960.0f},
    {"centerY", &Quillframe::centerY, 540.0f},
    {"scoreboardHeight", &Quillframe::scoreboardHeight, 548.0f},
    {"scoreboardWidth", &Quillframe::scoreboardWidth, 1033.0f},
    {"imbalanceShift", &Quillframe::imbalanceShift, 32.0f},
    {"mutatorSize", &Quillframe::mutatorSize, 478.0f},
    {"skipTickShift", &Quillframe::skipTickShift, 67.0f},
    {"yOffcenterOffset", &Quillframe::yOffcenterOffset, 32.0f},
};

}  // namespace

// layoutThread only. Never looks at stopRequested: unload waits for this one fetch.
void Quillframe::FetchScoreboardOffsets() {
    try {
        const std::string address = "https://" + ServiceHost() + "/offsets";
        for (const LayoutParameter& parameter : kLayoutParameters)
            (this->*parameter.member).store(parameter.fallback, std::memory_order_relaxed);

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
        if (reply.body.empty()) {
            Log("[Quillframe] No data downloaded or invalid JSON. Using fallback values.");
            return;
        }
        Log("[Quillframe] Downloaded scoreboard offsets: {}", reply.body);
        try {
            const json document = json::parse(reply.body);
            // Each key replaces its member as soon as it is read; the first bad one stops.
            for (const LayoutParameter& parameter : kLayoutParameters) {
                std::atomic<float>& member = this->*parameter.member;
                member.store(document.value(parameter.key, member.load(std::memory_order_relaxed)),
                             std::memory_order_relaxed);
            }
        } catch (const std::exception& error) {
            Log("[Quillframe] Error parsing JSON data: {}. Using fallback values.", error.what());
        } catch (...) {
            Log("[Quillframe] Unknown error occurred while parsing JSON data. Using fallback values.");
        }
    } catch (...) {
        // Nothing may leave a thread body; the fallbacks stand.
    }
}
