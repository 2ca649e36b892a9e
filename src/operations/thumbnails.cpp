#include "operations/thumbnails.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <span>
#include <string_view>

#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/mman.h>
#include <unistd.h>

#include "catalogue/entry.h"
#include "operations/attached_palettes.h"
#include "platform/cores.h"
#include "pvr/decode.h"
#include "pvr/format.h"

namespace veskar {

namespace {

std::string Sides(int w, int h) { return std::to_string(w) + " x " + std::to_string(h); }

std::string OffsetText(std::int64_t offset)
{
    char text[24];
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(offset));
    return text;
}

// The codes behind the catalogue's format names (every name the tables give for a header byte).
struct FormatCodes {
    std::unordered_map<std::string, std::uint8_t> pixel;
    std::unordered_map<std::string, std::uint8_t> data;
};

const FormatCodes& Codes()
{
    static const FormatCodes codes = [] {
        FormatCodes c;
        for (unsigned code = 0; code < 256; ++code) {
            c.pixel.emplace(PixelFormatName(code), static_cast<std::uint8_t>(code));
            c.data.emplace(DataFormatName(code), static_cast<std::uint8_t>(code));
        }
        return c;
    }();
    return codes;
}

// The layout bytes the catalogue's header of a row asks for, when its codes and sides give a layout.
std::optional<std::size_t> ExpectedLayoutBytes(const TextureCatalogue& catalogue, std::size_t i)
{
    const FormatCodes& codes = Codes();
    const auto data = codes.data.find(catalogue.dataFormats[i]);
    if (data == codes.data.end())
        return std::nullopt;
    const std::optional<std::int32_t> w = ParseDecimal(catalogue.widths[i]);
    const std::optional<std::int32_t> h = ParseDecimal(catalogue.heights[i]);
    if (!w || !h)
        return std::nullopt;
    try {
        return pvr::LayoutOf(data->second, *w, *h).totalBytes;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Thumbnail Failure(int side, int w, int h, std::string reason)
{
    Thumbnail t;
    t.side = side;
    t.textureWidth = w;
    t.textureHeight = h;
    t.error = std::move(reason);
    return t;
}

// The premultiplied channel sums of source rows [y0, y1), one set per source column: r*a, g*a, b*a
// and a. 32 bits hold them: a column sums at most 65,535 rows of at most 255 * 255.
void SumRows(const pvr::Image& picture, int y0, int y1, std::uint32_t* columns)
{
    const int w = picture.width;
    std::fill_n(columns, static_cast<std::size_t>(w) * 4, 0u);
    for (int y = y0; y < y1; ++y) {
        const pvr::Rgba* row = picture.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
        int x = 0;
#if defined(__SSE2__)
        // Four texels at a time: their bytes widened to 16 bits, each multiplied by its alpha (the
        // alpha lane by one), then widened to 32 bits and added to their columns.
        const __m128i zero = _mm_setzero_si128();
        const __m128i alphaLanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
        const __m128i ones = _mm_set_epi16(1, 0, 0, 0, 1, 0, 0, 0);
        const auto premultiplied = [&](__m128i two) {
            const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(two, 0xFF), 0xFF);
            return _mm_mullo_epi16(two, _mm_or_si128(_mm_andnot_si128(alphaLanes, alpha), ones));
        };
        const auto add = [](std::uint32_t* at, __m128i v) {
            auto* c = reinterpret_cast<__m128i*>(at);
            _mm_storeu_si128(c, _mm_add_epi32(_mm_loadu_si128(c), v));
        };
        for (; x + 4 <= w; x += 4) {
            const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
            const __m128i low = premultiplied(_mm_unpacklo_epi8(four, zero));
            const __m128i high = premultiplied(_mm_unpackhi_epi8(four, zero));
            std::uint32_t* c = columns + static_cast<std::size_t>(x) * 4;
            add(c, _mm_unpacklo_epi16(low, zero));
            add(c + 4, _mm_unpackhi_epi16(low, zero));
            add(c + 8, _mm_unpacklo_epi16(high, zero));
            add(c + 12, _mm_unpackhi_epi16(high, zero));
        }
#endif
        for (; x < w; ++x) {
            const pvr::Rgba p = row[x];
            const std::uint32_t alpha = p >> 24;
            std::uint32_t* c = columns + static_cast<std::size_t>(x) * 4;
            c[0] += (p & 0xFF) * alpha;
            c[1] += ((p >> 8) & 0xFF) * alpha;
            c[2] += ((p >> 16) & 0xFF) * alpha;
            c[3] += alpha;
        }
    }
}

// Each thumbnail pixel is the premultiplied mean of the source texels [x0, x1) x [y0, y1) it covers:
// the rows' column sums first, then the columns of each pixel added up. `narrow`: a pixel's sums fit
// in 32 bits.
void Average(const pvr::Image& picture, Thumbnail& t, const std::vector<int>& x0, const std::vector<int>& x1,
             bool narrow)
{
    const int h = picture.height, tw = t.width, th = t.height;
    std::vector<std::uint32_t> columns(static_cast<std::size_t>(picture.width) * 4);
    for (int oy = 0; oy < th; ++oy) {
        const int y0 = static_cast<int>(static_cast<std::int64_t>(oy) * h / th);
        const int y1 = std::max(y0 + 1, static_cast<int>(static_cast<std::int64_t>(oy + 1) * h / th));
        SumRows(picture, y0, y1, columns.data());
        std::uint32_t* out = t.pixels.data() + static_cast<std::size_t>(oy) * static_cast<std::size_t>(tw);
        for (int ox = 0; ox < tw; ++ox) {
            std::uint64_t sum[4] = {0, 0, 0, 0};
            const std::uint32_t* c = columns.data() + static_cast<std::size_t>(x0[ox]) * 4;
            const std::uint32_t* const last = columns.data() + static_cast<std::size_t>(x1[ox]) * 4;
            if (narrow) {
                std::uint32_t small[4] = {0, 0, 0, 0};
#if defined(__SSE2__)
                __m128i acc = _mm_setzero_si128();
                for (; c < last; c += 4)
                    acc = _mm_add_epi32(acc, _mm_loadu_si128(reinterpret_cast<const __m128i*>(c)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(small), acc);
#else
                for (; c < last; c += 4)
                    for (int k = 0; k < 4; ++k)
                        small[k] += c[k];
#endif
                std::copy_n(small, 4, sum);
            } else {
                for (; c < last; c += 4)
                    for (int k = 0; k < 4; ++k)
                        sum[k] += c[k];
            }
            const std::uint64_t n = static_cast<std::uint64_t>(y1 - y0) * static_cast<std::uint64_t>(x1[ox] - x0[ox]);
            const std::uint64_t n255 = n * 255;
            const auto colour = [&](std::uint64_t v) { return static_cast<std::uint32_t>((v + n255 / 2) / n255); };
            const auto alpha = static_cast<std::uint32_t>((sum[3] + n / 2) / n);
            out[ox] = alpha << 24 | colour(sum[0]) << 16 | colour(sum[1]) << 8 | colour(sum[2]);
        }
    }
}

// Division without a divide instruction: for a divisor d and 0 <= x < 2^31, floor(x / d) is
// floor((x + 0.5) * inv) with inv the double nearest 1 / d. The true quotient (x + 0.5) / d lies at
// least 0.5 / d from every integer, and the two roundings move it by less than 2^-20 / d.
struct BlockDivisors {
    double colour = 1, alpha = 1;  // inverses of n * 255 and of n, for a block of n texels
    std::int32_t colourHalf = 0, alphaHalf = 0;  // the halves added first, so that means round
};

// An enlarged picture's pixels, each a single texel premultiplied as the means round it: alpha as it
// is, a colour (c * a + 127) / 255; four at a time where SSE2 is there ((v + 1 + (v >> 8)) >> 8 is
// v / 255 for every v below 65,535), in the order of a thumbnail's words (0xAARRGGBB).
void PremultiplyRow(const pvr::Rgba* row, int width, std::uint32_t* out)
{
    int x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i alphaLanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
    const __m128i half = _mm_set1_epi16(127), one = _mm_set1_epi16(1);
    const auto two = [&](__m128i texels) {
        const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(texels, 0xFF), 0xFF);
        __m128i v = _mm_add_epi16(_mm_mullo_epi16(texels, alpha), half);
        v = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(v, one), _mm_srli_epi16(v, 8)), 8);
        v = _mm_or_si128(_mm_andnot_si128(alphaLanes, v), _mm_and_si128(alphaLanes, texels));
        // r g b a -> b g r a
        return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
    };
    for (; x + 4 <= width; x += 4) {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        const __m128i low = two(_mm_unpacklo_epi8(four, zero)), high = two(_mm_unpackhi_epi8(four, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(low, high));
    }
#endif
    for (; x < width; ++x) {
        const pvr::Rgba p = row[x];
        const std::uint32_t a = p >> 24;
        const auto colour = [a](std::uint32_t c) { return (c * a + 127) / 255; };
        out[x] = a << 24 | colour(p & 0xFF) << 16 | colour((p >> 8) & 0xFF) << 8 | colour((p >> 16) & 0xFF);
    }
}

// The same means as Average, without a division per pixel: every block's sums with half the divisor
// added stay below 2^31 (the caller checks). Rows of pixels that cover the same source rows as the row
// above them (an enlarged picture's) are copies of it.
void AverageByInverses(const pvr::Image& picture, Thumbnail& t, const std::vector<int>& x0,
                       const std::vector<int>& x1, const std::vector<int>& y0, const std::vector<int>& y1)
{
    const int tw = t.width, th = t.height;
    bool single = true;  // every block one texel
    for (int ox = 0; ox < tw && single; ++ox)
        single = x1[ox] - x0[ox] == 1;
    for (int oy = 0; oy < th && single; ++oy)
        single = y1[oy] - y0[oy] == 1;
    std::vector<std::uint32_t> columns(static_cast<std::size_t>(picture.width) * (single ? 1 : 4));
    // The divisors of each column of pixels, for each height of block met so far (a few at most).
    std::vector<std::pair<int, std::vector<BlockDivisors>>> byHeight;
    const auto divisorsFor = [&](int rows) -> const std::vector<BlockDivisors>& {
        for (const auto& [height, divisors] : byHeight)
            if (height == rows)
                return divisors;
        std::vector<BlockDivisors> divisors(static_cast<std::size_t>(tw));
        for (int ox = 0; ox < tw; ++ox) {
            const std::int64_t n = std::int64_t{rows} * (x1[ox] - x0[ox]);
            BlockDivisors& d = divisors[static_cast<std::size_t>(ox)];
            d.colour = 1.0 / static_cast<double>(n * 255);
            d.alpha = 1.0 / static_cast<double>(n);
            d.colourHalf = static_cast<std::int32_t>(n * 255 / 2);
            d.alphaHalf = static_cast<std::int32_t>(n / 2);
        }
        byHeight.emplace_back(rows, std::move(divisors));
        return byHeight.back().second;
    };
    for (int oy = 0; oy < th; ++oy) {
        std::uint32_t* out = t.pixels.data() + static_cast<std::size_t>(oy) * static_cast<std::size_t>(tw);
        if (oy > 0 && y0[oy] == y0[oy - 1] && y1[oy] == y1[oy - 1]) {
            std::copy_n(out - tw, tw, out);
            continue;
        }
        if (single) {
            PremultiplyRow(picture.pixels.data() + static_cast<std::size_t>(y0[oy]) * static_cast<std::size_t>(picture.width),
                           picture.width, columns.data());
            for (int ox = 0; ox < tw; ++ox)
                out[ox] = columns[static_cast<std::size_t>(x0[ox])];
            continue;
        }
        SumRows(picture, y0[oy], y1[oy], columns.data());
        const std::vector<BlockDivisors>& divisors = divisorsFor(y1[oy] - y0[oy]);
        for (int ox = 0; ox < tw; ++ox) {
            const std::uint32_t* c = columns.data() + static_cast<std::size_t>(x0[ox]) * 4;
            const std::uint32_t* const last = columns.data() + static_cast<std::size_t>(x1[ox]) * 4;
            const BlockDivisors& d = divisors[static_cast<std::size_t>(ox)];
#if defined(__SSE2__)
            __m128i sum = _mm_set_epi32(d.alphaHalf, d.colourHalf, d.colourHalf, d.colourHalf);
            for (; c < last; c += 4)
                sum = _mm_add_epi32(sum, _mm_loadu_si128(reinterpret_cast<const __m128i*>(c)));
            const __m128d plusHalf = _mm_set1_pd(0.5);
            const __m128d rg = _mm_mul_pd(_mm_add_pd(_mm_cvtepi32_pd(sum), plusHalf), _mm_set1_pd(d.colour));
            const __m128d ba = _mm_mul_pd(_mm_add_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2))), plusHalf),
                                          _mm_set_pd(d.alpha, d.colour));
            __m128i q = _mm_unpacklo_epi64(_mm_cvttpd_epi32(rg), _mm_cvttpd_epi32(ba));  // r g b a
            q = _mm_shuffle_epi32(q, _MM_SHUFFLE(3, 0, 1, 2));                              // b g r a
            q = _mm_packs_epi32(q, q);
            out[ox] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(q, q)));
#else
            std::int64_t sum[4] = {d.colourHalf, d.colourHalf, d.colourHalf, d.alphaHalf};
            for (; c < last; c += 4)
                for (int k = 0; k < 4; ++k)
                    sum[k] += c[k];
            const auto q = [](std::int64_t v, double inverse) {
                return static_cast<std::uint32_t>((static_cast<double>(v) + 0.5) * inverse);
            };
            out[ox] = q(sum[3], d.alpha) << 24 | q(sum[0], d.colour) << 16 | q(sum[1], d.colour) << 8 | q(sum[2], d.colour);
#endif
        }
    }
}

// The largest picture a worker keeps its decoding storage for: 512 x 512 (1 MB), so that each worker
// holds little while most textures need no fresh pages.
constexpr std::size_t kKeptPictureTexels = std::size_t{1} << 18;

// Below this a block comes from the heap: a small thumbnail would waste much of its last page.
constexpr std::size_t kPagedBlockBytes = 16 * 1024;

std::size_t PageBytes()
{
    static const std::size_t page = [] {
        const long size = ::sysconf(_SC_PAGESIZE);
        return size > 0 ? static_cast<std::size_t>(size) : std::size_t{4096};
    }();
    return page;
}

bool Paged(std::size_t bytes) { return bytes >= kPagedBlockBytes; }

#if defined(MAP_POPULATE)
constexpr int kPopulate = MAP_POPULATE;
#else
constexpr int kPopulate = 0;
#endif

}  // namespace

namespace {

// Paged blocks given back are kept for the next thumbnails of their size, up to a few megabytes:
// a full cache drops one thumbnail for each one it takes, and a kept block costs neither a new mapping
// nor fresh pages to fault in.
class PagedBlockPool {
public:
    static constexpr std::size_t kKeptBytes = std::size_t{4} << 20;

    void* Take(std::size_t footprint)
    {
        const std::lock_guard lock(mutex_);
        const auto at = kept_.find(footprint);
        if (at == kept_.end() || at->second.empty())
            return nullptr;
        void* block = at->second.back();
        at->second.pop_back();
        bytes_ -= footprint;
        return block;
    }

    bool Keep(void* block, std::size_t footprint)
    {
        const std::lock_guard lock(mutex_);
        if (bytes_ + footprint > kKeptBytes)
            return false;
        kept_[footprint].push_back(block);
        bytes_ += footprint;
        return true;
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::size_t, std::vector<void*>> kept_;
    std::size_t bytes_ = 0;
};

PagedBlockPool& Pool()
{
    static PagedBlockPool* pool = new PagedBlockPool;  // outlives every thumbnail, even static ones
    return *pool;
}

}  // namespace

void* AllocatePixelBlock(std::size_t bytes)
{
    if (!Paged(bytes))
        return ::operator new(bytes);
    const std::size_t footprint = PixelBlockFootprint(bytes);
    if (void* kept = Pool().Take(footprint))
        return kept;
    // Its pages are made at once (every pixel is written next): one call, not a fault a page.
    void* block = ::mmap(nullptr, footprint, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | kPopulate, -1, 0);
    if (block == MAP_FAILED)
        throw std::bad_alloc();
    return block;
}

void FreePixelBlock(void* block, std::size_t bytes)
{
    if (block == nullptr)
        return;
    if (!Paged(bytes)) {
        ::operator delete(block);
        return;
    }
    const std::size_t footprint = PixelBlockFootprint(bytes);
    if (!Pool().Keep(block, footprint))
        ::munmap(block, footprint);
}

std::size_t PixelBlockFootprint(std::size_t bytes)
{
    if (!Paged(bytes))
        return bytes;
    const std::size_t page = PageBytes();
    return (bytes + page - 1) / page * page;
}

Thumbnail ScaleToFit(const pvr::Image& picture, int side)
{
    Thumbnail t;
    t.side = side;
    t.textureWidth = picture.width;
    t.textureHeight = picture.height;
    const int w = picture.width, h = picture.height;
    if (w <= 0 || h <= 0 || side <= 0)
        return t;
    const double scale = std::min(static_cast<double>(side) / w, static_cast<double>(side) / h);
    const int tw = std::clamp(static_cast<int>(std::lround(w * scale)), 1, side);
    const int th = std::clamp(static_cast<int>(std::lround(h * scale)), 1, side);
    t.width = tw;
    t.height = th;
    t.pixels.resize(static_cast<std::size_t>(tw) * static_cast<std::size_t>(th));

    // Each thumbnail pixel averages the source texels it covers (premultiplied, so that transparent
    // texels lend no colour); when enlarging it covers one texel, which is the nearest one.
    std::vector<int> x0(static_cast<std::size_t>(tw)), x1(static_cast<std::size_t>(tw));
    for (int ox = 0; ox < tw; ++ox) {
        x0[ox] = static_cast<int>(static_cast<std::int64_t>(ox) * w / tw);
        x1[ox] = std::max(x0[ox] + 1, static_cast<int>(static_cast<std::int64_t>(ox + 1) * w / tw));
    }
    std::vector<int> y0(static_cast<std::size_t>(th)), y1(static_cast<std::size_t>(th));
    for (int oy = 0; oy < th; ++oy) {
        y0[oy] = static_cast<int>(static_cast<std::int64_t>(oy) * h / th);
        y1[oy] = std::max(y0[oy] + 1, static_cast<int>(static_cast<std::int64_t>(oy + 1) * h / th));
    }
    // The largest block a pixel averages decides whether 32-bit sums are enough.
    int widest = 0, tallest = 0;
    for (int ox = 0; ox < tw; ++ox)
        widest = std::max(widest, x1[ox] - x0[ox]);
    for (int oy = 0; oy < th; ++oy)
        tallest = std::max(tallest, y1[oy] - y0[oy]);
    const std::uint64_t largest = static_cast<std::uint64_t>(widest) * static_cast<std::uint64_t>(tallest);
    // A block's colour sum with half its divisor added stays below 2^31.
    if (largest * (255 * 255 + 255) < (1ull << 31)) {
        AverageByInverses(picture, t, x0, x1, y0, y1);
        return t;
    }
    Average(picture, t, x0, x1, largest * 255 * 255 < (1ull << 32));
    return t;
}

int ThumbnailLevel(std::uint8_t dataFormat, int width, int side)
{
    if (!pvr::IsMipmapped(dataFormat) || side <= 0)
        return width;
    // A small VQ texture's codebook size follows its side: only levels with the same codebook.
    const bool smallVq = dataFormat == pvr::data::SmallVqMips;
    int level = width;
    while (level / 2 >= side &&
           (!smallVq || pvr::SmallVqEntries(dataFormat, level / 2) == pvr::SmallVqEntries(dataFormat, width)))
        level /= 2;
    return level;
}

Thumbnail MakeThumbnail(const FileStream& archive, std::int64_t offset, std::optional<std::int64_t> nextOffset,
                        std::optional<std::size_t> expectedLayoutBytes, int side, const pvr::Palette* palette)
{
    try {
        if (offset < 0)
            return Failure(side, 0, 0, "The texture's offset " + OffsetText(offset) + " lies before the archive's start.");
        const std::int64_t end = nextOffset.value_or(archive.Size());
        const std::int64_t room = std::max<std::int64_t>(0, end - offset - std::int64_t(kEntryHeaderSize));
        // The header and the layout bytes the catalogue expects, in one read.
        std::size_t want = std::size_t(kEntryHeaderSize) +
                           static_cast<std::size_t>(std::min<std::int64_t>(room, std::int64_t(expectedLayoutBytes.value_or(0))));
        // Each worker keeps its read buffer: no fresh pages to fault in for every texture.
        static thread_local std::vector<std::uint8_t> bytes;
        bytes.resize(want);
        std::size_t got = archive.ReadAt(offset, bytes.data(), want);
        if (got < kEntryHeaderSize)
            return Failure(side, 0, 0,
                           "The header of the texture at offset " + OffsetText(offset) + " lies past the archive's end (" +
                               std::to_string(archive.Size()) + " bytes); the index file does not match the archive.");
        std::uint8_t head[kEntryHeaderSize];
        std::copy_n(bytes.begin(), kEntryHeaderSize, head);
        const EntryHeader header = EntryHeader::Parse(head);
        const std::string sides = Sides(header.width, header.height);
        pvr::Layout layout;
        try {
            layout = pvr::LayoutOf(header.dataFormat, header.width, header.height);
        } catch (const pvr::FormatError& e) {
            return Failure(side, header.width, header.height,
                           "\"" + header.name + "\" cannot be decoded: " + e.what() + " (pixel format " +
                               pvr::HexCode(header.pixelFormat) + ", data format " + pvr::HexCode(header.dataFormat) +
                               ", " + sides + ").");
        }
        if (static_cast<std::int64_t>(layout.totalBytes) > room)
            return Failure(side, header.width, header.height,
                           "The room of \"" + header.name + "\" holds " + std::to_string(room) +
                               " bytes up to the next texture, but its " + sides + " layout needs " +
                               std::to_string(layout.totalBytes) + ".");
        // A header that no longer says what the catalogue read asks for more bytes: read the rest.
        const std::size_t need = std::size_t(kEntryHeaderSize) + layout.totalBytes;
        if (got == want && need > want) {
            bytes.resize(need);
            got += archive.ReadAt(offset + static_cast<std::int64_t>(want), bytes.data() + want, need - want);
        }
        const std::size_t dataBytes = std::min(got, need) - kEntryHeaderSize;
        const int level = ThumbnailLevel(header.dataFormat, header.width, side);
        const std::size_t levelBytes =
            level == header.width ? dataBytes : std::min(dataBytes, pvr::LayoutOf(header.dataFormat, level, level).totalBytes);
        // Pictures up to 512 x 512 are decoded into the worker's own storage, used again for the next.
        static thread_local pvr::Image kept;
        const int w = level, h = level == header.width ? header.height : level;
        pvr::Image fresh;
        pvr::Image& picture = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) <= kKeptPictureTexels ? kept : fresh;
        pvr::DecodeDataInto(picture, header.pixelFormat, header.dataFormat, w, h,
                            std::span<const std::uint8_t>(bytes.data() + kEntryHeaderSize, levelBytes), palette);
        Thumbnail t = ScaleToFit(picture, side);
        t.textureWidth = header.width;
        t.textureHeight = header.height;
        return t;
    } catch (const std::exception& e) {
        return Failure(side, 0, 0,
                       "The texture at offset " + OffsetText(offset) + " cannot be read: " + e.what() + ".");
    }
}

// ---- The service ----

namespace {

const pvr::Palette* PaletteOf(const RowPalettes* palettes, int row)
{
    const AttachedPalette* attached = palettes ? palettes->Find(static_cast<std::size_t>(row)) : nullptr;
    return attached ? &attached->palette : nullptr;
}

}  // namespace

ThumbnailService::ThumbnailService(Ready ready, std::size_t cacheBytes, unsigned workers)
    : ready_(std::move(ready)), bound_(cacheBytes)
{
    if (workers == 0)
        workers = UsableCores();
    for (unsigned i = 0; i < workers; ++i)
        workers_.emplace_back([this] { Work(); });
}

ThumbnailService::~ThumbnailService()
{
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

void ThumbnailService::SetArchive(const std::string& archivePath, const TextureCatalogue& catalogue)
{
    std::vector<RowInfo> rows(catalogue.Count());
    std::vector<std::int64_t> sorted(catalogue.Count());
    // Rows of the same formats and sides (most of an archive's) work out their layout once.
    struct Shape {
        std::string_view data, width, height;
        bool operator==(const Shape&) const = default;
    };
    struct ShapeHash {
        std::size_t operator()(const Shape& s) const
        {
            const std::hash<std::string_view> h;
            return h(s.data) ^ (h(s.width) * 31) ^ (h(s.height) * 1009);
        }
    };
    std::unordered_map<Shape, std::int64_t, ShapeHash> layouts;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].offset = HexOrZero(catalogue.offsets[i]);
        const Shape shape{catalogue.dataFormats[i], catalogue.widths[i], catalogue.heights[i]};
        auto [at, added] = layouts.try_emplace(shape, RowInfo::kNone);
        if (added)
            if (const std::optional<std::size_t> bytes = ExpectedLayoutBytes(catalogue, i))
                at->second = static_cast<std::int64_t>(*bytes);
        rows[i].layoutBytes = at->second;
        sorted[i] = rows[i].offset;
    }
    if (!std::is_sorted(sorted.begin(), sorted.end()))
        std::sort(sorted.begin(), sorted.end());
    for (RowInfo& row : rows) {
        const auto next = std::upper_bound(sorted.begin(), sorted.end(), row.offset);
        if (next != sorted.end())
            row.next = *next;
    }
    std::shared_ptr<const FileStream> archive;
    std::string openError;
    try {
        archive = std::make_shared<const FileStream>(archivePath, FileStream::Mode::ReadShared);
    } catch (const std::exception& e) {
        openError = "The archive \"" + archivePath + "\" cannot be read: " + e.what();
    }
    const std::lock_guard lock(mutex_);
    rows_ = std::move(rows);
    archive_ = std::move(archive);
    openError_ = std::move(openError);
    archiveChange_ = ++change_;
    written_.clear();
    queue_.clear();
    inFlight_.clear();
    cache_.clear();
    seen_.clear();
    bytes_ = 0;
}

void ThumbnailService::Clear()
{
    const std::lock_guard lock(mutex_);
    rows_.clear();
    archive_.reset();
    openError_.clear();
    archiveChange_ = ++change_;
    written_.clear();
    queue_.clear();
    inFlight_.clear();
    cache_.clear();
    seen_.clear();
    bytes_ = 0;
}

void ThumbnailService::SetPalettes(std::shared_ptr<const RowPalettes> palettes)
{
    const std::lock_guard lock(mutex_);
    palettes_ = std::move(palettes);
}

void ThumbnailService::SetSide(int side)
{
    const std::lock_guard lock(mutex_);
    side_ = std::max(1, side);
}

int ThumbnailService::Side() const
{
    const std::lock_guard lock(mutex_);
    return side_;
}

void ThumbnailService::Want(const std::vector<int>& rows)
{
    {
        const std::lock_guard lock(mutex_);
        queue_.clear();
        for (const int row : rows) {
            if (row < 0 || static_cast<std::size_t>(row) >= rows_.size() || CurrentLocked(row))
                continue;
            const auto flying = inFlight_.find(row);
            if (flying != inFlight_.end() && flying->second.side == side_ &&
                flying->second.change >= RowChangeLocked(row))
                continue;
            queue_.push_back(row);
        }
        if (queue_.empty() && busy_ == 0)
            idle_.notify_all();
    }
    wake_.notify_all();
}

void ThumbnailService::RowsWritten(const std::vector<int>& rows)
{
    const std::lock_guard lock(mutex_);
    ++change_;
    for (const int row : rows) {
        written_[row] = change_;
        const auto at = cache_.find(row);
        if (at == cache_.end())
            continue;
        bytes_ -= at->second.thumbnail->Bytes();
        seen_.erase(at->second.seen);
        cache_.erase(at);
    }
}

std::shared_ptr<const Thumbnail> ThumbnailService::Find(int row)
{
    const std::lock_guard lock(mutex_);
    const auto at = cache_.find(row);
    if (at == cache_.end())
        return nullptr;
    seen_.splice(seen_.begin(), seen_, at->second.seen);
    return at->second.thumbnail;
}

bool ThumbnailService::Current(int row) const
{
    const std::lock_guard lock(mutex_);
    return CurrentLocked(row);
}

bool ThumbnailService::CurrentLocked(int row) const
{
    const auto at = cache_.find(row);
    return at != cache_.end() && at->second.thumbnail->side == side_;
}

std::uint64_t ThumbnailService::RowChangeLocked(int row) const
{
    const auto at = written_.find(row);
    return std::max(archiveChange_, at == written_.end() ? 0 : at->second);
}

std::uint64_t ThumbnailService::Change() const
{
    const std::lock_guard lock(mutex_);
    return change_;
}

std::size_t ThumbnailService::CachedBytes() const
{
    const std::lock_guard lock(mutex_);
    return bytes_;
}

std::size_t ThumbnailService::Queued() const
{
    const std::lock_guard lock(mutex_);
    return queue_.size();
}

std::uint64_t ThumbnailService::Made() const
{
    const std::lock_guard lock(mutex_);
    return made_;
}

bool ThumbnailService::Idle() const
{
    const std::lock_guard lock(mutex_);
    return queue_.empty() && busy_ == 0;
}

bool ThumbnailService::WaitIdle(int milliseconds) const
{
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return queue_.empty() && busy_ == 0; });
}

void ThumbnailService::Insert(int row, std::uint64_t change, std::shared_ptr<const Thumbnail> thumbnail)
{
    if (const auto at = cache_.find(row); at != cache_.end()) {
        bytes_ -= at->second.thumbnail->Bytes();
        seen_.erase(at->second.seen);
        cache_.erase(at);
    }
    seen_.push_front(row);
    bytes_ += thumbnail->Bytes();
    cache_.emplace(row, Cached{std::move(thumbnail), change, seen_.begin()});
    // The least recently seen go first; the newest stays even when it alone is over the bound.
    while (bytes_ > bound_ && seen_.size() > 1) {
        const auto last = cache_.find(seen_.back());
        bytes_ -= last->second.thumbnail->Bytes();
        cache_.erase(last);
        seen_.pop_back();
    }
}

void ThumbnailService::Work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (stop_)
            return;
        const int row = queue_.front();
        queue_.pop_front();
        const RowInfo info = rows_[static_cast<std::size_t>(row)];
        const std::shared_ptr<const FileStream> archive = archive_;
        const std::shared_ptr<const RowPalettes> palettes = palettes_;
        const std::string openError = openError_;
        const int side = side_;
        const std::uint64_t change = change_;
        inFlight_[row] = InFlight{change, side};
        ++busy_;
        lock.unlock();

        auto thumbnail = std::make_shared<Thumbnail>(
            archive ? MakeThumbnail(*archive, info.offset, info.Next(), info.LayoutBytes(), side,
                                    PaletteOf(palettes.get(), row))
                    : Failure(side, 0, 0, openError));

        lock.lock();
        ++made_;
        if (const auto at = inFlight_.find(row); at != inFlight_.end() && at->second.change == change &&
                                                 at->second.side == side)
            inFlight_.erase(at);
        // A decode that began before the archive was replaced or the row was written is discarded.
        const bool keep = change >= RowChangeLocked(row) && static_cast<std::size_t>(row) < rows_.size();
        if (keep)
            Insert(row, change, std::move(thumbnail));
        if (keep && ready_) {
            lock.unlock();
            ready_(row, change);
            lock.lock();
        }
        // Idle only once the result has been handed on.
        --busy_;
        if (queue_.empty() && busy_ == 0) {
#ifdef __GLIBC__
            // Each worker's allocations come from its own heap, which keeps the pages of pictures
            // decoded and thumbnails dropped; a burst of work over, they go back to the system.
            lock.unlock();
            malloc_trim(0);
            lock.lock();
            if (!queue_.empty() || busy_ != 0)
                continue;
#endif
            idle_.notify_all();
        }
    }
}

}  // namespace veskar
