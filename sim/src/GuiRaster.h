#pragma once
// The simulator's Dear ImGui renderer backend: draw lists rasterised in software into a
// Picture, so a settings panel can be looked at without a GPU. Triangles are filled by
// their edge functions at pixel centres with the top-left rule (a quad's two triangles
// never paint their shared edge twice), colours and texture coordinates interpolated
// barycentrically, texels taken from the font atlas (any other texture reads as white),
// cut to each command's clip rectangle, blended "source over".

struct ImDrawData;

namespace sim {

class Picture;

struct GuiTexture {
    const unsigned char* rgba = nullptr;  // the font atlas, 4 bytes a texel
    int width = 0;
    int height = 0;
    void* id = nullptr;  // the texture id the draw commands use for it
};

void RasteriseDrawData(const ImDrawData& data, const GuiTexture& font, Picture& picture);

}  // namespace sim
