#pragma once
// Where a player's picture comes from, and the file it is stored in.

#include <string>

class GameWrapper;

namespace pictures {

// The user's per-platform choice, read once per address.
struct PlatformFlags {
    bool showEpic = true;
    bool showSteam = true;
    bool showPSN = true;
    bool showXbox = true;
    bool showSwitch = true;
};

// Whether pictures of this platform's players are wanted. Steam players are never shown
// on the Steam copy of the game; the host is asked only when the Steam flag is set.
// Any thread (IsUsingSteamVersion is).
bool IsPlatformShown(const std::string& platform, const PlatformFlags& flags, GameWrapper& game);

// "https://" ServiceHost "/platform/" platform "/id/" id "/info/" ("show" | "hide"), with
// the platform and id percent-encoded so that no id can change what is requested (a
// platform or id of "." or ".." has its dots encoded too).
std::string GetPictureUrl(const std::string& platform, const std::string& id, const PlatformFlags& flags,
                          GameWrapper& game);

// Letters, digits and "-._~" stay; every other byte becomes %XX.
std::string PercentEncode(const std::string& text);

// The picture file's name: each "|" becomes "_", then ".png". Bytes that could leave the
// cache folder or that a file system refuses are written as %XX (and "%" itself), device
// names get their first letter encoded, and very long names are shortened with a hash,
// so that every id stays inside the folder under a name of its own.
std::string PictureFileName(const std::string& idString);

}  // namespace pictures
