#pragma once
// What the inspector shows: one texture as it stands in the archive, its decoded levels, and the view
// state (zoom, level, channel, grid, checkerboard, the texel under the pointer). The window draws from
// it and hands it the user's input; it knows nothing of widgets.
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QSize>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "operations/packs.h"
#include "operations/texture.h"
#include "pvr/image.h"
#include "pvr/inspect.h"

namespace veskar {

enum class Channel { Rgba, Rgb, Alpha };

inline constexpr std::array<int, 6> kZoomSteps = {1, 2, 4, 8, 16, 32};
inline constexpr int kGridFromZoom = 8;

struct Fact {
    std::string label;
    std::string value;
};

class InspectorModel {
public:
    // A texture read from the archive; sizeRuleText is the catalogue's size of it (the list's text).
    // Decodes the full-size level; a refused layout or a room too short for it leaves no picture and
    // sets Error(). The view state stays, except the level, which goes back to the full size.
    // A palettised texture is decoded with `palette` (attached from paletteSource, attached_palettes.h),
    // else the grey ramp.
    void Load(EntryTexture texture, std::string sizeRuleText, std::string offsetText,
              const pvr::Palette* palette = nullptr, std::string paletteSource = {});
    // No texture, only a text saying why.
    void Fail(std::string title, std::string error);

    bool HasTexture() const { return texture_.has_value(); }
    bool HasPicture() const { return !levels_.empty(); }
    const std::string& Error() const { return error_; }
    const std::string& Title() const { return title_; }  // "NAME (W x H)"
    const EntryTexture* Texture() const { return texture_ ? &*texture_ : nullptr; }

    // The emulator's names of the texture loaded (RowPackNames), shown among the facts; Load and Fail
    // forget them.
    void SetPackNames(PackNames names) { packNames_ = std::move(names); }

    // Facts about the texture, in the order shown, and the note when the size rule cuts it.
    std::vector<Fact> Facts() const;
    std::string CutNote() const;

    // Levels: the full size first. Level texts are "W x H".
    int LevelCount() const { return static_cast<int>(levels_.size()); }
    int Level() const { return level_; }
    void SetLevel(int level);
    std::string LevelText(int level) const;
    const pvr::Image& Shown() const;  // the decoded level shown (empty without a picture)
    const std::vector<std::string>& Warnings() const { return warnings_; }

    // The shown level as drawn for the channel: premultiplied ARGB, made once per level and channel.
    const QImage& Drawn();
    // The shown level with its alpha, as Save and Copy give it.
    QImage LevelPicture() const;

    Channel CurrentChannel() const { return channel_; }
    void SetChannel(Channel channel);
    // A colour (a palette entry, a codebook texel) as the channel choice shows it.
    QColor ChannelColour(pvr::Rgba colour) const;
    bool Grid() const { return grid_; }
    void SetGrid(bool on) { grid_ = on; }
    bool GridShown() const { return grid_ && Scale() >= kGridFromZoom; }
    bool Checkerboard() const { return checkerboard_; }
    void SetCheckerboard(bool on) { checkerboard_ = on; }

    // Zoom: one of kZoomSteps, or fit (the whole level in the viewport).
    bool Fit() const { return fit_; }
    int Zoom() const { return zoom_; }
    void SetFit();
    void SetZoom(int zoom);  // clamped to the steps
    void ZoomIn();
    void ZoomOut();
    void SetViewport(QSize size) { viewport_ = size; }
    QSize Viewport() const { return viewport_; }
    double Scale() const;       // drawn pixels per texel
    QSize ContentSize() const;  // the level's size at that scale

    // The texel at a point of the content (0, 0 = the level's top-left corner as drawn).
    std::optional<QPoint> TexelAt(QPointF content) const;

    // The texel under the pointer: its readout, and the palette index or VQ code it marks.
    void SetHover(std::optional<QPoint> texel);
    std::optional<QPoint> Hover() const { return hover_; }
    std::string ReadoutText() const;
    std::optional<pvr::StoredTexel> HoverStored() const;

    // For palettised textures the palette, for VQ textures the codebook (entry e: 4e + bx * 2 + by).
    const std::vector<pvr::Rgba>& PaletteColours() const { return palette_; }
    const std::vector<pvr::Rgba>& CodebookColours() const { return codebook_; }

private:
    void DecodeShown();
    double FitScale() const;  // the whole level in the viewport, at most the largest step

    std::optional<EntryTexture> texture_;
    std::optional<PackNames> packNames_;
    std::string sizeRuleText_;
    std::string offsetText_;
    std::string title_;
    std::string error_;
    std::vector<pvr::Level> layoutLevels_;
    std::vector<std::optional<pvr::Image>> levels_;  // decoded when first shown
    std::vector<std::string> warnings_;
    std::vector<pvr::Rgba> palette_;
    std::optional<pvr::Palette> attached_;  // the palette attached to the texture, if any
    std::string paletteSource_;
    std::vector<pvr::Rgba> codebook_;
    QImage drawn_;
    bool drawnValid_ = false;

    int level_ = 0;
    Channel channel_ = Channel::Rgba;
    bool grid_ = true;
    bool checkerboard_ = true;
    bool fit_ = true;
    int zoom_ = 1;
    QSize viewport_{512, 512};
    std::optional<QPoint> hover_;
};

// The "Emulator file name" fact: the dump's file name (with the older names packs may use, and what
// it assumes), or "-" and why it cannot be computed.
std::string EmulatorNameText(const PackNames& names);

// A texture's name for the window's texts: control characters written as \xNN.
std::string PrintableName(const std::string& name);
// "NAME (W x H)", the caption's part that names the texture.
std::string TextureTitle(const std::string& name, int width, int height);

}  // namespace veskar
