// The folder of configuration files: "PCF" in the maker's support folder of
// the local domain. Any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The folder's path, or none when the maker's support folder cannot be
// determined (there is then no PCF folder: nothing is found, no path made).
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
