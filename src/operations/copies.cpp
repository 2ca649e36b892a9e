/*
 * Finds entries of one archive whose codes, sides and layout bytes are equal, and builds journal
 * changes that write a texture together with those copies. FindIdenticalCopies scans the whole
 * catalogue once and returns groups, which CopiesOf then searches for one row. IdenticalCopiesOf
 * and StillIdentical check candidates against the archive as it stands now, and AddCopyRanges
 * appends one range per copy to a change. SettleOverlaps runs on a finished change, merging
 * overlapping ranges that carry equal bytes and throwing RangesConflict where they differ. Both
 * readers skip rows whose offset repeats an earlier row's, because such a row is the same entry
 * listed again.
 */
#include "operations/copies.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <tuple>

#include "catalogue/entry.h"
#include "journal/journal.h"
#include "operations/batch.h"
#include "operations/texture.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"

namespace veskar {

namespace {

// A texture whose room does not hold its layout never matches, not even itself, and equal codes
// and sides are not enough: the layout bytes must be equal too.
bool SameLayout(const EntryTexture& a, const EntryTexture& b)
{
    return a.Fits() && b.Fits() && a.header.pixelFormat == b.header.pixelFormat &&
           a.header.dataFormat == b.header.dataFormat && a.header.width == b.header.width &&
           a.header.height == b.header.height && a.data == b.data;
}

// Rows whose offset repeats an earlier row's offset: the same entry listed again.
std::vector<bool> RepeatedEntries(const TextureCatalogue& catalogue)
{
    std::vector<bool> repeated(catalogue.Count(), false);
    std::set<std::int64_t> seen;
    for (std::size_t i = 0; i < catalogue.Count(); ++i)
        repeated[i] = !seen.insert(catalogue.values[i].offset).second;
    return repeated;
}

// "texture 3 sky" of range i, as the journal names it.
std::string TextureOfRange(const journal::Change& change, std::size_t i)
{
    // Ranges can be named by texture only when both lists have one entry per range; otherwise the
    // range is named by its offset.
    if (change.textures.size() == change.ranges.size())
        return "texture " + change.textures[i];
    return "the range at offset " + HexText(change.ranges[i].offset);
}

}  // namespace

void SettleOverlaps(journal::Change& change)
{
    const std::vector<journal::Range>& ranges = change.ranges;
    const auto end = [&](std::size_t i) {
        return ranges[i].offset + static_cast<std::int64_t>(ranges[i].bytes.size());
    };
    std::vector<std::size_t> order(ranges.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // A stable sort keeps ranges with equal offsets in change order, so the lower index of such a
    // pair meets the group first.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return ranges[a].offset < ranges[b].offset; });

    // Groups of ranges that overlap one another, in offset order; each range's bytes are compared with
    // every range of its group that it overlaps.
    std::vector<std::vector<std::size_t>> groups;
    std::int64_t groupEnd = 0;
    bool overlaps = false;
    for (const std::size_t i : order) {
        // An empty range writes nothing, so it joins no group and later stays in place as it is.
        if (ranges[i].bytes.empty())
            continue;
        // A range joins the current group when it starts before the group's running end: ranges at
        // [0x100,0x140) and [0x130,0x160) form one group, and groupEnd becomes 0x160.
        if (groups.empty() || ranges[i].offset >= groupEnd) {
            groups.push_back({i});
            groupEnd = end(i);
            continue;
        }
        overlaps = true;
        // Only the current group needs checking, because every earlier group ends at or before the
        // start of this range.
        for (const std::size_t j : groups.back()) {
            const std::int64_t from = std::max(ranges[i].offset, ranges[j].offset);
            const std::int64_t to = std::min(end(i), end(j));
            if (from >= to)
                continue;
            const auto a = ranges[i].bytes.begin() + (from - ranges[i].offset);
            const auto b = ranges[j].bytes.begin() + (from - ranges[j].offset);
            if (std::equal(a, a + (to - from), b))
                continue;
            // The message names the range that comes earlier in the change first, whichever of the
            // two was met first in offset order.
            const std::size_t first = std::min(i, j), second = std::max(i, j);
            const std::string shared =
                ranges[i].offset == ranges[j].offset
                    ? "they start at the same offset " + HexText(ranges[i].offset) + ": one entry (at " +
                          HexText(ranges[i].offset - 32) + ") named by two lines of the index file"
                    : "their rooms overlap from offset " + HexText(from) + " to " + HexText(to - 1);
            // Nothing has been moved out of the change yet, so it is left whole when this throws.
            throw RangesConflict("The change would write " + TextureOfRange(change, first) + " and " +
                                 TextureOfRange(change, second) + " over the same " + std::to_string(to - from) +
                                 " bytes with different bytes (" + shared +
                                 "); nothing was written. Write only one of them");
        }
        groups.back().push_back(i);
        groupEnd = std::max(groupEnd, end(i));
    }
    if (!overlaps)
        return;

    // Each group becomes one range, in the order of its first range; empty ranges are kept as they are.
    const bool named = change.textures.size() == change.ranges.size();
    // groups.size() marks a range that stays alone; groups of one member are left unmarked, so
    // their range and texture pass through unchanged.
    std::vector<std::size_t> groupOf(ranges.size(), groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g)
        if (groups[g].size() > 1)
            for (const std::size_t i : groups[g])
                groupOf[i] = g;
    journal::Change settled;
    settled.kind = change.kind;
    settled.length = change.length;
    settled.undoes = change.undoes;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const std::size_t g = groupOf[i];
        if (g == groups.size()) {
            settled.ranges.push_back(std::move(change.ranges[i]));
            if (named)
                settled.textures.push_back(std::move(change.textures[i]));
            continue;
        }
        std::vector<std::size_t>& members = groups[g];
        // The merged range takes the place of its group's lowest index in change order. The other
        // members are skipped, and clearing the members after writing the range makes sure it is
        // written once.
        if (members.empty() || *std::min_element(members.begin(), members.end()) != i)
            continue;  // written with its group's first range
        // The front member has the lowest offset because members were added in offset order. Each
        // member starts before the running end, so the merged span has no gap.
        std::int64_t from = ranges[members.front()].offset, to = from;
        for (const std::size_t m : members)
            to = std::max(to, end(m));
        journal::Range merged;
        merged.offset = from;
        merged.bytes.resize(static_cast<std::size_t>(to - from));
        // Where members overlap, their bytes were already found equal, so the order of copying
        // leaves the merged bytes unchanged; row order only sets the order of the names.
        std::vector<std::size_t> byRow = members;
        std::sort(byRow.begin(), byRow.end());
        std::string texture;
        std::vector<const std::string*> seen;
        for (const std::size_t m : byRow) {
            std::copy(ranges[m].bytes.begin(), ranges[m].bytes.end(), merged.bytes.begin() + (ranges[m].offset - from));
            // A texture name carried by several members of the group is listed once.
            if (!named ||
                std::any_of(seen.begin(), seen.end(), [&](const std::string* t) { return *t == change.textures[m]; }))
                continue;
            seen.push_back(&change.textures[m]);
            texture += (texture.empty() ? "" : ", ") + change.textures[m];
        }
        settled.ranges.push_back(std::move(merged));
        if (named)
            settled.textures.push_back(texture);
        members.clear();
    }
    // When the change's ranges are not named one for one, its textures are carried over as they
    // were.
    if (!named)
        settled.textures = std::move(change.textures);
    change = std::move(settled);
}

std::vector<CopyGroup> FindIdenticalCopies(const std::string& archivePath, const TextureCatalogue& catalogue,
                                           const std::atomic<bool>* stop)
{
    // A relaxed load is enough, because the flag is only polled and no other data depends on it.
    const auto stopped = [stop] { return stop != nullptr && stop->load(std::memory_order_relaxed); };
    // First every row gets a key of its codes, sides and a checksum of its layout bytes; rows of equal
    // keys are then split by comparing the bytes themselves. The keys are a flat list sorted once, a
    // few bytes a row, so that a large archive's search costs little memory.
    struct Keyed {
        std::uint8_t pixelFormat = 0;
        std::uint8_t dataFormat = 0;
        std::uint16_t width = 0;
        std::uint16_t height = 0;
        std::uint32_t crc = 0;
        std::size_t bytes = 0;
        int row = 0;
        // The layout size is part of the key, so equal checksums of different lengths never meet.
        auto Key() const { return std::tie(pixelFormat, dataFormat, width, height, bytes, crc); }
    };
    std::vector<Keyed> keyed;
    const std::vector<bool> repeated = RepeatedEntries(catalogue);
    const EntryReader reader(archivePath, catalogue);
    for (std::size_t i = 0; i < catalogue.Count(); ++i) {
        if (stopped())
            return {};
        if (repeated[i])
            continue;
        EntryTexture t;
        try {
            t = reader.Read(static_cast<int>(i));
        } catch (const Error&) {
            // A row that cannot be read in this first pass takes no part in any group.
            continue;  // an entry that cannot be read has no copies
        }
        if (!t.Fits())
            continue;
        keyed.push_back({t.header.pixelFormat, t.header.dataFormat, t.header.width, t.header.height, Crc32(t.data),
                         t.data.size(), static_cast<int>(i)});
    }
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        // Ties are broken by row, so each group's rows come out ascending, as CopyGroup requires.
        return a.Key() < b.Key() || (a.Key() == b.Key() && a.row < b.row);
    });
    std::vector<CopyGroup> groups;
    for (std::size_t first = 0; first < keyed.size();) {
        std::size_t end = first + 1;
        while (end < keyed.size() && keyed[end].Key() == keyed[first].Key())
            ++end;
        if (stopped())
            return {};
        // A key held by one row has no copy, so its bytes are not read again.
        if (end - first >= 2) {
            std::vector<std::pair<EntryTexture, CopyGroup>> split;
            for (std::size_t k = first; k < end; ++k) {
                EntryTexture t = reader.Read(keyed[k].row);
                // Equal checksums can still hide different bytes, so each row is compared with the
                // first texture of every subgroup found so far. The textures kept for comparison
                // are only those of the current key.
                auto same =
                    std::find_if(split.begin(), split.end(), [&](const auto& s) { return SameLayout(s.first, t); });
                if (same == split.end())
                    split.push_back({std::move(t), CopyGroup{keyed[k].bytes, {keyed[k].row}}});
                else
                    same->second.rows.push_back(keyed[k].row);
            }
            for (auto& s : split)
                if (s.second.rows.size() >= 2)
                    groups.push_back(std::move(s.second));
        }
        first = end;
    }
    // Largest group first; groups of equal size are ordered by their first row.
    std::sort(groups.begin(), groups.end(), [](const CopyGroup& a, const CopyGroup& b) {
        if (a.rows.size() != b.rows.size())
            return a.rows.size() > b.rows.size();
        return a.rows.front() < b.rows.front();
    });
    return groups;
}

std::vector<int> CopiesOf(const std::vector<CopyGroup>& groups, int row)
{
    // Returns the others of the first group that holds the row, or nothing.
    for (const CopyGroup& g : groups) {
        if (std::find(g.rows.begin(), g.rows.end(), row) == g.rows.end())
            continue;
        std::vector<int> others;
        for (const int r : g.rows)
            if (r != row)
                others.push_back(r);
        return others;
    }
    return {};
}

std::vector<int> StillIdentical(const std::string& archivePath, const TextureCatalogue& catalogue,
                                const EntryTexture& texture, const std::vector<int>& candidates)
{
    const std::vector<bool> repeated = RepeatedEntries(catalogue);
    const EntryReader reader(archivePath, catalogue);
    std::vector<int> copies;
    for (const int row : candidates) {
        // The texture itself, rows outside the catalogue, repeated rows and any row at the
        // texture's own offset are skipped, because none of them is a separate copy.
        if (row == texture.mark || row < 0 || static_cast<std::size_t>(row) >= catalogue.Count() ||
            repeated[static_cast<std::size_t>(row)] || catalogue.Values(row).offset == texture.offset)
            continue;
        try {
            if (SameLayout(texture, reader.Read(row)))
                copies.push_back(row);
        } catch (const Error&) {
        }
    }
    return copies;
}

std::vector<int> IdenticalCopiesOf(const std::string& archivePath, const TextureCatalogue& catalogue, int row)
{
    // A texture whose room cannot hold its layout has no copies.
    const EntryTexture texture = ReadEntryTexture(archivePath, catalogue, row);
    if (!texture.Fits())
        return {};
    std::vector<int> all;
    const EntryValues& own = catalogue.Values(row);
    // Rows are first filtered by the catalogue's codes and sides, so only plausible rows are read.
    // StillIdentical then compares what each entry holds now.
    for (std::size_t i = 0; i < catalogue.Count(); ++i)
        if (const EntryValues& v = catalogue.values[i];
            static_cast<int>(i) != row && v.pixelFormat == own.pixelFormat && v.dataFormat == own.dataFormat &&
            v.width == own.width && v.height == own.height)
            all.push_back(static_cast<int>(i));
    return StillIdentical(archivePath, catalogue, texture, all);
}

std::string RowList(const std::vector<int>& rows)
{
    std::string text;
    for (const int row : rows)
        text += (text.empty() ? "" : ", ") + std::to_string(row);
    return text;
}

void AddCopyRanges(journal::Change& change, const TextureCatalogue& catalogue, const std::vector<int>& copies,
                   const std::vector<std::uint8_t>& bytes)
{
    // Each copy receives the same bytes at its own data offset, and a name is pushed with every
    // range. The change keeps one name per range only if it already had one before the call.
    for (const int row : copies) {
        change.textures.push_back(JournalTexture(catalogue, row));
        change.ranges.push_back({catalogue.Values(row).DataOffset(), bytes});
    }
}

}  // namespace veskar
