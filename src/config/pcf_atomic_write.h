// Writing a configuration file so that a crash leaves it old or new, never
// cut. Any thread; callers serialise writers of one folder (the PCF client
// holds its cross-process semaphore).
#pragma once

#include <string>
#include <string_view>

#include "config/pcf_result.h"

namespace tavi::config {

// Temporary files of a commit are named ".pcf-<pid>-<random>" in the target's
// folder: a dot entry, which no listing of the client takes, and no payload
// code in it.
inline constexpr char kCommitTemporaryPrefix[] = ".pcf-";

// 6 for a descriptor below 0 or an empty text; 12 unless every byte was
// written (a short or failed write); else 0.
PcfResult WriteTextToFile(int fd, std::string_view text);

// Replaces the file at `path` by `text`: a temporary in the same folder,
// given the old file's mode (else 0666 less the umask) and, when running as
// root, its owner and group; written whole, flushed to disk, renamed over the
// file, and the folder flushed. Leftover temporaries of dead processes are
// removed first. 0, or 12 for any failure (the old file then stays as it was).
PcfResult WriteFileAtomically(const std::string& path, std::string_view text);

// Removes the commit temporaries in `folder` whose writing process is gone.
void RemoveLeftoverTemporaries(const std::string& folder);

}  // namespace tavi::config
