#pragma once
// The game's scoreboard as the simulator paints it under the plugin's pictures: a blue
// block of one banner per blue player above the centre, an orange block below. The
// geometry is the game's, in its design units at 1920 x 1080 (the same units the picture
// service's layout document uses), so the pictures can be judged against it by eye.

#include "Picture.h"
#include "SimHost.h"

namespace sim {

struct ScoreboardView {
    bool open = false;
    int bluePlayers = 0;    // rows the game shows for each team (spectators have none)
    int orangePlayers = 0;
};

// Paints the screen backdrop, then the scoreboard when it is open.
void PaintScoreboard(Picture& picture, const simhost::HostState& host, const ScoreboardView& view);

}  // namespace sim
