// The drawable: every frame, each listed player's picture beside their scoreboard row.

#include "Quillframe.h"
#include "overlay/Placement.h"

namespace {

constexpr float kNoTeamAlpha = 103.333336f;

}  // namespace

// Game thread, once per frame. Holds no lock of its own; the picture lookup takes the
// store's. Host queries are made once, before the rows.
void Quillframe::DrawScoreboardPictures(CanvasWrapper canvas) {
    if (!scoreboardOpen || !hostGame->IsInOnlineGame())
        return;
    ServerWrapper server = hostGame->GetOnlineGame();
    if (!server || server.GetbMatchEnded() != 0)
        return;

    const LinearColor blue = blueColor;
    const LinearColor orange = orangeColor;
    MMRWrapper mmr = hostGame->GetMMRWrapper();
    const Vector2 screen = hostGame->GetScreenSize();
    overlay::FrameInputs frame;
    frame.screenWidth = static_cast<float>(screen.X);
    frame.screenHeight = static_cast<float>(screen.Y);
    frame.blueCount = blueCount;
    frame.orangeCount = orangeCount;
    frame.playlist = mmr.GetCurrentPlaylist();
    frame.interfaceScale = hostGame->GetInterfaceScale();
    frame.displayScale = hostGame->GetDisplayScale();

    constexpr auto relaxed = std::memory_order_relaxed;
    const overlay::LayoutValues layout{
        scoreboardLeft.load(relaxed), blueBottom.load(relaxed),       orangeTop.load(relaxed),
        bannerDistance.load(relaxed), imageWidth.load(relaxed),       scoreboardHeight.load(relaxed),
        scoreboardWidth.load(relaxed), imbalanceShift.load(relaxed), mutatorSize.load(relaxed),
        yOffcenterOffset.load(relaxed)};
    const overlay::Placement placement = overlay::ComputePlacement(frame, layout);

    std::int32_t blueRow = -1;
    std::int32_t orangeRow = -1;
    for (const Pri& record : roster) {
        if (record.isSpectator)
            continue;
        float y = 0.0f;
        LinearColor color{};
        if (record.team == 0) {
            color = blue;
            y = overlay::RowY(++blueRow, placement.rowStep, placement.firstBlueRow);
        } else if (record.team == 1) {
            color = orange;
            y = overlay::RowY(++orangeRow, placement.rowStep, placement.firstOrangeRow);
        } else {
            continue;  // a rebuilt roster holds teams 0 and 1 only
        }
        canvas.SetColor(color);
        if (record.noTeam) {
            color.A = kNoTeamAlpha;
            canvas.SetColor(color);
        }
        if (record.isBot)
            continue;  // the bot keeps its row, but has no picture
        canvas.SetPosition(Vector2F{placement.column, y});
        std::shared_ptr<ImageWrapper> image = GetPlayerImage(record);
        if (image && image->IsLoadedForCanvas())
            canvas.DrawTexture(image.get(), placement.pictureScale);
    }
}
