// Pictures on demand: the overlay's lookup queues a player, the worker downloads the
// picture into the cache folder, and a load step on the game thread stores the image.

#include <chrono>
#include <fstream>

#include "Log.h"
#include "Quillframe.h"
#include "pictures/Fetch.h"
#include "pictures/PictureAddress.h"

namespace {

std::int64_t NowInUnixSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Game thread. Takes cacheMutex, releases it, then takes workMutex: never both at once.
// Runs for every row of every frame, so the record is copied only when it is queued.
std::shared_ptr<ImageWrapper> Quillframe::GetPlayerImage(const Pri& record) {
    {
        std::lock_guard<std::mutex> lock(cacheMutex);
        const auto stored = imageStore.find(record.idString);
        if (stored != imageStore.end())
            return stored->second;
    }
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(workMutex);
        if (pendingDownloads.find(record) == pendingDownloads.end()) {
            pendingDownloads.insert(record);
            downloadQueue.push_back(record);
            queued = true;
        }
    }
    if (queued)
        workSignal.notify_one();
    return nullptr;
}

// workerThread. Holds workMutex only to take work; downloads run unlocked. Ends once a
// stop was asked and the queue is empty, so unload waits for every queued download.
void Quillframe::DownloadWorker() {
    for (;;) {
        Pri record;
        {
            std::unique_lock<std::mutex> lock(workMutex);
            workSignal.wait(lock, [this] { return stopRequested || !downloadQueue.empty(); });
            if (downloadQueue.empty())
                return;
            record = std::move(downloadQueue.front());
            downloadQueue.pop_front();
        }
        if (record.name.empty())
            continue;  // stays pending until the cache is cleared, so it is not queued again
        bool handedOver = false;
        try {
            handedOver = DownloadAndCacheImage(record);
        } catch (const std::exception& error) {
            Log("[Quillframe] Download for {} failed: {}", record.name, error.what());
        } catch (...) {
            Log("[Quillframe] Download for {} failed", record.name);
        }
        if (handedOver)
            continue;  // StorePicture ends the pending state once the image is in the store
        std::lock_guard<std::mutex> lock(workMutex);
        pendingDownloads.erase(record);
    }
}

// workerThread only.
bool Quillframe::DownloadAndCacheImage(Pri record) {
    Log("[Quillframe] Downloading image for {} | {} | {}", record.name, record.platform, record.id);
    const std::filesystem::path picturePath = cacheFolder / pictures::PictureFileName(record.idString);
    const std::int64_t startedAt = NowInUnixSeconds();
    const pictures::PlatformFlags flags{showEpic, showSteam, showPSN, showXbox, showSwitch};
    const std::string url = pictures::GetPictureUrl(record.platform, record.id, flags, *hostGame);

    const web::FetchResult reply = web::FetchReply(url);
    switch (reply.status) {
    case web::FetchStatus::NoSession:
        Log("[Quillframe] Failed to open internet connection.");
        return false;
    case web::FetchStatus::NoAddress:
        Log("[Quillframe] Failed to open URL: {}", url);
        return false;
    case web::FetchStatus::TooLarge:
        Log("[Quillframe] Reply from {} is larger than {} bytes.", url, web::kMaxReplyBytes);
        return false;
    case web::FetchStatus::Ok:
        break;
    }
    if (reply.body.empty())
        return false;

    {
        // Whether the file could be written is not checked: the host then simply fails
        // to load it, which the overlay already copes with.
        std::ofstream file(picturePath, std::ios::binary | std::ios::trunc);
        file.write(reply.body.data(), static_cast<std::streamsize>(reply.body.size()));
    }
    {
        std::lock_guard<std::mutex> lock(cacheMutex);
        cacheIndex[record.idString] = startedAt;
        SaveCacheIndex();
    }
    std::weak_ptr<Quillframe> plugin = self;
    hostGame->Execute([plugin, record, picturePath](GameWrapper*) {
        // The host may run this after unload, or after the plugin is gone.
        if (auto alive = plugin.lock(); alive && !alive->unloaded)
            alive->StorePicture(record, picturePath);
    });
    return true;
}

// Game thread (a load step handed to Execute).
void Quillframe::StorePicture(const Pri& record, const std::filesystem::path& picturePath) {
    // The host's image constructor takes 8-bit text; a path that has none cannot be loaded.
    std::string hostPath;
    try {
        hostPath = picturePath.string();
    } catch (const std::exception&) {
        Log("[Quillframe] Picture path for {} has no 8-bit form; not loaded.", record.name);
        return;  // left pending, so the match does not fetch it again and again
    }
    auto image = std::make_shared<ImageWrapper>(hostPath, false, false);
    if (!image->IsLoadedForCanvas())
        image->LoadForCanvas();
    {
        std::lock_guard<std::mutex> lock(cacheMutex);
        imageStore[record.idString] = std::move(image);
    }
    // Only now: a frame between the download and this step would otherwise find the
    // player neither stored nor pending, and fetch the same picture again.
    std::lock_guard<std::mutex> lock(workMutex);
    pendingDownloads.erase(record);
}
