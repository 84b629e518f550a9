// The folder of configuration files: "PCF" in the maker's support folder of
// the local domain. Any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavi::config {

// The folder's path, or none when the maker's support folder cannot be
// determined (there is then no PCF folder: nothing is found, no path made).
// None too, with an error line (pcf_log.h), when a link or anything but a
// folder stands at the maker's folder or at the PCF folder: then no file is
// found there, the commit writes (and deletes) nothing and answers 12, and
// an on-demand load answers 5.
std::optional<std::string> GetPCFFolder();

// Makes the folder (mode 0755); an existing folder is success, and a failure
// is not reported (the write that follows reports it).
void CreatePCFFolder();

// The full path of a payload's file (folder, "/", BuildPCFFileName), or the
// empty text when no name can be made or the path would not fit the
// library's 1024-byte path buffers.
std::string BuildPCFFilePath(const std::string& payloadCode, const std::string& secondCode);

// The entry names of `folder` (the PCF folder) as OrderedListing gives them;
// none when the folder cannot be listed.
std::optional<std::vector<std::string>> ListPCFFolder(const std::string& folder);

// The full path of the first name of the folder's listing that contains
// `payloadCode`, or the empty text (no folder, no such name, empty code).
std::string FindPCFFileForCode(const std::string& payloadCode);

// `path` is the folder's path, "/" and one entry name (not "." or ".."):
// a file the client may delete or replace. Compared as text, so another
// spelling of the same place counts as outside.
bool IsInPCFFolder(const std::string& path);

}  // namespace tavi::config
