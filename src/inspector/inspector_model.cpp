/*
 * Holds one inspected texture and everything shown about it: decoded mip levels, palette and
 * codebook colours, the chosen level, channel view, zoom and hovered texel. Load resets all of
 * this, refuses textures without a layout or with too little room, and then decodes only the first
 * level. Fail clears the model to a title and an error. Each level slot in levels_ is decoded on
 * first showing, and the QImage drawn from it is cached until the level or the channel changes.
 * The scale is either fitted to the viewport or one of kZoomSteps, and ContentSize and TexelAt
 * both convert through it.
 */
#include "inspector/inspector_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "catalogue/entry.h"
#include "platform/text.h"

namespace veskar {

namespace {

// An empty image returned whenever there is no picture. Callers check pixels.empty() rather than
// testing for null.
const pvr::Image kNoImage;

}  // namespace

// Bytes below 0x20 and 0x7F are written as \x with two hex digits, so a tab becomes "\x09". Bytes
// from 0x80 up pass unchanged, so UTF-8 names keep their characters.
std::string PrintableName(const std::string& name)
{
    std::string out;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            out += "\\x" + HexText(u, 2);
        else
            out += c;
    }
    return out;
}

std::string TextureTitle(const std::string& name, int width, int height)
{
    return PrintableName(name) + " (" + SidesText(width, height) + ")";
}

std::string EmulatorNameText(const PackNames& names)
{
    if (!names.computable) {
        std::string why = names.why;
        // No palette is attached to the texture: the viewer says how one is.
        if (const std::size_t at = why.find("; give the palette with"); at != std::string::npos)
            why = why.substr(0, at) +
                  "; the archive holds no palette: one attached (Attach PVP palette... in the list's "
                  "menu) names it";
        return "- (" + why + ")";
    }
    // The current pack name comes first, then each older hash that differs from it and from the
    // others. If olderVq equals current and olderPlain differs, only olderPlain follows after ";
    // older packs: ".
    std::string text = PackFileName(names.current);
    std::vector<std::uint32_t> older;
    for (const std::optional<std::uint32_t> h : {names.olderVq, std::optional<std::uint32_t>(names.olderPlain)})
        if (h && *h != names.current && std::find(older.begin(), older.end(), *h) == older.end())
            older.push_back(*h);
    for (std::size_t i = 0; i < older.size(); ++i)
        text += (i == 0 ? "; older packs: " : ", ") + PackFileName(older[i]);
    if (!names.assumption.empty())
        text += " (" + names.assumption + ")";
    return text;
}

void InspectorModel::Load(EntryTexture texture, std::string sizeRuleText, std::string offsetText,
                          const pvr::Palette* palette, std::string paletteSource)
{
    // The palette is copied into the model, and its source text is kept only when a palette is
    // given.
    attached_ = palette ? std::optional(*palette) : std::nullopt;
    paletteSource_ = palette ? std::move(paletteSource) : std::string();
    // Cleared so the Emulator file name fact never shows names belonging to a previous texture.
    packNames_.reset();
    texture_ = std::move(texture);
    const EntryTexture& t = *texture_;
    const EntryHeader& h = t.header;
    title_ = TextureTitle(h.name, h.width, h.height);
    sizeRuleText_ = std::move(sizeRuleText);
    offsetText_ = std::move(offsetText);
    error_.clear();
    warnings_.clear();
    levels_.clear();
    layoutLevels_.clear();
    palette_.clear();
    codebook_.clear();
    drawnValid_ = false;
    level_ = 0;
    hover_.reset();

    const std::string name = PrintableName(h.name);
    // No layout means nothing can be decoded, so the method returns with levels_ left empty.
    if (!t.layout) {
        error_ = "\"" + name + "\" cannot be decoded: " + t.layoutError + " (pixel format " +
                 pvr::HexCode(h.pixelFormat) + ", data format " + pvr::HexCode(h.dataFormat) + ", " +
                 SidesText(h.width, h.height) + ").";
        return;
    }
    // This check rejects a texture whose layout needs more bytes than the room before the next
    // entry, for example a room of 2048 against a layout of 4096.
    if (!t.Fits()) {
        error_ = "The room of \"" + name + "\" holds " + std::to_string(t.roomBytes) +
                 " bytes up to the next texture, but its layout needs " + std::to_string(t.layout->totalBytes) +
                 ": the entry's header or the index file does not match the data.";
        return;
    }
    try {
        layoutLevels_ = pvr::LevelsOf(h.dataFormat, h.width, h.height);
        palette_ = pvr::PaletteColours(h.dataFormat, attached_ ? &*attached_ : nullptr);
        codebook_ = pvr::CodebookColours(h.pixelFormat, h.dataFormat, h.width, h.height, t.data);
        // One empty slot is made per layout level. Since level_ is 0, DecodeShown fills only the
        // first.
        levels_.resize(layoutLevels_.size());
        DecodeShown();
    } catch (const pvr::FormatError& e) {
        // Levels decoded before the error are dropped, so no partial picture remains.
        levels_.clear();
        error_ = "\"" + name + "\" cannot be decoded: " + e.what() + ".";
    }
}

// The channel, zoom and fit choices survive a failure. Only the texture-related state is cleared.
void InspectorModel::Fail(std::string title, std::string error)
{
    texture_.reset();
    attached_.reset();
    paletteSource_.clear();
    packNames_.reset();
    levels_.clear();
    layoutLevels_.clear();
    palette_.clear();
    codebook_.clear();
    warnings_.clear();
    drawnValid_ = false;
    level_ = 0;
    hover_.reset();
    title_ = std::move(title);
    error_ = std::move(error);
}

void InspectorModel::DecodeShown()
{
    auto& slot = levels_[static_cast<std::size_t>(level_)];
    // Each level is decoded at most once. warnings_ is replaced only when a level is actually
    // decoded.
    if (slot)
        return;
    const EntryHeader& h = texture_->header;
    warnings_.clear();
    slot = pvr::DecodeLevel(h.pixelFormat, h.dataFormat, h.width, h.height, static_cast<std::size_t>(level_),
                            texture_->data, attached_ ? &*attached_ : nullptr, &warnings_);
}

void InspectorModel::SetLevel(int level)
{
    // The same level, a level out of range or no picture leaves everything as it was.
    if (!HasPicture() || level < 0 || level >= LevelCount() || level == level_)
        return;
    level_ = level;
    // The hovered texel is dropped because coordinates differ from level to level.
    drawnValid_ = false;
    hover_.reset();
    DecodeShown();
}

std::string InspectorModel::LevelText(int level) const
{
    // This reads the layout rather than the decoded levels, so sizes are known even for levels not
    // yet decoded.
    if (level < 0 || level >= static_cast<int>(layoutLevels_.size()))
        return {};
    const pvr::Level& l = layoutLevels_[static_cast<std::size_t>(level)];
    return SidesText(l.width, l.height);
}

const pvr::Image& InspectorModel::Shown() const
{
    if (!HasPicture())
        return kNoImage;
    return *levels_[static_cast<std::size_t>(level_)];
}

const QImage& InspectorModel::Drawn()
{
    if (drawnValid_)
        return drawn_;
    drawnValid_ = true;
    const pvr::Image& img = Shown();
    if (img.pixels.empty()) {
        drawn_ = QImage();
        return drawn_;
    }
    if (channel_ == Channel::Rgba) {
        // The wrapper shares the level's pixels, four bytes each. convertToFormat makes an owned
        // copy, so drawn_ never points into levels_.
        const QImage wrapped(reinterpret_cast<const uchar*>(img.pixels.data()), img.width, img.height, img.width * 4,
                             QImage::Format_RGBA8888);
        drawn_ = wrapped.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        return drawn_;
    }
    // The RGB and alpha views are opaque. In the alpha view each texel is drawn as grey, so alpha
    // 128 becomes (128, 128, 128).
    drawn_ = QImage(img.width, img.height, QImage::Format_RGB32);
    for (int y = 0; y < img.height; ++y) {
        auto* out = reinterpret_cast<QRgb*>(drawn_.scanLine(y));
        const pvr::Rgba* in = &img.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(img.width)];
        if (channel_ == Channel::Rgb) {
            for (int x = 0; x < img.width; ++x)
                out[x] = qRgb(pvr::Red(in[x]), pvr::Green(in[x]), pvr::Blue(in[x]));
        } else {
            for (int x = 0; x < img.width; ++x) {
                const int a = pvr::Alpha(in[x]);
                out[x] = qRgb(a, a, a);
            }
        }
    }
    return drawn_;
}

QImage InspectorModel::LevelPicture() const
{
    const pvr::Image& img = Shown();
    if (img.pixels.empty())
        return {};
    // copy() detaches the result from levels_, so it stays valid after the level or the texture
    // changes.
    return QImage(reinterpret_cast<const uchar*>(img.pixels.data()), img.width, img.height, img.width * 4,
                  QImage::Format_RGBA8888)
        .copy();
}

// Gives a colour as the current channel view shows it, so swatches match the drawn picture.
QColor InspectorModel::ChannelColour(pvr::Rgba c) const
{
    switch (channel_) {
    case Channel::Rgb: return QColor(pvr::Red(c), pvr::Green(c), pvr::Blue(c));
    case Channel::Alpha: return QColor(pvr::Alpha(c), pvr::Alpha(c), pvr::Alpha(c));
    case Channel::Rgba: break;
    }
    return QColor(pvr::Red(c), pvr::Green(c), pvr::Blue(c), pvr::Alpha(c));
}

void InspectorModel::SetChannel(Channel channel)
{
    if (channel_ == channel)
        return;
    channel_ = channel;
    drawnValid_ = false;
}

void InspectorModel::SetFit() { fit_ = true; }

void InspectorModel::SetZoom(int zoom)
{
    fit_ = false;
    // Any zoom is clamped into the range from the first step to the last.
    zoom_ = std::clamp(zoom, kZoomSteps.front(), kZoomSteps.back());
}

void InspectorModel::ZoomIn()
{
    const double now = Scale();
    // Picks the first step strictly above the current scale. The 1e-9 margin keeps a fitted scale
    // that equals a step from selecting that same step. With steps 1, 2 and 4, a fitted 1.5 goes
    // to 2.
    for (int step : kZoomSteps)
        if (step > now + 1e-9) {
            SetZoom(step);
            return;
        }
    // At or above the last step, zooming in stays at the last step.
    SetZoom(kZoomSteps.back());
}

void InspectorModel::ZoomOut()
{
    const double now = Scale();
    for (auto it = kZoomSteps.rbegin(); it != kZoomSteps.rend(); ++it)
        if (*it < now - 1e-9) {
            SetZoom(*it);
            return;
        }
    // Below 1 x only the fitted view goes, for pictures larger than the window.
    if (FitScale() < now - 1e-9)
        SetFit();
}

double InspectorModel::FitScale() const
{
    const pvr::Image& img = Shown();
    // With no picture or a zero-sized viewport, the fit scale is 1.
    if (img.width <= 0 || img.height <= 0 || viewport_.width() <= 0 || viewport_.height() <= 0)
        return 1;
    // A 512 x 256 picture in a 300 x 300 viewport gives min(0.586, 1.17) = 0.586. The result is
    // capped at the largest step, so fitting never enlarges past it.
    const double s = std::min(static_cast<double>(viewport_.width()) / img.width,
                              static_cast<double>(viewport_.height()) / img.height);
    return std::min(s, static_cast<double>(kZoomSteps.back()));
}

double InspectorModel::Scale() const { return fit_ ? FitScale() : zoom_; }

QSize InspectorModel::ContentSize() const
{
    const pvr::Image& img = Shown();
    if (img.pixels.empty())
        return {0, 0};
    const double s = Scale();
    // Each side is rounded down but never below one pixel. A 3-texel side at scale 0.25 gives
    // 0.75, which rounds down to 0 and is raised to 1.
    return {std::max(1, static_cast<int>(std::floor(img.width * s))),
            std::max(1, static_cast<int>(std::floor(img.height * s)))};
}

std::optional<QPoint> InspectorModel::TexelAt(QPointF content) const
{
    const pvr::Image& img = Shown();
    if (img.pixels.empty() || content.x() < 0 || content.y() < 0)
        return std::nullopt;
    const double s = Scale();
    // This is the inverse of ContentSize. At scale 4, content x 13.5 is texel 3, and points past
    // the picture's sides give nothing.
    const int x = static_cast<int>(std::floor(content.x() / s));
    const int y = static_cast<int>(std::floor(content.y() / s));
    if (x >= img.width || y >= img.height)
        return std::nullopt;
    return QPoint(x, y);
}

void InspectorModel::SetHover(std::optional<QPoint> texel) { hover_ = texel; }

std::optional<pvr::StoredTexel> InspectorModel::HoverStored() const
{
    if (!hover_ || !HasPicture())
        return std::nullopt;
    const EntryHeader& h = texture_->header;
    // Reads the hovered texel's stored value from the raw data at the shown level, not from the
    // decoded colours.
    return pvr::StoredTexelAt(h.dataFormat, h.width, h.height, static_cast<std::size_t>(level_), texture_->data,
                              hover_->x(), hover_->y());
}

std::string InspectorModel::ReadoutText() const
{
    if (!hover_ || !HasPicture())
        return {};
    const pvr::Rgba p = Shown().at(hover_->x(), hover_->y());
    const unsigned r = pvr::Red(p), g = pvr::Green(p), b = pvr::Blue(p), a = pvr::Alpha(p);
    std::string text = "x " + std::to_string(hover_->x()) + ", y " + std::to_string(hover_->y()) + "   RGBA #" +
                       HexText(r, 2) + HexText(g, 2) + HexText(b, 2) + HexText(a, 2) + " (" + std::to_string(r) + ", " +
                       std::to_string(g) + ", " + std::to_string(b) + ", " + std::to_string(a) + ")   ";
    // The dereference is covered because HoverStored tests the same two conditions checked above.
    const pvr::StoredTexel s = *HoverStored();
    // The texel's place in the data lies past the texture's bytes.
    if (!s.present)
        return text + "stored: past the end of the data";
    switch (s.kind) {
    case pvr::StoredTexel::Kind::Word: text += "stored 0x" + HexText(s.word, 4); break;
    case pvr::StoredTexel::Kind::PaletteIndex:
        text += "palette index " + std::to_string(s.index) + " (0x" + HexText(static_cast<unsigned>(s.index), 2) + ")";
        break;
    case pvr::StoredTexel::Kind::VqCode:
        text += "VQ code " + std::to_string(s.index) + " (0x" + HexText(static_cast<unsigned>(s.index), 2) +
                "), texel (" + std::to_string(s.blockX) + ", " + std::to_string(s.blockY) + ") of its 2 x 2 block";
        break;
    }
    return text;
}

std::vector<Fact> InspectorModel::Facts() const
{
    if (!texture_)
        return {};
    const EntryTexture& t = *texture_;
    const EntryHeader& h = t.header;
    std::vector<Fact> facts;
    facts.push_back({"Pixel format", pvr::PixelFormatLabel(h.pixelFormat) + " (" + pvr::HexCode(h.pixelFormat) + ")"});
    facts.push_back({"Data format", pvr::DataFormatLabel(h.dataFormat) + " (" + pvr::HexCode(h.dataFormat) + ")"});
    facts.push_back({"Size", SidesText(h.width, h.height)});
    // A texture with a single level reads "none". Otherwise the fact gives the count and the sides
    // of the first and last levels.
    if (!layoutLevels_.empty())
        facts.push_back({"Mip levels", layoutLevels_.size() > 1
                                           ? std::to_string(layoutLevels_.size()) + " (" + LevelText(0) + " to " +
                                                 LevelText(static_cast<int>(layoutLevels_.size()) - 1) + ")"
                                           : std::string("none")});
    facts.push_back(
        {"Offset", offsetText_ + " (hex); data from " + HexText(static_cast<std::uint64_t>(t.DataOffset()), 1)});
    facts.push_back({"Bytes", "size rule " + sizeRuleText_ + " \xC2\xB7 layout " +
                                  (t.layout ? std::to_string(t.layout->totalBytes) : std::string("none")) +
                                  " \xC2\xB7 room " + std::to_string(t.roomBytes)});
    // An attached palette is named by its source. A palette format without one shows the grey ramp
    // used in its place.
    if (!palette_.empty() && attached_)
        facts.push_back({"Palette", std::to_string(palette_.size()) + " entries of " + paletteSource_});
    else if (!palette_.empty())
        facts.push_back(
            {"Palette", "grey ramp of " + std::to_string(palette_.size()) + " entries (the archive holds no palette)"});
    if (!codebook_.empty())
        facts.push_back({"Codebook", std::to_string(codebook_.size() / 4) + " entries of 2 x 2 texels"});
    if (packNames_)
        facts.push_back({"Emulator file name", EmulatorNameText(*packNames_)});
    return facts;
}

std::string InspectorModel::CutNote() const
{
    if (!texture_ || !texture_->layout)
        return {};
    const EntryHeader& h = texture_->header;
    const double rule = EntryDataSize(h.dataFormat, h.width, h.height);
    const auto layout = static_cast<double>(texture_->layout->totalBytes);
    // A note appears only when the size rule counts fewer bytes than the layout needs, for example
    // a rule of 2048 against a layout of 2730.
    if (rule >= layout)
        return {};
    return "The size rule counts " + sizeRuleText_ + " of the " + std::to_string(texture_->layout->totalBytes) +
           " bytes of this texture's layout: the list's size, the exports and the display window cover only that part.";
}

}  // namespace veskar
