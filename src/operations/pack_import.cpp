// Emulator texture packs: a pack's pictures reduced to their textures' sides and written into the archive.
#include "operations/packs.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "catalogue/entry.h"
#include "journal/journal.h"
#include "operations/archive_write.h"
#include "operations/import.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"
#include "pvr/format.h"
#include "pvr/picture.h"

namespace veskar {

namespace {

// One source pixel index and the fraction of it that a target pixel covers.
struct Span {
    int source;
    double weight;
};

// For each target position, the source positions it covers and their shares.
std::vector<std::vector<Span>> Coverage(int from, int to)
{
    // Example: from 3 to 2 gives scale 1.5. Target 0 covers [0,1.5) as {0,1},{1,0.5}; target 1
    // covers [1.5,3) as {1,0.5},{2,1}. Each target's weights sum to scale.
    std::vector<std::vector<Span>> spans(static_cast<std::size_t>(to));
    const double scale = static_cast<double>(from) / to;
    for (int t = 0; t < to; ++t) {
        const double start = t * scale, end = (t + 1) * scale;
        // Starts at the source pixel that holds start. s < from guards against rounding past the
        // last source pixel.
        for (int s = static_cast<int>(std::floor(start)); s < from && s < end; ++s) {
            const double w = std::min<double>(end, s + 1) - std::max<double>(start, s);
            // Slivers left by floating-point rounding are dropped so they add no near-zero spans.
            if (w > 1e-12)
                spans[static_cast<std::size_t>(t)].push_back({s, w});
        }
    }
    return spans;
}

// Rounds to the nearest integer and clamps to 0..255.
std::uint32_t Channel(double v) { return static_cast<std::uint32_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

pvr::Image ReducePicture(const pvr::Image& picture, int width, int height)
{
    // Equal sides return the picture as it is, without resampling.
    if (picture.width == width && picture.height == height)
        return picture;
    // Area averaging: each target pixel is the weighted mean of the source pixels it covers, and
    // the x and y weights multiply.
    const auto xs = Coverage(picture.width, width), ys = Coverage(picture.height, height);
    pvr::Image out(width, height, pvr::Image::Unset{});
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // premul weights colour by alpha, so transparent pixels lend no colour. plain ignores
            // alpha and is the fallback colour.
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
            out.at(x, y) = pvr::PackRgba(Channel(c[0]), Channel(c[1]), Channel(c[2]), Channel(alpha / area * 255.0));
        }
    }
    return out;
}

// An empty result means the picture is accepted.
std::string PackSidesRefusal(int pw, int ph, int tw, int th)
{
    if (pw == tw && ph == th)
        return "";
    // Aspect is compared by cross-multiplying in 64 bits, so large sides cannot overflow. For
    // 512x256 against 256x128, 512*128 = 256*256, so the aspects match.
    if (static_cast<std::int64_t>(pw) * th != static_cast<std::int64_t>(ph) * tw)
        return "the picture is " + SidesText(pw, ph) + ", of another aspect than the texture's " + SidesText(tw, th);
    // With the same aspect, a smaller picture is refused and a larger one is accepted (it is
    // reduced later).
    if (pw < tw)
        return "the picture is " + SidesText(pw, ph) + ", smaller than the texture's " + SidesText(tw, th);
    return "";
}

namespace {

// Which of a row's names a hash is, in the order the loader tries them (0 first).
int NamePriority(const PackNames& n, std::uint32_t hash)
{
    // Priority 0 is the current name and 1 the older VQ name. Any other hash the row answers to
    // (its older plain name) is 2. A lower number wins a claim.
    if (hash == n.current)
        return 0;
    if (n.olderVq && hash == *n.olderVq)
        return 1;
    return 2;
}

// Every picture file under the folder, by path.
std::vector<std::filesystem::path> PackFiles(const std::string& dir)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // The folder check comes before the walk, so a wrong path gets its own message.
    if (!fs::is_directory(dir, ec))
        throw Error("The pack folder \"" + Escaped(dir) +
                    "\" is not a folder; give the folder that holds the "
                    "pack's pictures");
    std::vector<fs::path> files;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
    if (ec)
        throw Error("Cannot read the pack folder \"" + Escaped(dir) + "\": " + ec.message());
    // Any error while walking aborts the import with an Error before anything is written.
    for (; it != end; it.increment(ec)) {
        if (ec)
            throw Error("Cannot read the pack folder \"" + Escaped(dir) + "\": " + ec.message());
        std::error_code fileEc;
        // A file whose status cannot be read makes is_regular_file false, so it is skipped rather
        // than failing the walk.
        if (it->is_regular_file(fileEc) && IsPackPictureName(it->path().filename().string()))
            files.push_back(it->path());
    }
    // Sorting makes "first by path" in ImportPack fixed across runs.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

void RefuseDisagreeingRanges(const journal::Change& change)
{
    // Falls back to an offset when the change lists fewer texture names than ranges.
    const auto texture = [&](std::size_t i) {
        return i < change.textures.size() ? change.textures[i]
                                          : "the bytes at offset " + std::to_string(change.ranges[i].offset);
    };
    std::vector<std::size_t> order(change.ranges.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Sorting by offset guarantees b.offset >= a.offset below, so the index b.offset - a.offset is
    // never negative.
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return change.ranges[a].offset < change.ranges[b].offset; });
    for (std::size_t k = 0; k < order.size(); ++k) {
        const journal::Range& a = change.ranges[order[k]];
        const std::int64_t aEnd = a.offset + static_cast<std::int64_t>(a.bytes.size());
        // Only ranges starting before a's end can overlap it. Because of the sort, the first one
        // starting at or after aEnd ends the scan.
        for (std::size_t m = k + 1; m < order.size() && change.ranges[order[m]].offset < aEnd; ++m) {
            const journal::Range& b = change.ranges[order[m]];
            // Example: a at 100 with 8 bytes and b at 104 with 8 bytes give aEnd 108 and end 108,
            // so a.bytes[4..8) is compared with b.bytes[0..4). Overlaps with equal bytes are
            // allowed.
            const std::int64_t end = std::min(aEnd, b.offset + static_cast<std::int64_t>(b.bytes.size()));
            if (!std::equal(a.bytes.begin() + (b.offset - a.offset), a.bytes.begin() + (end - a.offset),
                            b.bytes.begin()))
                throw ImportRefused("The pack's pictures for " + texture(order[k]) + " and " + texture(order[m]) +
                                    " would write different bytes over the same "
                                    "bytes of the archive (from offset " +
                                    std::to_string(b.offset) +
                                    "); nothing was written. Remove one of the two pictures from the pack");
        }
    }
}

PackImportResult ImportPack(const WorkFolders&, const std::string& archivePath, const TextureCatalogue& catalogue,
                            const std::string& packDir, const PackImportOptions& options)
{
    PackImportResult result;
    const std::vector<std::filesystem::path> files = PackFiles(packDir);
    // Each row's bytes are collected through write.Add; nothing reaches the archive before Commit
    // at the end.
    ArchiveWrite write(archivePath, catalogue, journal::Kind::PackImport, options.dryRun);
    const ArchivePackNames names(archivePath, catalogue, options.namePalette);
    const EntryReader reader(archivePath, catalogue);

    // Which picture each entry is written from: the one whose name the loader tries first, then the
    // first by path. Entries are told apart by their offsets (a row listed twice is one entry).
    struct Claim {
        std::size_t picture;
        int priority;
        int row;
    };
    // Keyed by entry offset, so each entry has one winner. emplace keeps the first picture by
    // path, and a later one replaces it only with a strictly lower priority. Example: "a/x.png"
    // under the older VQ name (1) is replaced by "b/y.png" under the current name (0).
    std::map<std::int64_t, Claim> claims;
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
            // A picture naming rows starts as Failed; the second pass raises it to Imported or
            // Unchanged.
            p.status = p.rows.empty() ? PackPictureStatus::NotInArchive : PackPictureStatus::Failed;
            for (const int row : p.rows) {
                const std::int64_t offset = catalogue.Values(row).offset;
                const Claim claim{result.pictures.size(), NamePriority(names.Row(static_cast<std::size_t>(row)), *hash),
                                  row};
                auto [at, inserted] = claims.emplace(offset, claim);
                if (!inserted && claim.priority < at->second.priority)
                    at->second = claim;
            }
        }
        result.pictures.push_back(std::move(p));
    }

    std::vector<int> rangeRows;
    for (std::size_t i = 0; i < result.pictures.size(); ++i) {
        PackPicture& p = result.pictures[i];
        // Only pictures that name rows are read and encoded.
        if (p.status != PackPictureStatus::Failed)
            continue;
        pvr::Image picture;
        try {
            // An unreadable picture stays Failed, with the reader's message as its reason.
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
            const std::string label =
                "row " + std::to_string(row) + " \"" + Escaped(catalogue.names[static_cast<std::size_t>(row)]) + "\"";
            const std::int64_t offset = catalogue.Values(row).offset;
            // at() finds every offset, since the first pass entered a claim for each row of each
            // named picture.
            const Claim& claim = claims.at(offset);
            // This row belongs to another picture. The reason says whether that picture won by
            // name priority or by path order.
            if (claim.picture != i) {
                p.rowRefusals.push_back(label + ": written from " + Escaped(result.pictures[claim.picture].path) +
                                        (claim.priority < NamePriority(names.Row(static_cast<std::size_t>(row)), p.hash)
                                             ? ", whose name the emulator tries first"
                                             : ", the first picture of its name by path"));
                continue;
            }
            // Rows sharing an offset are one entry, so it is written once.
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
                // Reuses an encoding when the same formats, sides and data bytes were already
                // encoded for this picture.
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
                    done.push_back(
                        {t, EncodeForEntry(t, ReducePicture(picture, t.header.width, t.header.height), how)});
                    same = done.end() - 1;
                }
                const EncodedPicture& e = same->encoded;
                // An encoding that leaves the entry as it was adds no write.
                if (e.unchanged) {
                    unchanged.push_back(row);
                    continue;
                }
                // p.psnr keeps the lowest PSNR over the rows written, the worst match.
                if (e.psnr)
                    p.psnr = p.psnr ? std::min(*p.psnr, *e.psnr) : *e.psnr;
                // Queues the new bytes at the entry's data offset.
                write.Add(row, t.DataOffset(), e.bytes);
                rangeRows.push_back(row);
                written.push_back(row);
                result.bytes += static_cast<std::int64_t>(e.bytes.size());
            } catch (const std::exception& e) {
                p.rowRefusals.push_back(label + ": " + e.what());
            }
        }
        // Any written row makes the picture Imported, and p.rows shrinks to those rows. Otherwise
        // it is Unchanged if any row was unchanged. Otherwise it stays Failed with the first row
        // refusal as its reason.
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

    // Runs on every queued range before Commit, so one disagreement throws and nothing is written.
    // Overlaps with equal bytes pass and are committed as they are.
    RefuseDisagreeingRanges(write.Change());

    // Ignored pictures are counted nowhere.
    for (const PackPicture& p : result.pictures) {
        switch (p.status) {
        case PackPictureStatus::Imported: ++result.imported; break;
        case PackPictureStatus::Unchanged: ++result.unchanged; break;
        case PackPictureStatus::NotInArchive: ++result.notInArchive; break;
        case PackPictureStatus::Failed: ++result.failed; break;
        case PackPictureStatus::Ignored: break;
        }
    }
    write.Commit(ArchiveWrite::Overlaps::AsTheyAre);
    return result;
}

}  // namespace veskar
