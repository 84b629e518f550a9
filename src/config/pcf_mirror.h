// The mirror copy of a payload's file, at the path its "KVXConfigPath" entry
// names. Any thread.
#pragma once

#include <string>
#include <string_view>

#include "config/pcf_result.h"

namespace tavi::config {

// Writes `text` over the file at `path` only when that is an existing regular
// file: nothing at the path is no failure and makes no copy (0); a symbolic
// link, another kind of entry, or a failed open or write gives 12, and a
// link's target is never touched. The file is never created.
PcfResult WriteMirrorFile(const std::string& path, std::string_view text);

}  // namespace tavi::config
