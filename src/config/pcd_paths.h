// Paths and folders of the PCD databases.
//
// "pcd.db" lives in <local Application Support>/Velmo/Velmo PCD and
// "cache.db" in its subfolder "cache". All functions are plain, keep no
// state and may be called from any thread. Entry tests go by lstat, so a
// symbolic link is neither a file nor a folder.
#pragma once

#include <string>
#include <string_view>

namespace tavi::config {

// The local Application Support folder (looked up without creating it) plus
// "/Velmo". False when the lookup fails; `out` is then left as it was.
bool GetPCDSupportFolder(std::string* out);

// out = a, then "/" unless a already ends with one, then b without its
// leading "/" characters; out = a when b is empty. False, with `out`
// untouched, when a and b together are longer than 1024 bytes.
bool PCDPathJoin(std::string_view a, std::string_view b, std::string* out);

bool PCDPathExists(const std::string& path);
bool PCDIsRegularFile(const std::string& path);
bool PCDIsDirectory(const std::string& path);

// dirname(3) of `path` ("/a/b/" -> "/a", "a" -> ".", "/" -> "/").
bool PCDParentFolder(const std::string& path, std::string* out);

// The folder a database is opened in, with no link left on the way: 0 and
// *resolved, else 4.
// At or below the maker's folder (GetPCDSupportFolder), the part above the
// maker's folder is resolved once (a /Library or a sandbox root reached
// through a link is the system's own), and the maker's folder and every
// folder below it must be real folders, never links. Any other folder must be
// a real folder with real folders all the way up.
// The database is opened on the resolved path only, so no link can redirect
// it.
[[nodiscard]] int PCDResolveFolderChain(const std::string& folder, std::string* resolved);

// True when `folder` is the maker folder's parent or lies above it (the
// part whose links are followed).
bool PCDIsAboveMakerFolder(const std::string& folder);

// Makes `folder` and the missing folders above it: 0 when it is (now) a
// folder; 4 when an entry on the way is not a folder or the parent cannot be
// named; otherwise the first non-zero code of PCDMakeFolder. An entry above
// the maker's folder counts as a folder also through a link.
[[nodiscard]] int PCDCreateFolderTree(const std::string& folder);

// One folder with mode 0775, made only when the effective user is root
// (else 11). The mode is set on the new folder's descriptor after mkdir; the
// process umask is never changed. mkdir errors: EACCES 11, ENAMETOOLONG 10,
// EEXIST 0 when a folder stands there (else 4), any other 4.
[[nodiscard]] int PCDMakeFolder(const std::string& folder);

// Moves a file that holds no database aside in its folder, under the name
// "<file>.damaged-<UTC date and time, YYYYMMDDTHHMMSSZ>" (a number added
// when that name is taken), so that a fresh one can be made in its place.
// Only when this process may replace it: the effective user is root or owns
// the file; and only a regular file of one name. True and *movedTo (the new
// name) when it was moved; false with nothing changed otherwise.
bool PCDMoveAside(const std::string& folder, const std::string& file, std::string* movedTo);

// Called after every successful commit with the database's path; does
// nothing, a seam for later use.
void PCDAfterCommitHook(const std::string& path);

}  // namespace tavi::config
