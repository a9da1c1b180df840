#pragma once
// A stand-in for the picture service on a loopback TestHttpsServer: every player gets a
// small generated picture, so scenario tests and the demo have something to download
// without the reference service.
//
// Pictures are `side` pixels square: 48 by default, the size the overlay draws at scale
// 1 on a 1080-line screen, so that each sits within its scoreboard row.

#include <string>

#include "TestHttpsServer.h"

namespace simtest {

constexpr int kPictureSide = 48;

// A PNG for one player: a rounded tile in the platform's colour with a disc whose hue
// follows the account id. "hide" pictures are plain grey tiles.
std::string PlayerPicturePng(const std::string& platform, const std::string& id, bool shown, int side = kPictureSide);

// Registers GET /platform/{platform}/id/{id}/info/{show|hide}. Call before Start().
void ServePlayerPictures(testsupport::TestHttpsServer& server, int side = kPictureSide);

}  // namespace simtest
