/*
 * Works out the names an emulator texture pack gives each texture of an archive, then uses them to
 * bring pack pictures into the archive or to write the archive's textures out as a pack. A name is
 * the xxHash32 of the texture's data, XORed with its palette's hash when palettised and with
 * hardware control bits. ArchivePackNames runs NamesOf over every catalogue row and keeps a sorted
 * hash-to-row index. ImportPack turns picture file names into hashes, looks them up in that index,
 * and settles which picture each entry is written from. It then encodes, rejects overlapping
 * ranges that disagree, and applies one journal change. ExportPack and ExportChangedPack write one
 * HASH.png per distinct name.
 */
#include "operations/packs.h"

#include <xxhash.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "catalogue/entry.h"
#include "journal/journal.h"
#include "operations/import.h"
#include "operations/modpack.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"
#include "pvr/format.h"
#include "pvr/picture.h"

namespace veskar {

namespace {

// Seed for every xxHash32 call here, streamed or one-shot; changing it changes every name, so
// existing pack pictures would stop matching.
constexpr std::uint32_t kSeed = 7;


// True for both small-VQ data formats, which NamesOf refuses to name.
bool IsSmallVq(std::uint8_t d) { return d == pvr::data::SmallVq || d == pvr::data::SmallVqMips; }

// One-shot xxHash32 with the shared seed.
std::uint32_t Xxh32(const std::uint8_t* p, std::size_t n) { return XXH32(p, n, kSeed); }

}  // namespace

PackPalette ReadPackPalette(std::span<const std::uint8_t> file)
{
    // Only the validation side effect is wanted: a malformed file throws pvr::FormatError here and
    // the returned palette is discarded.
    pvr::ReadPalette(file);  // the same checks as the decoder's
    // The pixel format byte sits at offset 8; ARGB8888 entries are 4 bytes, every other format 2.
    const std::uint8_t format = file[8];
    const std::size_t entryBytes = format == pvr::pixel::Argb8888 ? 4 : 2;
    const std::size_t count = pvr::PaletteColourCount(file);
    PackPalette palette;
    // Entries start at byte 16 and stop at the declared count or where the file runs out. For
    // example, 16 ARGB8888 colours in a 70-byte file give 13 words, since a 14th would need 16 +
    // 14 * 4 = 72 bytes.
    for (std::size_t i = 0; i < count && 16 + (i + 1) * entryBytes <= file.size(); ++i) {
        const std::uint8_t* p = file.data() + 16 + i * entryBytes;
        palette.words.push_back(entryBytes == 4 ? pvr::ReadU32(p) : pvr::ReadU16(p));
    }
    return palette;
}

PackPalette ReadPackPaletteFile(const std::string& path)
{
    // The size limit passed to the reader covers a 16-byte header plus 256 four-byte entries plus
    // a further 64 KiB.
    const std::vector<std::uint8_t> bytes = pvr::ReadFileBytes(path, 16 + 256 * 4 + 64 * 1024);
    try {
        return ReadPackPalette(bytes);
    } catch (const pvr::FormatError& e) {
        // The format error is rethrown as Error, so the caller's message names the file.
        throw Error(Escaped(path) + " is not a readable PVP palette: " + e.what());
    }
}

// Hashes exactly colours * 4 bytes, zero-filled first, with each word written low byte first
// whatever its width, so a 16-bit entry contributes two zero high bytes. A palette shorter than
// colours leaves trailing zeros, and entries past colours are ignored. For 16 colours, 64 bytes
// are hashed.
std::uint32_t PaletteHash(const PackPalette& palette, int colours)
{
    std::vector<std::uint8_t> words(static_cast<std::size_t>(colours) * 4, 0);
    for (std::size_t i = 0; i < palette.words.size() && i < static_cast<std::size_t>(colours); ++i)
        for (int b = 0; b < 4; ++b)
            words[i * 4 + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(palette.words[i] >> (8 * b));
    return Xxh32(words.data(), words.size());
}

// Packs the texture control word: bit 31 for mipmapped formats, bit 30 for VQ, bits 27 and up for
// the hardware pixel code, and bit 26 for rectangle or stride. For example, Pal8Mips gives 1<<31 |
// 6<<27 = 0xB0000000. It returns nullopt when the pixel format has no hardware code, and NamesOf
// then refuses the row.
std::optional<std::uint32_t> ControlBits(std::uint8_t pixelFormat, std::uint8_t dataFormat)
{
    using namespace pvr::data;
    const std::uint8_t d = dataFormat;
    std::uint32_t c = 0;
    if (d == TwiddledMips || d == VqMips || d == Pal4Mips || d == Pal8Mips || d == SmallVqMips || d == TwiddledMipsAlt)
        c |= 1u << 31;
    if (d == Vq || d == VqMips || d == SmallVq || d == SmallVqMips)
        c |= 1u << 30;
    std::uint32_t hardware = 0;
    // Palettised formats take their hardware code from the palette width (5 for 4-bit, 6 for
    // 8-bit), not from the pixel format byte.
    if (d == Pal4 || d == Pal4Mips)
        hardware = 5;
    else if (d == Pal8 || d == Pal8Mips)
        hardware = 6;
    else if (pixelFormat <= pvr::pixel::Bump)
        hardware = pixelFormat;
    else if (pixelFormat == pvr::pixel::Rgb555)
        hardware = 0;  // drawn as ARGB1555
    else
        return std::nullopt;
    c |= hardware << 27;
    if (!pvr::IsPalettised(d) && (d == Rectangle || d == Stride))
        c |= 1u << 26;
    return c;
}

// Checks run in a fixed order, and each refusal returns early with only why filled, so computable
// stays unset. The order is small VQ, unreadable layout, stride with a height that is not a power
// of two, no hardware format, palettised without a palette, and data shorter than the layout. Only
// after all of these pass is any byte hashed, so a short buffer is never read past totalBytes.
PackNames NamesOf(std::uint8_t pixelFormat, std::uint8_t dataFormat, int width, int height,
                  std::span<const std::uint8_t> data, const PackPalette* palette)
{
    PackNames n;
    const auto format = [dataFormat] { return "data format " + pvr::HexCode(dataFormat); };
    if (IsSmallVq(dataFormat)) {
        n.why = "small VQ (" + format() + "): the hardware reads a 2048-byte codebook of which the texture's small "
                "codebook is only the end, so the emulator's name covers whatever lies before the texture in "
                "video memory";
        return n;
    }
    pvr::Layout layout;
    try {
        layout = pvr::LayoutOf(dataFormat, width, height);
    } catch (const pvr::FormatError& e) {
        n.why = std::string("its layout cannot be read: ") + e.what();
        return n;
    }
    if (dataFormat == pvr::data::Stride && !pvr::IsPowerOfTwo(height)) {
        n.why = "stride with a height of " + std::to_string(height) +
                ", which is not a power of two: the emulator hashes rows past the texture";
        return n;
    }
    const std::optional<std::uint32_t> control = ControlBits(pixelFormat, dataFormat);
    if (!control) {
        n.why = "pixel format " + pvr::HexCode(pixelFormat) + " has no hardware texture format";
        return n;
    }
    const bool palettised = pvr::IsPalettised(dataFormat);
    if (palettised && !palette) {
        // The 4-bit or 8-bit label assumes every palettised data format up to Pal4Mips is 4-bit.
        n.why = std::string("palettised (") + (dataFormat <= pvr::data::Pal4Mips ? "4" : "8") + "-bit, " + format() + "): its name includes its palette's; give the palette with --palette FILE.pvp";
        return n;
    }
    if (data.size() < layout.totalBytes) {
        n.why = "cut by the archive's end: its layout needs " + std::to_string(layout.totalBytes) +
                " bytes after its header, the archive holds " + std::to_string(data.size());
        return n;
    }

    std::uint32_t h = 0;
    std::optional<std::uint32_t> older;
    // A VQ name hashes the codebook and then the top-level indices at topOffset in one stream,
    // skipping whatever lies between. The second, older hash reads one contiguous run instead.
    if (pvr::IsVq(dataFormat)) {
        XXH32_state_t* state = XXH32_createState();
        XXH32_reset(state, kSeed);
        XXH32_update(state, data.data(), pvr::kCodebookBytes);
        XXH32_update(state, data.data() + layout.topOffset, layout.topBytes);
        h = XXH32_digest(state);
        XXH32_freeState(state);
        // One index byte covers a 2x2 block, giving width * height / 4 indices; half of that is
        // hashed. For 256x256 that is 8192 bytes, starting a codebook's length before the top
        // level.
        const std::size_t olderBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) / 8;
        older = Xxh32(data.data() + layout.topOffset - pvr::kCodebookBytes, olderBytes);
    } else {
        h = Xxh32(data.data() + layout.topOffset, layout.topBytes);
    }
    if (palettised) {
        const bool four = dataFormat == pvr::data::Pal4 || dataFormat == pvr::data::Pal4Mips;
        // Sixteen colours are hashed for 4-bit formats and 256 for 8-bit; the same palette hash is
        // folded into the older VQ hash too, so both variants stay comparable.
        const std::uint32_t p = PaletteHash(*palette, four ? 16 : 256);
        h ^= p;
        if (older)
            *older ^= p;
        n.assumption = "the palette is taken as loaded at the start of a palette bank (an assumption)";
    }
    if (pixelFormat == pvr::pixel::Rgb555 && !palettised)
        n.assumption = "RGB555 is taken as ARGB1555, the hardware format games draw it in (an assumption)";
    // current carries the control bits. olderPlain does not: for VQ it is the older contiguous
    // hash, otherwise the plain data hash. olderVq is the older hash with control bits and exists
    // only for VQ.
    n.computable = true;
    n.current = h ^ *control;
    if (older) {
        n.olderVq = *older ^ *control;
        n.olderPlain = *older;
    } else {
        n.olderPlain = h;
    }
    return n;
}

std::string PackFileName(std::uint32_t hash)
{
    char text[16];
    // Lowercase hex with no leading zeros; at most 8 digits plus ".png" and the terminator fit in
    // 16 bytes, so 0x00ab12cd gives "ab12cd.png".
    std::snprintf(text, sizeof text, "%x.png", static_cast<unsigned>(hash));
    return text;
}

// Strips everything up to the last '/' and then the last extension, accepting hex digits of either
// case. Leading zeros are allowed, so "000AB12cd.png" gives 0xab12cd. The value is checked after
// each digit, so anything above 0xFFFFFFFF gives nullopt. An empty stem such as ".png", or a stem
// still holding a dot such as "a.b.png", also gives nullopt.
std::optional<std::uint32_t> HashOfPackFileName(const std::string& fileName)
{
    const std::size_t slash = fileName.find_last_of('/');
    const std::string name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    if (stem.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : stem) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * 16 + static_cast<std::uint64_t>(digit);
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

bool IsPackPictureName(const std::string& fileName)
{
    const std::size_t dot = fileName.find_last_of('.');
    // A slash after the last dot means the dot was in a folder name, as in "v2.1/file", so the
    // name has no extension.
    if (dot == std::string::npos || fileName.find('/', dot) != std::string::npos)
        return false;
    const std::string ext = LowerAscii(fileName.substr(dot + 1));
    return ext == "png" || ext == "jpg" || ext == "jpeg";
}

namespace {

// The row's texture with its data read as far as its layout goes, past its room when need be.
PackNames NamesFromArchive(const FileStream* archive, const EntryTexture& t, const PackPalette* palette)
{
    // The entry's own bytes are used when it has no layout, already holds the whole layout, or
    // there is no open archive. Otherwise totalBytes are reread from the entry's data offset, and
    // the buffer shrinks to what ReadAt returns, so a short archive reaches NamesOf's "cut by the
    // archive's end" refusal.
    if (!t.layout || t.data.size() >= t.layout->totalBytes || !archive)
        return NamesOf(t.header.pixelFormat, t.header.dataFormat, t.header.width, t.header.height, t.data, palette);
    std::vector<std::uint8_t> data(t.layout->totalBytes);
    data.resize(archive->ReadAt(t.DataOffset(), data.data(), data.size()));
    return NamesOf(t.header.pixelFormat, t.header.dataFormat, t.header.width, t.header.height, data, palette);
}

}  // namespace

// An archive that fails to open is left null, and every row then falls back to its entry's own
// bytes. A row whose entry cannot be read keeps the exception text in why. Each computable row
// adds one index pair per distinct name among current, olderPlain and olderVq, so one row never
// appears twice under one hash.
ArchivePackNames::ArchivePackNames(const std::string& archivePath, const TextureCatalogue& catalogue,
                                   const PackPalette* palette)
{
    std::unique_ptr<FileStream> archive;
    try {
        archive = std::make_unique<FileStream>(archivePath, FileStream::Mode::ReadShared);
    } catch (const std::exception&) {
        // each row gives the reason as the reader gives it
    }
    const EntryReader reader(archivePath, catalogue);
    rows_.resize(catalogue.Count());
    for (std::size_t i = 0; i < catalogue.Count(); ++i) {
        try {
            rows_[i] = NamesFromArchive(archive.get(), reader.Read(static_cast<int>(i)), palette);
        } catch (const std::exception& e) {
            rows_[i].why = std::string("its entry cannot be read: ") + e.what();
        }
        const PackNames& n = rows_[i];
        if (!n.computable)
            continue;
        const int row = static_cast<int>(i);
        byHash_.push_back({n.current, row});
        if (n.olderPlain != n.current)
            byHash_.push_back({n.olderPlain, row});
        if (n.olderVq && *n.olderVq != n.current && *n.olderVq != n.olderPlain)
            byHash_.push_back({*n.olderVq, row});
    }
    // Pairs sort by hash and then row, which is what RowsNamed's binary search needs.
    std::sort(byHash_.begin(), byHash_.end());
}

std::vector<int> ArchivePackNames::RowsNamed(std::uint32_t hash) const
{
    std::vector<int> rows;
    // Pairing the hash with INT32_MIN puts lower_bound on the first pair of that hash, whatever
    // its row.
    for (auto at = std::lower_bound(byHash_.begin(), byHash_.end(), std::pair<std::uint32_t, int>{hash, INT32_MIN});
         at != byHash_.end() && at->first == hash; ++at)
        rows.push_back(at->second);
    // Returns the matching rows ascending and each once; an unknown hash gives an empty vector.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

// One row's names without building the whole index; exceptions from opening or reading go to the
// caller.
PackNames RowPackNames(const std::string& archivePath, const TextureCatalogue& catalogue, int row,
                       const PackPalette* palette)
{
    const EntryTexture t = ReadEntryTexture(archivePath, catalogue, row);
    const FileStream archive(archivePath, FileStream::Mode::ReadShared);
    return NamesFromArchive(&archive, t, palette);
}

std::vector<PictureMatch> WhichTexture(const std::string& archivePath, const TextureCatalogue& catalogue,
                                       const ArchivePackNames& names, const std::string& picturePath,
                                       const pvr::Palette* palette)
{
    std::vector<PictureMatch> matches;
    // An exact name match wins outright: those rows are returned as name matches with no PSNR, and
    // no picture is decoded.
    if (const std::optional<std::uint32_t> hash = HashOfPackFileName(picturePath)) {
        for (const int row : names.RowsNamed(*hash))
            matches.push_back({row, true, std::nullopt});
        if (!matches.empty())
            return matches;
    }
    // Otherwise the picture is decoded, and a decode failure propagates. Every row with the same
    // sides that Fits() is decoded and kept if its PSNR reaches kDumpPsnr, so several rows can
    // match.
    const pvr::Image picture = ReadPicture(picturePath);
    const EntryReader reader(archivePath, catalogue);
    for (std::size_t i = 0; i < catalogue.Count(); ++i) {
        try {
            const EntryTexture t = reader.Read(static_cast<int>(i));
            if (t.header.width != picture.width || t.header.height != picture.height || !t.Fits())
                continue;
            const double psnr = Psnr(WholePicture(t, palette), picture);
            if (psnr >= kDumpPsnr)
                matches.push_back({static_cast<int>(i), false, psnr});
        } catch (const std::exception&) {
            // a row that cannot be read or decoded is no match
        }
    }
    return matches;
}

namespace {

// A source pixel index and the fraction of it that falls inside one target pixel.
struct Span {
    int source;
    double weight;
};

// For each target position, the source positions it covers and their shares.
std::vector<std::vector<Span>> Coverage(int from, int to)
{
    // Target pixel t spans [t*scale, (t+1)*scale) in source units. From 5 to 2, scale is 2.5:
    // target 0 takes sources 0, 1 and 2 with weights 1, 1 and 0.5, and target 1 takes 2, 3 and 4
    // with 0.5, 1 and 1. Each target's weights sum to scale.
    std::vector<std::vector<Span>> spans(static_cast<std::size_t>(to));
    const double scale = static_cast<double>(from) / to;
    for (int t = 0; t < to; ++t) {
        const double start = t * scale, end = (t + 1) * scale;
        for (int s = static_cast<int>(std::floor(start)); s < from && s < end; ++s) {
            const double w = std::min<double>(end, s + 1) - std::max<double>(start, s);
            // Drops slivers that only floating-point rounding creates.
            if (w > 1e-12)
                spans[static_cast<std::size_t>(t)].push_back({s, w});
        }
    }
    return spans;
}

// Rounds to nearest and clamps into 0..255.
std::uint32_t Channel(double v) { return static_cast<std::uint32_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

// Area-weighted box filter built from the two Coverage tables; a picture already at the wanted
// sides is returned as it is. Colour is averaged with alpha as weight, so transparent pixels lend
// no colour to their neighbours, and alpha is the plain mean over the covered area.
pvr::Image ReducePicture(const pvr::Image& picture, int width, int height)
{
    if (picture.width == width && picture.height == height)
        return picture;
    const auto xs = Coverage(picture.width, width), ys = Coverage(picture.height, height);
    pvr::Image out(width, height, pvr::Image::Unset{});
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double premul[3] = {}, plain[3] = {}, alpha = 0, area = 0;
            for (const Span& sy : ys[static_cast<std::size_t>(y)]) {
                for (const Span& sx : xs[static_cast<std::size_t>(x)]) {
                    const pvr::Rgba p = picture.at(sx.source, sy.source);
                    const double w = sx.weight * sy.weight, a = pvr::Alpha(p) / 255.0;
                    const double c[3] = {double(pvr::Red(p)), double(pvr::Green(p)), double(pvr::Blue(p))};
                    for (int k = 0; k < 3; ++k) {
                        premul[k] += c[k] * a * w;
                        plain[k] += c[k] * w;
                    }
                    alpha += a * w;
                    area += w;
                }
            }
            double c[3];
            for (int k = 0; k < 3; ++k)  // an area wholly transparent keeps its plain mean colour
                c[k] = alpha > 1e-9 ? premul[k] / alpha : plain[k] / area;
            // Two equal-weight sources, opaque red and transparent black, give colour (255,0,0)
            // from the premultiplied sum, and alpha 0.5 * 255 = 127.5, which rounds to 128.
            out.at(x, y) = pvr::PackRgba(Channel(c[0]), Channel(c[1]), Channel(c[2]), Channel(alpha / area * 255.0));
        }
    }
    return out;
}

// An empty string accepts the picture. Equal sides are accepted outright. A different aspect,
// cross-multiplied in 64 bits so large sides cannot overflow, is refused, and so is a smaller
// picture. A larger picture of the same aspect is accepted for ReducePicture to shrink: 512x256
// for a 256x128 texture passes, since 512*128 == 256*256.
std::string PackSidesRefusal(int pw, int ph, int tw, int th)
{
    if (pw == tw && ph == th)
        return "";
    if (static_cast<std::int64_t>(pw) * th != static_cast<std::int64_t>(ph) * tw)
        return "the picture is " + SidesText(pw, ph) + ", of another aspect than the texture's " + SidesText(tw, th);
    if (pw < tw)
        return "the picture is " + SidesText(pw, ph) + ", smaller than the texture's " + SidesText(tw, th);
    return "";
}

namespace {

// Which of a row's names a hash is, in the order the loader tries them (0 first).
int NamePriority(const PackNames& n, std::uint32_t hash)
{
    if (hash == n.current)
        return 0;
    if (n.olderVq && hash == *n.olderVq)
        return 1;
    // Any other hash ranks last, including olderPlain.
    return 2;
}

// Every picture file under the folder, by path.
std::vector<std::filesystem::path> PackFiles(const std::string& dir)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // The error_code form turns a missing or unreadable path into this message instead of a
    // filesystem exception.
    if (!fs::is_directory(dir, ec))
        throw Error("The pack folder \"" + Escaped(dir) + "\" is not a folder; give the folder that holds the "
                    "pack's pictures");
    std::vector<fs::path> files;
    // Folders that deny permission are skipped rather than failing the walk.
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
    if (ec)
        throw Error("Cannot read the pack folder \"" + Escaped(dir) + "\": " + ec.message());
    for (; it != end; it.increment(ec)) {
        if (ec)
            throw Error("Cannot read the pack folder \"" + Escaped(dir) + "\": " + ec.message());
        std::error_code fileEc;
        // An entry whose type cannot be read is treated as not a regular file and skipped.
        if (it->is_regular_file(fileEc) && IsPackPictureName(it->path().filename().string()))
            files.push_back(it->path());
    }
    // Sorted by path, so "first by path" in ImportPack does not depend on the directory's listing
    // order.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

// Sorts range indices by offset, then compares each range with every later one that starts before
// it ends. Once a start reaches aEnd all later ones do too, so every overlapping pair is checked.
// Overlaps writing identical bytes pass. For a at 100 with 8 bytes and b at 104 with 8 bytes,
// a.bytes[4..8) is compared with b.bytes[0..4).
void RefuseDisagreeingRanges(const journal::Change& change)
{
    const auto texture = [&](std::size_t i) {
        // A range with no texture label is named by its offset.
        return i < change.textures.size() ? change.textures[i]
                                          : "the bytes at offset " + std::to_string(change.ranges[i].offset);
    };
    std::vector<std::size_t> order(change.ranges.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return change.ranges[a].offset < change.ranges[b].offset; });
    for (std::size_t k = 0; k < order.size(); ++k) {
        const journal::Range& a = change.ranges[order[k]];
        const std::int64_t aEnd = a.offset + static_cast<std::int64_t>(a.bytes.size());
        for (std::size_t m = k + 1; m < order.size() && change.ranges[order[m]].offset < aEnd; ++m) {
            const journal::Range& b = change.ranges[order[m]];
            const std::int64_t end = std::min(aEnd, b.offset + static_cast<std::int64_t>(b.bytes.size()));
            if (!std::equal(a.bytes.begin() + (b.offset - a.offset), a.bytes.begin() + (end - a.offset), b.bytes.begin()))
                throw ImportRefused("The pack's pictures for " + texture(order[k]) + " and " +
                                    texture(order[m]) + " would write different bytes over the same "
                                    "bytes of the archive (from offset " + std::to_string(b.offset) +
                                    "); nothing was written. Remove one of the two pictures from the pack");
        }
    }
}

PackImportResult ImportPack(const WorkFolders& folders, const std::string& archivePath,
                            const TextureCatalogue& catalogue, const std::string& packDir,
                            const PackImportOptions& options)
{
    PackImportResult result;
    const std::vector<std::filesystem::path> files = PackFiles(packDir);
    std::optional<FileStream> archive;
    // A dry run never opens the archive for writing, but it still reads, encodes and refuses
    // exactly as a real import does.
    if (!options.dryRun)
        archive.emplace(archivePath, FileStream::Mode::WriteExisting);
    const ArchivePackNames names(archivePath, catalogue, options.namePalette);
    const EntryReader reader(archivePath, catalogue);

    // Which picture each entry is written from: the one whose name the loader tries first, then the
    // first by path. Entries are told apart by their offsets (a row listed twice is one entry).
    struct Claim {
        std::size_t picture;
        int priority;
        int row;
    };
    std::map<std::int64_t, Claim> claims;
    // First pass: every picture is recorded in path order, and each one claims every entry its
    // name maps to. Entries are keyed by offset, and result.pictures.size() before the push is
    // this picture's index.
    for (const auto& file : files) {
        PackPicture p;
        p.path = file.string();
        const std::optional<std::uint32_t> hash = HashOfPackFileName(file.filename().string());
        if (!hash) {
            p.status = PackPictureStatus::Ignored;
            p.reason = "its name before the last dot is not a hexadecimal number of 32 bits, so the emulator "
                       "ignores it too";
        } else {
            p.hash = *hash;
            p.rows = names.RowsNamed(*hash);
            // Failed is provisional: the second pass turns it into Imported or Unchanged, or
            // leaves it with a reason.
            p.status = p.rows.empty() ? PackPictureStatus::NotInArchive : PackPictureStatus::Failed;
            for (const int row : p.rows) {
                const std::int64_t offset = HexOrZero(catalogue.offsets[static_cast<std::size_t>(row)]);
                const Claim claim{result.pictures.size(), NamePriority(names.Row(static_cast<std::size_t>(row)), *hash), row};
                auto [at, inserted] = claims.emplace(offset, claim);
                // A strictly better priority takes the entry over, and a tie keeps the earlier
                // claim, which is the first by path.
                if (!inserted && claim.priority < at->second.priority)
                    at->second = claim;
            }
        }
        result.pictures.push_back(std::move(p));
    }

    journal::Change change;
    change.kind = "pack-import";
    std::vector<int> rangeRows;
    // Second pass: only provisional pictures are decoded, and a picture that cannot be read keeps
    // Failed with the reader's message.
    for (std::size_t i = 0; i < result.pictures.size(); ++i) {
        PackPicture& p = result.pictures[i];
        if (p.status != PackPictureStatus::Failed)
            continue;
        pvr::Image picture;
        try {
            picture = ReadPicture(p.path);
        } catch (const std::exception& e) {
            p.reason = e.what();
            continue;
        }
        // Identical copies encode alike: one encoding serves them all.
        struct Encoded {
            EntryTexture texture;
            EncodedPicture encoded;
        };
        std::vector<Encoded> done;
        std::vector<int> written, unchanged;
        std::set<std::int64_t> offsets;
        for (const int row : p.rows) {
            const std::string label = "row " + std::to_string(row) + " \"" +
                                      Escaped(catalogue.names[static_cast<std::size_t>(row)]) + "\"";
            const std::int64_t offset = HexOrZero(catalogue.offsets[static_cast<std::size_t>(row)]);
            // Cannot miss: every row in p.rows was emplaced by its offset in the first pass.
            const Claim& claim = claims.at(offset);
            if (claim.picture != i) {
                p.rowRefusals.push_back(label + ": written from " + Escaped(result.pictures[claim.picture].path) +
                                        (claim.priority < NamePriority(names.Row(static_cast<std::size_t>(row)), p.hash)
                                             ? ", whose name the emulator tries first"
                                             : ", the first picture of its name by path"));
                continue;
            }
            // Two rows naming one entry write it once.
            if (!offsets.insert(offset).second)
                continue;  // the same entry listed again
            try {
                const EntryTexture t = reader.Read(row);
                const std::string sides =
                    PackSidesRefusal(picture.width, picture.height, t.header.width, t.header.height);
                if (!sides.empty()) {
                    p.rowRefusals.push_back(label + ": " + sides);
                    continue;
                }
                // Same formats, sides and source bytes encode alike, so such entries reuse the
                // first encoding instead of encoding again.
                auto same = std::find_if(done.begin(), done.end(), [&](const Encoded& e) {
                    return e.texture.header.pixelFormat == t.header.pixelFormat &&
                           e.texture.header.dataFormat == t.header.dataFormat &&
                           e.texture.header.width == t.header.width && e.texture.header.height == t.header.height &&
                           e.texture.data == t.data;
                });
                if (same == done.end()) {
                    ImportOptions how;
                    how.palette = options.palette;
                    how.dither = options.dither;
                    // The picture is reduced to the texture's sides before encoding;
                    // PackSidesRefusal has already ensured it is not smaller.
                    done.push_back({t, EncodeForEntry(t, ReducePicture(picture, t.header.width, t.header.height), how)});
                    same = done.end() - 1;
                }
                const EncodedPicture& e = same->encoded;
                // An encoding equal to what the archive holds adds no range to the journal.
                if (e.unchanged) {
                    unchanged.push_back(row);
                    continue;
                }
                // Keeps the worst PSNR across the rows this picture writes.
                if (e.psnr)
                    p.psnr = p.psnr ? std::min(*p.psnr, *e.psnr) : *e.psnr;
                change.textures.push_back(JournalTexture(catalogue, row));
                change.ranges.push_back({t.DataOffset(), e.bytes});
                rangeRows.push_back(row);
                written.push_back(row);
                result.bytes += static_cast<std::int64_t>(e.bytes.size());
            } catch (const std::exception& e) {
                p.rowRefusals.push_back(label + ": " + e.what());
            }
        }
        // p.rows narrows to the rows actually written, or else to the unchanged ones; with
        // neither, the picture stays Failed with its first refusal as reason.
        if (!written.empty()) {
            p.status = PackPictureStatus::Imported;
            p.rows = written;
        } else if (!unchanged.empty()) {
            p.status = PackPictureStatus::Unchanged;
            p.rows = unchanged;
        } else {
            p.reason = p.rowRefusals.empty() ? "no row of its name could be written" : p.rowRefusals.front();
        }
    }

    // Runs before the counts and before any write, so a conflict aborts the whole import, dry run
    // included, with the archive untouched.
    RefuseDisagreeingRanges(change);

    for (const PackPicture& p : result.pictures) {
        switch (p.status) {
        case PackPictureStatus::Imported: ++result.imported; break;
        case PackPictureStatus::Unchanged: ++result.unchanged; break;
        case PackPictureStatus::NotInArchive: ++result.notInArchive; break;
        case PackPictureStatus::Failed: ++result.failed; break;
        case PackPictureStatus::Ignored: break;
        }
    }
    // All ranges go out as one journal change, and only when the archive was opened and something
    // differs.
    if (archive && !change.ranges.empty())
        journal::Apply(folders.base, *archive, change);
    return result;
}

namespace {

void MakeFolder(const std::string& dir)
{
    std::error_code ec;
    // The creation error is reported only if the path is still not a folder afterwards, so an
    // existing folder is accepted.
    std::filesystem::create_directories(dir, ec);
    if (!std::filesystem::is_directory(dir))
        throw Error("Cannot create the folder \"" + Escaped(dir) + "\"" + (ec ? ": " + ec.message() : std::string()) +
                    "; nothing was written");
}

// Writes the picture as OUTDIR/HASH.png; a failure is the row's.
void WritePackPicture(const std::string& outDir, std::uint32_t hash, const pvr::Image& picture, PackExportRow& row)
{
    const std::vector<std::uint8_t> png = pvr::EncodePng(picture, 6);
    // row.file is set before encoding output is written, so a row whose write fails still records
    // the intended path.
    row.file = outDir + "/" + PackFileName(hash);
    OutputFile out(row.file);
    out.Write(png.data(), png.size());
    out.Commit();
}

}  // namespace

PackExportResult ExportPack(const std::string& archivePath, const TextureCatalogue& catalogue,
                            const std::string& outDir, const PackPalette* namePalette, const pvr::Palette* palette)
{
    // Names are worked out before the folder is created, so a failure there leaves no empty folder
    // behind.
    const ArchivePackNames names(archivePath, catalogue, namePalette);
    MakeFolder(outDir);
    const EntryReader reader(archivePath, catalogue);
    PackExportResult result;
    std::map<std::uint32_t, std::string> files;
    for (std::size_t i = 0; i < catalogue.Count(); ++i) {
        const int row = static_cast<int>(i);
        // result.rows lists every catalogue row, whatever its outcome.
        result.rows.push_back(row);
        PackExportRow r;
        r.row = row;
        const PackNames& n = names.Row(i);
        if (!n.computable) {
            r.reason = n.why;
            result.skipped.push_back(r);
            continue;
        }
        // A later row with an already-written name reuses that file as a copy. A name whose write
        // failed is not recorded, so the next row of that name tries again.
        if (const auto seen = files.find(n.current); seen != files.end()) {
            r.file = seen->second;
            r.copy = true;
            result.written.push_back(r);
            continue;
        }
        try {
            WritePackPicture(outDir, n.current, WholePicture(reader.Read(row), palette), r);
            files[n.current] = r.file;
            result.written.push_back(r);
        } catch (const std::exception& e) {
            r.reason = e.what();
            result.failed.push_back(r);
        }
    }
    return result;
}

// Only rows that differ between the two archives are exported. Names come from the original
// archive and pictures from the changed one, so each file carries the changed picture under the
// original texture's name.
PackExportResult ExportChangedPack(const std::string& originalPath, const TextureCatalogue& original,
                                   const std::string& changedPath, const TextureCatalogue& changed,
                                   const std::string& outDir, const PackPalette* namePalette,
                                   const pvr::Palette* palette)
{
    const std::string a = FileNamePart(originalPath), b = FileNamePart(changedPath);
    PackExportResult result;
    for (const std::size_t row : DifferingRows(originalPath, original, changedPath, changed))
        result.rows.push_back(static_cast<int>(row));
    const EntryReader changedReader(changedPath, changed);
    const ArchivePackNames names(originalPath, original, namePalette);
    MakeFolder(outDir);
    std::map<std::uint32_t, std::pair<int, std::vector<std::uint8_t>>> files;  // name: row, its new bytes
    for (const int row : result.rows) {
        PackExportRow r;
        r.row = row;
        const PackNames& n = names.Row(static_cast<std::size_t>(row));
        if (!n.computable) {
            r.reason = n.why;
            result.skipped.push_back(r);
            continue;
        }
        try {
            const EntryTexture c = changedReader.Read(row);
            // A repeated name is a copy only when the changed data is byte-identical to the first
            // row's; otherwise the row fails and the explanation names the row whose picture was
            // written.
            if (const auto seen = files.find(n.current); seen != files.end()) {
                r.file = outDir + "/" + PackFileName(n.current);
                if (seen->second.second == c.data) {
                    r.copy = true;
                    result.written.push_back(r);
                } else {
                    r.reason = "it has the same name in " + a + " as row " + std::to_string(seen->second.first) +
                               ", whose picture in " + b + " differs from its own; only row " +
                               std::to_string(seen->second.first) + "'s is written, and the emulator shows it for both";
                    result.failed.push_back(r);
                }
                continue;
            }
            WritePackPicture(outDir, n.current, WholePicture(c, palette), r);
            // Records the writing row and its changed bytes for later rows that share this name.
            files[n.current] = {row, c.data};
            result.written.push_back(r);
        } catch (const std::exception& e) {
            r.reason = e.what();
            result.failed.push_back(r);
        }
    }
    return result;
}

}  // namespace veskar
