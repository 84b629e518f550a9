// Size rotation of a log file shared by several processes: the content is
// copied aside under a name that carries the time, then the file is emptied
// in place (never moved), so every process appending to it goes on writing
// at its new end. The caller holds the file's cross-process lock. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tavi {

// Replaces `path` by the name of its rotated copy: the path without its
// extension, " ", the local time as "%m-%d-%Y %H-%M-%S", "." and the
// extension.
void MakeRotatedFileName(std::string& path);
// Copies the regular file `source` into the new file `destination` (made
// with O_CREAT|O_EXCL|O_NOFOLLOW: an existing entry is never written). True
// only when every byte was written and the copy closed cleanly; a partial
// copy is removed.
bool CopyFileContents(const char* source, const char* destination);
enum class RotationOutcome {
  kNotDue,          // below the threshold
  kRotated,         // copied aside and emptied
  kSizeUnreadable,  // no regular file to look at
  kBusy,            // another rotation of the file is under way
  kFailed,          // due, but no whole copy could be made (the file keeps its lines)
};
// Rotates the log `name` of the open folder `folder` when it holds
// `threshold` bytes or more: under a non-blocking flock on the file, the
// check, a copy under "<name>.rotating" (a leftover of an earlier crash is
// removed first), its rename to the first free rotated name of the current
// second (" 2", " 3", ... after the time for further ones), and the
// emptying in place. No entry is followed through a link or replaced. A
// copy larger than the process's file-size limit is not tried. The file is
// emptied only while its size is still that of the copy and `stillExclusive`
// (when given) answers true; else the copy goes again and the answer is
// kBusy (a writer outside the caller's lock appended meanwhile).
RotationOutcome RotateLogAt(int folder, const std::string& name, std::uint64_t threshold,
                            const std::function<bool()>& stillExclusive = {});
// Empties the regular file at `path` in place (ftruncate on a descriptor
// opened without following links). False when it cannot.
bool TruncateInPlace(const std::string& path);

}  // namespace tavi
