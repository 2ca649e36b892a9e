/*
 * Produces the bytes that tests feed to the archive code: little-endian entry headers, the header
 * template, seeded byte patterns, and whole archives with their index files. BaseFolder owns a
 * temporary folder that it removes on destruction. WriteArchive lays entries end to end and
 * records each entry's start as upper-case hex, both in offsets_ and in System/<name>.txt.
 * WriteFile, ReadFile and Exists all resolve paths relative to the folder.
 */
#include "fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/files.h"

namespace veskar::test {

namespace {

// Little-endian, low byte first: 0x1234 becomes 34 12.
void PutU16(std::string& out, std::size_t at, unsigned v)
{
    out[at] = static_cast<char>(v & 0xFF);
    out[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

void PutU32(std::string& out, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::string EntryBytes(const Entry& entry)
{
    // Unset bytes stay zero: 6 and 7, and those of 16..31 past the name. A name longer than 16
    // bytes is cut to its first 16.
    std::string bytes(32, '\0');
    PutU32(bytes, 0, entry.lead);
    bytes[4] = static_cast<char>(entry.pixelFormat);
    bytes[5] = static_cast<char>(entry.dataFormat);
    PutU16(bytes, 8, entry.width);
    PutU16(bytes, 10, entry.height);
    PutU32(bytes, 12, 0xDEADBEEF);  // never read nor copied
    for (std::size_t i = 0; i < entry.name.size() && i < 16; ++i)
        bytes[16 + i] = entry.name[i];
    return bytes + entry.data;
}

std::string StandardHeaderTemplate()
{
    std::string bytes("GBIX", 4);
    bytes += std::string("\x08\0\0\0", 4);
    bytes += std::string(8, '\0');
    bytes += "PVRT";
    return bytes;
}

std::string Pattern(std::size_t n, unsigned seed)
{
    std::string bytes(n, '\0');
    // The seed is mixed into the first state so that seeds 1, 2 and 3 start far apart; seed 0
    // starts at 1. Each byte is the top 8 bits of the next linear congruential state.
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<char>(state >> 24);
    }
    return bytes;
}

BaseFolder::BaseFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR is used only when set and not empty. mkdtemp replaces the XXXXXX in place, which is
    // why it gets the string's writable buffer.
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/veskar-test-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder");
    path_ = templ;
    ::mkdir((path_ + "/System").c_str(), 0777);
    ::mkdir((path_ + "/Temp").c_str(), 0777);
    WriteFile("System/Header.sys", StandardHeaderTemplate());
}

BaseFolder::~BaseFolder()
{
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ignored);
}

std::string BaseFolder::WriteArchive(const std::string& name, const std::vector<Entry>& entries)
{
    std::string archive;
    std::string index;
    // offsets_ describes only the archive written last.
    offsets_.clear();
    for (const Entry& e : entries) {
        char hex[16];
        // An entry's offset is the archive's size before its bytes are appended. With
        // WriteThreeTextures each entry is 32 + 128 = 160 bytes (A0), which gives 0, A0 and 140.
        std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(archive.size()));
        offsets_.push_back(hex);
        index += std::string(hex) + "\n";
        archive += EntryBytes(e);
    }
    WriteFile(name, archive);
    WriteIndex(name, index);
    return path_ + "/" + name;
}

void BaseFolder::WriteIndex(const std::string& archiveName, const std::string& bytes)
{
    WriteFile("System/" + archiveName + ".txt", bytes);
}

void BaseFolder::WriteFile(const std::string& relative, const std::string& bytes) const
{
    WriteWholeFile(path_ + "/" + relative, bytes);
}

std::string BaseFolder::ReadFile(const std::string& relative) const { return ReadWholeFile(path_ + "/" + relative); }

bool BaseFolder::Exists(const std::string& relative) const { return FileExists(path_ + "/" + relative); }

std::string WriteThreeTextures(BaseFolder& base, const std::string& name)
{
    // The data of each entry follows its 32-byte (0x20) header, at 20, C0 and 160.
    return base.WriteArchive(name, {Entry{1, 0x01, 8, 8, "a", Pattern(kThreeTexturesData, 1)},
                                    Entry{1, 0x01, 8, 8, "b", Pattern(kThreeTexturesData, 2)},
                                    Entry{1, 0x01, 8, 8, "c", Pattern(kThreeTexturesData, 3)}});
}

std::string Overwritten(std::string bytes, std::int64_t offset, const std::string& with)
{
    // A write past the end grows the string with zero bytes: 4 bytes with 2 written at offset 6
    // give 8 bytes, of which bytes 4 and 5 are zero.
    if (bytes.size() < offset + with.size())
        bytes.resize(offset + with.size());
    return bytes.replace(static_cast<std::size_t>(offset), with.size(), with);
}

}  // namespace veskar::test
