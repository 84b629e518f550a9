// The administrators' group that shared system files are given.
//
// macOS has group 80 ("admin"); Debian has no group 80 by any name, so the
// stand-in is the group "sudo" when it exists, else "adm", else 0 (root's).
// Looked up once per process; thread-safe.
#pragma once

#include <sys/types.h>

namespace platform {

gid_t adminGroupId();

}  // namespace platform
