/*
 * Shared helpers for the journal tests: a scene with a three-texture archive and the path of its
 * journal folder, helpers that apply a change or run a crash helper killed part way through an
 * insert, and builders that lay out journal records byte by byte. Forged goes through the
 * journal's own Lay, Checksum and Seal to make a format-2 record. FormatOne writes the format-1
 * header and metadata field by field. JournalTrust mixes Scene into a gtest fixture, so each test
 * starts from a fresh base folder and untouched archive.
 */
#pragma once
// The journal's tests (journal_test.cpp, journal_trust_test.cpp, journal_untrusted_records_test.cpp): an
// archive of three textures and the place of its journal, changes applied and killed part way, and
// records built by hand in both formats.
#include <sys/wait.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "journal/journal.h"
#include "journal/journal_files.h"
#include "journal/record.h"
#include "platform/files.h"
#include "program.h"

namespace veskar::test {

inline constexpr std::int64_t kData = kThreeTexturesData;

inline journal::Change ChangeOf(const std::string& kind, const std::string& texture, std::int64_t offset,
                                const std::string& bytes)
{
    // A kind name that KindNamed does not know falls back to Insert; the change names one texture
    // and carries one range of bytes at offset.
    return {journal::KindNamed(kind).value_or(journal::Kind::Insert),
            {texture},
            {{offset, std::vector<std::uint8_t>(bytes.begin(), bytes.end())}}};
}

inline void Apply(const std::string& archive, const journal::Change& change)
{
    FileStream stream(archive, FileStream::Mode::WriteExisting);
    journal::Apply(stream, change);
}

// The crash helper, killed at the point-th point of an insert of `bytes` over texture 1 b.
inline void KilledInsert(BaseFolder& base, const std::string& archive, int point, const std::string& bytes)
{
    base.WriteFile("edit.pvr", Pattern(32, 7) + bytes);
    const ProgramRun run = RunProgram(
        JOURNAL_CRASH_HELPER,
        {std::to_string(point), base.Path(), archive, "insert", "A0", "128", base.Path() + "/edit.pvr"}, base.Path());
    // The helper must die from a signal; a normal exit means the chosen point was never reached,
    // and run.err is printed on failure.
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.err;
}

inline std::string Joined(const std::vector<std::string>& notes)
{
    std::string all;
    for (const std::string& n : notes)
        all += n + "\n";
    return all;
}

// Writes v little-endian, low byte first, into bytes[at..at+7], which must already exist; for
// example 0x0102 gives 02 01 00 00 00 00 00 00.
inline void PutLe64(std::string& bytes, std::size_t at, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        bytes[at + i] = static_cast<char>(v >> (8 * i));
}

// A record of format 2 built by hand, with a valid checksum and the given state's seal.
struct Forged {
    std::int64_t number = 1;
    std::string archivePath;
    std::int64_t before = 0, after = 0;
    std::string kind = "insert";
    std::vector<std::string> textures = {"1 b"};
    std::int64_t offset = 0;
    std::string oldBytes, newBytes;
    std::uint64_t state = journal::detail::kUnderWay;

    std::string Bytes() const
    {
        namespace d = journal::detail;
        d::Record r;
        r.number = number;
        r.archivePath = archivePath;
        r.archiveLength = before;
        r.length = after;
        r.kind = kind;
        r.textures = textures;
        d::RangeRecord range;
        range.offset = offset;
        range.newLength = newBytes.size();
        range.oldLength = oldBytes.size();
        r.ranges = {range};
        // Lay fills r.file with the header and metadata; the old bytes and then the new bytes
        // follow it, matching the lengths set in range.
        d::Lay(r);
        std::string file(r.file.begin(), r.file.end());
        file += oldBytes + newBytes;
        // The checksum covers everything from byte 24 on, so the seal at 8 and the sum at 16 lie
        // outside it; the seal is derived from the sum, so the sum comes first.
        const std::uint64_t sum =
            d::Checksum(2, reinterpret_cast<const std::uint8_t*>(file.data()) + 24, file.size() - 24);
        PutLe64(file, 16, sum);
        PutLe64(file, 8, d::Seal(sum, state));
        return file;
    }
};

// A record of format 1, as earlier versions wrote them: old bytes only, xxHash64.
struct FormatOne {
    std::string archivePath;
    std::int64_t before = 0;
    std::string kind = "insert";
    std::int64_t offset = 0;
    std::string oldBytes;
    std::uint64_t newLength = 0;
    std::uint64_t newSum = 0;
    bool complete = true;

    std::string Bytes() const
    {
        std::string meta;
        const auto u64 = [&](std::uint64_t v) {
            for (int i = 0; i < 8; ++i)
                meta.push_back(static_cast<char>(v >> (8 * i)));
        };
        const auto u32 = [&](std::uint32_t v) {
            for (int i = 0; i < 4; ++i)
                meta.push_back(static_cast<char>(v >> (8 * i)));
        };
        const auto text = [&](const std::string& s) {
            u32(static_cast<std::uint32_t>(s.size()));
            meta += s;
        };
        u64(1'700'000'000);
        text(archivePath);
        u64(static_cast<std::uint64_t>(before));
        u64(static_cast<std::uint64_t>(-1));
        text(kind);
        u32(0);
        u32(1);
        text("1 b");
        u32(1);
        u64(static_cast<std::uint64_t>(offset));
        u64(newLength);
        u64(newSum);
        u64(oldBytes.size());
        // Eight magic bytes and 32 zeroed header bytes come first. The metadata and old-byte
        // lengths at 24 and 32 fall inside the checksummed span, so both are written before the
        // checksum is taken.
        std::string file = "VSKJRNL1" + std::string(32, '\0') + meta + oldBytes;
        file[8] = complete ? 1 : 0;
        PutLe64(file, 24, meta.size());
        PutLe64(file, 32, oldBytes.size());
        PutLe64(
            file, 16,
            journal::detail::Checksum(1, reinterpret_cast<const std::uint8_t*>(file.data()) + 24, file.size() - 24));
        return file;
    }
};

// Format-1 checksum of a whole string, as FormatOne expects for newSum.
inline std::uint64_t SumOne(const std::string& bytes)
{
    return journal::detail::Checksum(1, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// An archive and the place of its journal.
struct Scene {
    BaseFolder base;
    // Members initialise in declaration order: base must exist before the archive is written into
    // it, and original is read afterwards.
    std::string archive = WriteThreeTextures(base);
    std::string original = base.ReadFile("TEX.DAT");
    std::string folder = journal::JournalFolder(archive);
    // One texture's worth of patterned bytes, kData long, differing from the archive's own.
    std::string edited = Pattern(kData, 40);
};

// Scene is inherited protected so test bodies reach base, archive, folder and edited by name.
class JournalTrust : public testing::Test, protected Scene {};

}  // namespace veskar::test
