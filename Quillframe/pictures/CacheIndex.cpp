// cache.json and the clearing of the whole picture cache.

#include <fstream>

#include "Files.h"
#include "Log.h"
#include "Quillframe.h"
#include "pictures/CacheIndexFile.h"

namespace fs = std::filesystem;

namespace {

// The cache folder must sit at bakkesmod/data/Quillframe/cache; anything else means a
// misconfigured data folder, and removing it could destroy something that is not ours.
const char* LocationProblem(const fs::path& cacheFolder) {
    const fs::path pluginFolder = cacheFolder.parent_path();
    if (pluginFolder.filename() != "Quillframe")
        return "[Quillframe] Cache directory is not within 'Quillframe'. Aborting cache clear.";
    const fs::path dataFolder = pluginFolder.parent_path();
    if (dataFolder.filename() != "data")
        return "[Quillframe] Cache directory is not within 'data'. Aborting cache clear.";
    if (dataFolder.parent_path().filename() != "bakkesmod")
        return "[Quillframe] Cache directory is not within 'bakkesmod'. Aborting cache clear.";
    return nullptr;
}

}  // namespace

// Load only, before the worker starts: no lock. Entries read before a bad one stay.
void Quillframe::LoadCacheIndex() {
    if (!PathExists(cacheIndexPath))
        return;
    std::ifstream file(cacheIndexPath);
    if (!file.is_open())
        return;
    pictures::ReadCacheIndex(file, cacheIndex);
}

// Caller holds cacheMutex. A file that cannot be written is left as it was, silently.
void Quillframe::SaveCacheIndex() {
    ReplaceTextFile(cacheIndexPath, pictures::WriteCacheIndex(cacheIndex));
}

// Game thread (match end) or unload after both threads are joined.
void Quillframe::ClearCache() {
    try {
        if (const char* problem = LocationProblem(cacheFolder)) {
            LogLine(problem);
            return;
        }
        fs::remove_all(cacheFolder);
        fs::create_directories(cacheFolder);
        {
            std::lock_guard<std::mutex> cacheLock(cacheMutex);
            imageStore.clear();
            {
                std::lock_guard<std::mutex> workLock(workMutex);
                pendingDownloads.clear();
                downloadQueue.clear();
            }
            cacheIndex.clear();
            SaveCacheIndex();
        }
        Log("[Quillframe] Cache cleared");
    } catch (const std::exception& error) {
        Log("[Quillframe] Exception in ClearCache: {}", error.what());
    } catch (...) {
        Log("[Quillframe] Exception in ClearCache: {}", "unknown error");
    }
}
