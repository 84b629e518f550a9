// Size rotation of a log file shared by several processes: the content is
// copied aside under a name that carries the time, then the file is emptied
// in place (never moved), so every process appending to it goes on writing
// at its new end. The caller holds the file's cross-process lock. Any thread.
#pragma once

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
// Copies `path` aside under the first free rotated name of the current
// second (" 2", " 3", ... after the time for further rotations in the same
// second). True when a whole copy was made; the file is not touched.
bool CopyAsideForRotation(const std::string& path);
// Empties the regular file at `path` in place (ftruncate on a descriptor
// opened without following links). False when it cannot.
bool TruncateInPlace(const std::string& path);

}  // namespace tavi
