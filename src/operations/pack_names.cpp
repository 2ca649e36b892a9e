// Emulator texture packs: the names of a texture, and which textures a dumped picture is.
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

// The seed for every XXH32 hash here; any other seed changes every name.
constexpr std::uint32_t kSeed = 7;

// Small VQ formats, with or without mipmaps, get no name.
bool IsSmallVq(std::uint8_t d) { return d == pvr::data::SmallVq || d == pvr::data::SmallVqMips; }

std::uint32_t Xxh32(const std::uint8_t* p, std::size_t n) { return XXH32(p, n, kSeed); }

}  // namespace

PackPalette ReadPackPalette(std::span<const std::uint8_t> file)
{
    // Only its checks matter; the palette it returns is discarded.
    pvr::ReadPalette(file);  // the same checks as the decoder's
    const std::uint8_t format = file[8];
    // The format byte at offset 8 chooses 4-byte entries for ARGB8888 and 2-byte entries
    // otherwise; entries start at offset 16.
    const std::size_t entryBytes = format == pvr::pixel::Argb8888 ? 4 : 2;
    const std::size_t count = pvr::PaletteColourCount(file);
    PackPalette palette;
    // Stops at the colour count or at the file's end, whichever comes first, so a short file
    // yields fewer words.
    for (std::size_t i = 0; i < count && 16 + (i + 1) * entryBytes <= file.size(); ++i) {
        const std::uint8_t* p = file.data() + 16 + i * entryBytes;
        palette.words.push_back(entryBytes == 4 ? pvr::ReadU32(p) : pvr::ReadU16(p));
    }
    return palette;
}

PackPalette ReadPackPaletteFile(const std::string& path)
{
    // The read is capped at the 16-byte header, 256 four-byte entries and 64 KiB more.
    const std::vector<std::uint8_t> bytes = pvr::ReadFileBytes(path, 16 + 256 * 4 + 64 * 1024);
    try {
        return ReadPackPalette(bytes);
    } catch (const pvr::FormatError& e) {
        throw Error(Escaped(path) + " is not a readable PVP palette: " + e.what());
    }
}

std::uint32_t PaletteHash(const PackPalette& palette, int colours)
{
    // The buffer holds exactly colours*4 bytes. Missing palette words stay zero and extra ones are
    // ignored.
    std::vector<std::uint8_t> words(static_cast<std::size_t>(colours) * 4, 0);
    for (std::size_t i = 0; i < palette.words.size() && i < static_cast<std::size_t>(colours); ++i)
        for (int b = 0; b < 4; ++b)
            words[i * 4 + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(palette.words[i] >> (8 * b));
    return Xxh32(words.data(), words.size());
}

// Bit 31 marks mipmapped formats, bit 30 VQ, bits 27-29 the hardware pixel format, and bit 26
// non-palettised rectangle or stride data. Example: Vq with pixel format 1 gives 1<<30 | 1<<27 =
// 0x48000000.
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

// Checks run in order, and the first failure sets why and returns with computable false: small VQ,
// unreadable layout, stride with a non-power-of-two height, no control bits, no palette, data
// shorter than the layout.
PackNames NamesOf(std::uint8_t pixelFormat, std::uint8_t dataFormat, int width, int height,
                  std::span<const std::uint8_t> data, const PackPalette* palette)
{
    PackNames n;
    const auto format = [dataFormat] { return "data format " + pvr::HexCode(dataFormat); };
    if (IsSmallVq(dataFormat)) {
        n.why = "small VQ (" + format() +
                "): the hardware reads a 2048-byte codebook of which the texture's small "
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
        // Palettised formats up to Pal4Mips are described as 4-bit, the rest as 8-bit.
        n.why = std::string("palettised (") + (dataFormat <= pvr::data::Pal4Mips ? "4" : "8") + "-bit, " + format() +
                "): its name includes its palette's; give the palette with --palette FILE.pvp";
        return n;
    }
    if (data.size() < layout.totalBytes) {
        n.why = "cut by the archive's end: its layout needs " + std::to_string(layout.totalBytes) +
                " bytes after its header, the archive holds " + std::to_string(data.size());
        return n;
    }

    std::uint32_t h = 0;
    std::optional<std::uint32_t> older;
    // The current VQ name hashes the codebook at the data's start followed by the top level's
    // bytes, fed through one streaming state.
    if (pvr::IsVq(dataFormat)) {
        XXH32_state_t* state = XXH32_createState();
        XXH32_reset(state, kSeed);
        XXH32_update(state, data.data(), pvr::kCodebookBytes);
        XXH32_update(state, data.data() + layout.topOffset, layout.topBytes);
        h = XXH32_digest(state);
        XXH32_freeState(state);
        // The older VQ name hashes width*height/8 bytes starting one codebook before the top
        // level. For 256x256 that is 8192 bytes.
        const std::size_t olderBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) / 8;
        older = Xxh32(data.data() + layout.topOffset - pvr::kCodebookBytes, olderBytes);
    } else {
        // Other formats hash the top level's bytes only.
        h = Xxh32(data.data() + layout.topOffset, layout.topBytes);
    }
    if (palettised) {
        const bool four = dataFormat == pvr::data::Pal4 || dataFormat == pvr::data::Pal4Mips;
        // The palette hash covers 16 colours for 4-bit and 256 for 8-bit, and is XORed into both
        // the current and the older hash.
        const std::uint32_t p = PaletteHash(*palette, four ? 16 : 256);
        h ^= p;
        if (older)
            *older ^= p;
        n.assumption = "the palette is taken as loaded at the start of a palette bank (an assumption)";
    }
    if (pixelFormat == pvr::pixel::Rgb555 && !palettised)
        n.assumption = "RGB555 is taken as ARGB1555, the hardware format games draw it in (an assumption)";
    n.computable = true;
    // The current name is the hash XOR the control bits. olderPlain is the bare older hash for VQ,
    // else the bare (palette-mixed) hash; olderVq carries the control bits.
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
    // Lower-case hex without leading zeros: 0x00ab12cd gives "ab12cd.png". Eight digits, ".png"
    // and the terminator fit in 16 bytes.
    std::snprintf(text, sizeof text, "%x.png", static_cast<unsigned>(hash));
    return text;
}

std::optional<std::uint32_t> HashOfPackFileName(const std::string& fileName)
{
    const std::size_t slash = fileName.find_last_of('/');
    // Only the last path component counts, and only the part before its last dot is parsed.
    const std::string name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    if (stem.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    // Accepts either letter case and leading zeros, so "000000AB.png" and "ab.png" both give 0xab.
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
        // Checked after every digit, so a long stem is rejected before the 64-bit value could
        // overflow.
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

bool IsPackPictureName(const std::string& fileName)
{
    const std::size_t dot = fileName.find_last_of('.');
    // The dot must lie in the last path component; the extension is compared case-insensitively.
    if (dot == std::string::npos || fileName.find('/', dot) != std::string::npos)
        return false;
    const std::string ext = LowerAscii(fileName.substr(dot + 1));
    return ext == "png" || ext == "jpg" || ext == "jpeg";
}

namespace {

// The row's texture with its data read as far as its layout goes, past its room when need be.
PackNames NamesFromArchive(const FileStream* archive, const EntryTexture& t, const PackPalette* palette)
{
    // The entry's own data is used when there is no layout, when the data already covers the
    // layout, or when there is no archive stream.
    if (!t.layout || t.data.size() >= t.layout->totalBytes || !archive)
        return NamesOf(t.header.pixelFormat, t.header.dataFormat, t.header.width, t.header.height, t.data, palette);
    std::vector<std::uint8_t> data(t.layout->totalBytes);
    // Reads as far as the layout goes, past the entry's room if need be. Shrinking to the bytes
    // actually read lets NamesOf's length check report a cut texture.
    data.resize(archive->ReadAt(t.DataOffset(), data.data(), data.size()));
    return NamesOf(t.header.pixelFormat, t.header.dataFormat, t.header.width, t.header.height, data, palette);
}

}  // namespace

ArchivePackNames::ArchivePackNames(const std::string& archivePath, const TextureCatalogue& catalogue,
                                   const PackPalette* palette)
{
    std::unique_ptr<FileStream> archive;
    // A failure to open leaves archive null, so every row is named from its entry's own data or
    // fails when read.
    try {
        archive = std::make_unique<FileStream>(archivePath, FileStream::Mode::ReadShared);
    } catch (const std::exception&) {
        // each row gives the reason as the reader gives it
    }
    const EntryReader reader(archivePath, catalogue);
    // One PackNames per row. A row whose entry cannot be read keeps computable false and states
    // why.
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
        // Each distinct name of a row is listed once as a (hash, row) pair, sorted for the binary
        // search in RowsNamed.
        byHash_.push_back({n.current, row});
        if (n.olderPlain != n.current)
            byHash_.push_back({n.olderPlain, row});
        if (n.olderVq && *n.olderVq != n.current && *n.olderVq != n.olderPlain)
            byHash_.push_back({*n.olderVq, row});
    }
    std::sort(byHash_.begin(), byHash_.end());
}

std::vector<int> ArchivePackNames::RowsNamed(std::uint32_t hash) const
{
    std::vector<int> rows;
    // INT32_MIN puts the search before every pair with this hash; the loop collects rows until the
    // hash changes.
    for (auto at = std::lower_bound(byHash_.begin(), byHash_.end(), std::pair<std::uint32_t, int>{hash, INT32_MIN});
         at != byHash_.end() && at->first == hash; ++at)
        rows.push_back(at->second);
    // Rows come back ascending and without repeats.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

PackNames RowPackNames(const std::string& archivePath, const TextureCatalogue& catalogue, int row,
                       const PackPalette* palette)
{
    // Unlike the constructor, a failure to open the archive throws here.
    const EntryTexture t = ReadEntryTexture(archivePath, catalogue, row);
    const FileStream archive(archivePath, FileStream::Mode::ReadShared);
    return NamesFromArchive(&archive, t, palette);
}

std::vector<PictureMatch> WhichTexture(const std::string& archivePath, const TextureCatalogue& catalogue,
                                       const ArchivePackNames& names, const std::string& picturePath,
                                       const pvr::Palette* palette)
{
    std::vector<PictureMatch> matches;
    // A file name that hashes to any row decides the match, and the picture is not read.
    if (const std::optional<std::uint32_t> hash = HashOfPackFileName(picturePath)) {
        for (const int row : names.RowsNamed(*hash))
            matches.push_back({row, true, std::nullopt});
        if (!matches.empty())
            return matches;
    }
    const pvr::Image picture = ReadPicture(picturePath);
    const EntryReader reader(archivePath, catalogue);
    // Otherwise every row with the picture's sides whose data fits is decoded and compared. A row
    // matches at kDumpPsnr or above, with its PSNR recorded.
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

}  // namespace veskar
