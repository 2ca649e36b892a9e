#include "encode/palette_encode.h"

#include <unordered_map>

#include "encode/dither.h"
#include "encode/nearest.h"
#include "encode/schedule.h"
#include "encode/texels.h"
#include "pvr/colour.h"

namespace veskar::pvr::detail {

namespace {

// Distinct colours with how often they occur, in the order they first occur.
struct Tally {
    std::unordered_map<Rgba, std::size_t> slot;
    std::vector<Rgba> values;
    std::vector<float> weights;
    void Add(Rgba v)
    {
        auto [it, added] = slot.emplace(v, values.size());
        if (added) {
            values.push_back(v);
            weights.push_back(0);
        }
        weights[it->second] += 1;
    }
};

// A palette for the picture's colours in the palette's colour format. Exact (the colours stored as
// the 16-bit layouts store them) when they fit: those of all levels, else those of the full-size
// level alone, so that the picture that is shown stays exact. Else trained on the colours of every
// level; returns false then.
bool ChoosePalette(const std::vector<Image>& levels, std::uint8_t pf, std::vector<Rgba>& palette,
                   const EncodeOptions& options)
{
    Tally all, top;
    for (const Image& img : levels)
        for (Rgba p : img.pixels)
            all.Add(QuantisePaletteColour(p, pf));
    for (Rgba p : levels.back().pixels)
        top.Add(QuantisePaletteColour(p, pf));
    const std::size_t k = palette.size();
    const Tally* exact = all.values.size() <= k ? &all : top.values.size() <= k ? &top : nullptr;
    if (exact) {
        for (std::size_t i = 0; i < exact->values.size(); ++i)
            palette[i] = exact->values[i];
        return true;
    }
    const bool alpha = HasAlpha(pf);
    Tally colours;
    for (const Image& img : levels)
        for (Rgba p : img.pixels)
            colours.Add(alpha ? p : (p | 0xFF000000u));
    std::vector<Vec<4>> points;
    points.reserve(colours.values.size());
    for (Rgba c : colours.values)
        points.push_back(ToVec<4>(&c));
    const TrainSettings settings = PaletteSchedule(points.size(), options.threads);
    const auto stored = [pf](const Vec<4>& c) {
        const Rgba q = RoundPaletteColour(ToRgba(c.data()), pf);
        return ToVec<4>(&q);
    };
    const std::vector<Vec<4>> centres =
        TrainCodebook<4>(points, colours.weights, static_cast<int>(k), stored, settings);
    for (std::size_t i = 0; i < centres.size(); ++i)
        palette[i] = RoundPaletteColour(ToRgba(centres[i].data()), pf);
    return false;
}

}  // namespace

Encoded EncodePalettised(const std::vector<Image>& levels, const Layout& l, std::uint8_t pf, std::uint8_t df,
                         const std::vector<Rgba>* fixed, const EncodeOptions& options)
{
    const int entries = l.kind == Kind::Pal4 ? 16 : 256;
    Encoded out;
    out.palette.assign(static_cast<std::size_t>(entries), PackRgba(0, 0, 0, 255));
    // Pixels match the palette as they are, except against an exact palette, which holds them as
    // the palette format truncates them.
    bool truncate = false;
    if (fixed)
        for (std::size_t i = 0; i < out.palette.size() && i < fixed->size(); ++i)
            out.palette[i] = (*fixed)[i];
    else
        truncate = ChoosePalette(levels, pf, out.palette, options);
    std::vector<Vec<4>> quantised;
    for (Rgba c : out.palette)
        quantised.push_back(ToVec<4>(&c));
    const NearestSearch<4> search(quantised);
    std::unordered_map<Rgba, std::uint8_t> lookup;
    auto indexOf = [&](Rgba p) {
        auto it = lookup.find(p);
        if (it != lookup.end())
            return it->second;
        const Rgba q = truncate ? QuantisePaletteColour(p, pf) : p;
        const auto i = static_cast<std::uint8_t>(search(ToVec<4>(&q)));
        lookup.emplace(p, i);
        return i;
    };
    out.data.assign(l.totalBytes, 0);
    for (const Image& img : levels) {
        const int s = img.width;
        std::size_t base;
        std::size_t shift = 0;
        if (!l.mipmaps) {
            base = 0;
        } else if (s == 1) {
            base = l.kind == Kind::Pal4 ? 1 : 3;
            shift = l.kind == Kind::Pal4 ? 1 : 0;
        } else {
            base = MipLevelOffset(df, s);
        }
        auto put = [&](int x, int y, std::uint8_t i) {
            const std::size_t t = TwiddleIndex(x, y, img.width, img.height) + shift;
            if (l.kind == Kind::Pal8)
                out.data[base + t] = i;
            else
                out.data[base + (t >> 1)] |= static_cast<std::uint8_t>((i & 15) << ((t & 1) * 4));
        };
        if (options.dither) {
            // Each wanted colour (the pixel plus the error passed on to it) takes its nearest entry;
            // a palette without alpha passes on no alpha error.
            const bool alpha = fixed || HasAlpha(pf);
            std::uint8_t last = 0;
            Diffuse(
                img, alpha ? 15u : 7u,
                [&](Rgba want) {
                    last = indexOf(want);
                    const Rgba shown = out.palette[last];
                    return alpha ? shown : (shown & 0x00FFFFFFu) | (want & 0xFF000000u);
                },
                [&](int x, int y, Rgba) { put(x, y, last); });
            continue;
        }
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x)
                put(x, y, indexOf(img.at(x, y)));
    }
    return out;
}

}  // namespace veskar::pvr::detail
