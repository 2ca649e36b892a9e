#include "operations/scan.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "catalogue/catalogue.h"
#include "catalogue/entry.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/mapped_file.h"
#include "pvr/format.h"

namespace veskar {

namespace {

// A character of a name as the catalogue shows it: printable ASCII, or a printable Latin-1 letter or
// sign (the catalogue reads every byte as Latin-1; its C1 controls, 80 to 9F, are left out).
bool Printable(std::uint8_t c) { return (c >= 0x20 && c <= 0x7E) || c >= 0xA0; }

// The archive's bytes, mapped read only; empty for an empty file.
class MappedArchive {
public:
    // Refuses an archive of 2 GB or more (index offsets are 32-bit) by its size, before anything of it
    // is mapped or read.
    explicit MappedArchive(const std::string& path)
    {
        const OpenedInput in = OpenInput(path);
        if (in.kind == OpenedInput::Kind::Directory)
            ThrowCannotOpen(path, EISDIR);
        if (in.kind == OpenedInput::Kind::Other)
            throw Error(NotRegularFileMessage(path));
        if (!in.fd)
            ThrowCannotOpen(path, in.error);
        if (static_cast<std::uint64_t>(in.size) > 0x7FFFFFFFu) {
            throw Error("\"" + Escaped(path) + "\" holds " + std::to_string(in.size) +
                        " bytes; an index file can only point into the first 2 GB of an archive");
        }
        map_ = MappedFile(in.fd, static_cast<std::size_t>(in.size), MappedFile::Access::Sequential);
    }

    std::span<const std::uint8_t> Bytes() const { return map_.Bytes(); }

private:
    MappedFile map_;
};

// Bytes 4..7 of a header: known pixel and data format codes (palettised data also takes the palette
// code 6), then two zero bytes. Checked for 16 positions at once where SSE2 is there.
bool QuickCheck(const std::uint8_t* p) { return p[6] == 0 && p[7] == 0 && p[5] >= 1 && p[5] <= 0x12 && p[4] <= 6; }

// The first position at or after `from` (and at most `last`) whose bytes pass QuickCheck; last + 1 if
// none does. Needs last + 32 <= the archive's size.
std::size_t NextCandidate(const std::uint8_t* b, std::size_t from, std::size_t last)
{
    std::size_t q = from;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i maxData = _mm_set1_epi8(0x11), maxPixel = _mm_set1_epi8(6), one = _mm_set1_epi8(1);
    for (; q + 16 <= last + 1; q += 16) {
        const __m128i pf = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + q + 4));
        const __m128i df = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + q + 5)), one);
        const __m128i z6 = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + q + 6)), zero);
        const __m128i z7 = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + q + 7)), zero);
        const __m128i pfOk = _mm_cmpeq_epi8(_mm_min_epu8(pf, maxPixel), pf);
        const __m128i dfOk = _mm_cmpeq_epi8(_mm_min_epu8(df, maxData), df);
        const int mask = _mm_movemask_epi8(_mm_and_si128(_mm_and_si128(z6, z7), _mm_and_si128(pfOk, dfOk)));
        if (mask)
            return q + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; q <= last; ++q)
        if (QuickCheck(b + q))
            return q;
    return last + 1;
}

std::string NameOf(const std::uint8_t* p)
{
    std::string name;
    for (int i = 16; i < 32 && p[i]; ++i)
        name.push_back(static_cast<char>(p[i]));
    return name;
}

}  // namespace

bool LooksLikeEntryHeader(const std::uint8_t* p, std::size_t& layoutBytes)
{
    if (!QuickCheck(p))
        return false;
    const std::uint8_t pf = p[4], df = p[5];
    if (!pvr::IsSupportedDataFormat(df))
        return false;
    if (!(pvr::IsSupportedPixelFormat(pf) || (pvr::IsPalettised(df) && pf == pvr::pixel::Argb8888)))
        return false;
    // The name: printable characters from byte 16, at least one, then zeros only.
    if (!Printable(p[16]) || p[16] == ' ')
        return false;
    int i = 17;
    while (i < 32 && Printable(p[i]))
        ++i;
    for (; i < 32; ++i)
        if (p[i] != 0)
            return false;
    const int w = pvr::ReadU16(p + 8), h = pvr::ReadU16(p + 10);
    if (w == 0 || h == 0 || w > pvr::kMaxSide || h > pvr::kMaxSide)
        return false;
    const bool linear = df == pvr::data::Rectangle || df == pvr::data::Stride;
    if (!linear && (!pvr::IsPowerOfTwo(w) || !pvr::IsPowerOfTwo(h)))
        return false;
    if (pvr::IsMipmapped(df) && w != h)
        return false;
    try {
        layoutBytes = pvr::LayoutOf(df, w, h).totalBytes;
    } catch (const pvr::FormatError&) {
        return false;
    }
    return true;
}

ScanResult FindEntries(std::span<const std::uint8_t> archive)
{
    ScanResult result;
    result.archiveSize = static_cast<std::int64_t>(archive.size());
    if (archive.size() < kEntryHeaderSize)
        return result;
    const std::uint8_t* b = archive.data();
    const std::size_t size = archive.size();
    const std::size_t last = size - kEntryHeaderSize;  // the last position a whole header fits at
    std::size_t pos = 0;
    bool afterEntry = false;
    // Accepts the header at q when its data fits; returns true and moves pos past the data.
    const auto take = [&](std::size_t q) {
        std::size_t bytes = 0;
        if (!LooksLikeEntryHeader(b + q, bytes))
            return false;
        const std::size_t present = size - q - kEntryHeaderSize;
        if (bytes > present) {
            if (result.cut.size() < ScanResult::kCutDetails)
                result.cut.push_back(
                    {static_cast<std::int64_t>(q), NameOf(b + q), bytes, static_cast<std::int64_t>(present)});
            ++result.cutCount;
            return false;
        }
        result.offsets.push_back(static_cast<std::int64_t>(q));
        pos = q + kEntryHeaderSize + bytes;
        afterEntry = true;
        return true;
    };
    while (pos <= last) {
        if (afterEntry) {
            afterEntry = false;
            bool found = false;
            std::size_t tried = SIZE_MAX;
            for (const std::size_t align : {1, 4, 16, 32}) {
                const std::size_t q = (pos + align - 1) / align * align;
                if (q > last)
                    break;
                if (q == tried)
                    continue;
                tried = q;
                if (take(q)) {
                    found = true;
                    break;
                }
            }
            if (found)
                continue;
        }
        const std::size_t q = NextCandidate(b, pos, last);
        if (q > last)
            break;
        if (!take(q))
            pos = q + 1;
    }
    return result;
}

ScanResult ScanArchive(const std::string& archivePath)
{
    const MappedArchive archive(archivePath);
    return FindEntries(archive.Bytes());
}

std::string IndexFileText(const std::vector<std::int64_t>& offsets)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(offsets.size() * 10);
    for (const std::int64_t o : offsets) {
        char buf[20];
        int n = 0;
        std::uint64_t v = static_cast<std::uint64_t>(o);
        do {
            buf[n++] = digits[v & 15];
            v >>= 4;
        } while (v);
        while (n)
            text.push_back(buf[--n]);
        text += "\r\n";
    }
    return text;
}

bool WriteIndexFile(const WorkFolders& folders, const std::string& archivePath,
                    const std::vector<std::int64_t>& offsets, std::string& refusal)
{
    const std::string name = FileNamePart(archivePath);
    const std::string target = folders.System() + name + ".txt";
    if (!DirectoryExists(folders.System()))
        throw Error("Cannot write the index file \"" + target + "\": the folder \"" + folders.System() +
                    "\" does not exist");
    const std::string existing = FindIndexFile(folders.System(), name);
    if (!existing.empty() || NameTaken(target)) {
        refusal = "The index file \"" + Escaped(existing.empty() ? target : existing) + "\" of \"" + Escaped(name) +
                  "\" exists; it is left as it is. Remove it first to write a new one.";
        return false;
    }
    // Written beside it under a temporary name, then linked to its own name, which fails rather than
    // replace anything (a link included) that appeared meanwhile.
    const std::string text = IndexFileText(offsets);
    OutputFile out(target, OutputFile::Existing::Refuse, true);
    out.Write(text.data(), text.size());
    if (!out.Commit()) {
        refusal = "The index file \"" + Escaped(target) + "\" of \"" + Escaped(name) +
                  "\" exists; it is left as it is. Remove it first to write a new one.";
        return false;
    }
    return true;
}

}  // namespace veskar
