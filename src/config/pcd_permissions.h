// Owner, group and mode of the PCD databases' folders and files.
//
// Every change goes through a descriptor opened without following a link, so
// a link or another entry swapped in after a test cannot redirect it. Plain
// functions; any thread; failures of the changes themselves are ignored, as
// a database that opened stays usable without them.
#pragma once

#include <sys/types.h>

#include <string>

namespace tavi::config {

enum class PCDEntryKind { kFolder, kFile };

struct PCDEntryOwner {
  uid_t uid;
  gid_t gid;
};

// Gives the entry at `path` the owner (when `owner` is not null and the
// entry's owner or group differs) and then `mode`. Skips, answering false,
// an entry that is missing, a link, not of `kind`, or a file with more than
// one name (a hard link would carry the change to a file elsewhere).
bool PCDApplyEntryAttributes(const std::string& path, PCDEntryKind kind, const PCDEntryOwner* owner,
                             mode_t mode);

// Sets the mode alone (see PCDApplyEntryAttributes).
inline bool PCDSetEntryMode(const std::string& path, PCDEntryKind kind, mode_t mode) {
  return PCDApplyEntryAttributes(path, kind, nullptr, mode);
}

// For `folder`, then for `folder` joined with `file`: when the effective user
// is root, owner 0 and the administrators' group; then mode 0755 and 0644,
// or 01777 and 0666 when `shared` (the cache, written by every user). A
// shared file's journal ("-journal"), which is kept rather than deleted,
// gets the file's owner and mode too when it is there: SQLite makes it with
// the mode the file had then, which is not yet 0666 for a new file.
// Always 0.
int PCDRepairPermissions(const std::string& folder, const std::string& file, bool shared);

}  // namespace tavi::config
