#pragma once
// The journal's file and folder steps: durable writes, flushed folders, and where things go.
#include <cstdint>
#include <string>

#include "platform/unique_fd.h"

namespace veskar::journal::detail {

// Each returns an errno value, 0 on success.
int SyncFolder(const std::string& folder);
int MakeFolder(const std::string& folder);  // made when missing, its entry in the parent made durable
int WriteFd(const UniqueFd& fd, const std::uint8_t* p, std::size_t n, std::uint64_t pos);

std::string ParentFolder(const std::string& path);
std::string AbsolutePath(const std::string& path);
std::string Quoted(const std::string& text);
// Whether a failure with this errno (0: a stream error) came from a full disk.
bool DiskFull(const std::string& folder, int err);

// Deletes a record and makes that durable.
void Discard(const std::string& recordPath);
// Moves an entry of a journal folder into its set-aside/ folder, never replacing anything there.
// Returns the entry's new path, or an empty text when it could not be moved.
std::string SetAside(const std::string& journalFolder, const std::string& path);

}  // namespace veskar::journal::detail
