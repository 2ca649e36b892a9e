#pragma once
// Builds base folders, archives and index files for tests in a temporary folder.
#include <cstdint>
#include <string>
#include <vector>

#include "operations/operations.h"

namespace veskar::test {

// One archive entry: its 32-byte header fields and the bytes that follow it.
struct Entry {
    std::uint8_t pixelFormat = 1;
    std::uint8_t dataFormat = 1;
    std::uint16_t width = 4;
    std::uint16_t height = 4;
    std::string name;        // raw name bytes, at most 16 (zero padded)
    std::string data;        // bytes after the header
    std::uint32_t lead = 0;  // header bytes 0..3
};

// The 32 header bytes of an entry followed by its data.
std::string EntryBytes(const Entry& entry);

// "GBIX", length 8, index 0, 4 zero bytes, "PVRT": extracted files are then standard PVR files.
std::string StandardHeaderTemplate();

// Bytes 0..n-1 of a recognisable pattern.
std::string Pattern(std::size_t n, unsigned seed = 1);

class BaseFolder;

// The data bytes of each texture WriteThreeTextures writes.
inline constexpr std::int64_t kThreeTexturesData = 128;

// Three 8 x 8 RGB565 Square Twiddled textures "a", "b", "c" of 128 data bytes each (patterns 1, 2, 3) into
// <base>/<name>: entries at 0, A0 and 140, data at 20, C0 and 160, the archive 1E0 long. Returns its path.
std::string WriteThreeTextures(BaseFolder& base, const std::string& name = "TEX.DAT");

// bytes with `with` written over them at offset (grown to hold it).
std::string Overwritten(std::string bytes, std::int64_t offset, const std::string& with);

class BaseFolder {
public:
    BaseFolder();  // a new temporary folder with System/, Temp/ and System/Header.sys
    ~BaseFolder();
    BaseFolder(const BaseFolder&) = delete;
    BaseFolder& operator=(const BaseFolder&) = delete;

    const std::string& Path() const { return path_; }
    WorkFolders Folders() const { return WorkFolders{path_}; }

    // Writes the entries one after another into <base>/<name> and the index file with their
    // offsets (upper-case hex, LF); returns the archive's path.
    std::string WriteArchive(const std::string& name, const std::vector<Entry>& entries);
    // The offsets that WriteArchive gave the entries of the last archive it wrote.
    const std::vector<std::string>& Offsets() const { return offsets_; }

    void WriteIndex(const std::string& archiveName, const std::string& bytes);
    void WriteFile(const std::string& relative, const std::string& bytes) const;
    std::string ReadFile(const std::string& relative) const;
    bool Exists(const std::string& relative) const;

private:
    std::string path_;
    std::vector<std::string> offsets_;
};

}  // namespace veskar::test
