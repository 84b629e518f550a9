// Finding the dispatch table ("dispatchtable.xml"). Any thread; the only
// state kept is IsFilePackage's last answer, per thread.
#pragma once

#include <optional>
#include <string>

#include "dispatch/dispatch_result.h"

// The folder next to the host: the main bundle's path + "/../", followed by
// "/Contents/Resources" when that path is a package. kNoMainBundlePath when
// the process has no main bundle path.
DispatchTableResult GetLocalDispatchTableFolder(std::string& folder);

// The main bundle's path + "/../" (not normalised), or none.
std::optional<std::string> GetMainBundleParentPath();

// True when the file system presents `path` as a package; false for null.
// Every session asks it of the folder next to the host, and resolving that
// folder reads every component of its path; so the last answer is kept, per
// thread, with the path and the identity of the folder it names (one stat:
// device, inode, size, modification and change times), and given again
// while both are the same. Renaming the folder changes its change time; a
// link that now leads elsewhere names another folder. An identity whose
// change time is not yet behind the kernel's clock tick is not kept.
bool IsFilePackage(const char* path);

// The first existing candidate of the search: next to the host (or in its
// package's resources), then the sibling "P7" folder, then
// "TAVI/Nuvapp/P7" in the maker's local support folder. Logs every step;
// kLoaded and the path, or the failure code.
DispatchTableResult FindDispatchTableFile(std::string& path);
