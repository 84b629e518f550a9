// The naming rule of configuration files and the choice of a file from a
// listing. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavi::config {

// Exactly 38 characters, the first "{" and the last "}"; the characters
// between are not examined.
bool IsBracedGuid(std::string_view text);

// A payload code or second code that may stand in a file name: no "/", no NUL,
// and neither "." nor "..", so data can never steer a path out of the folder.
bool IsSafeFileNamePart(std::string_view text);

// "<payload code>.<second code>.xml", or the empty text unless the payload
// code is a braced GUID, the second code is non-empty, and both are safe
// file-name parts.
std::string BuildPCFFileName(std::string_view payloadCode, std::string_view secondCode);

// The payload code a file name stands for: the name up to its first "."
// (the whole name when it has none).
std::string PayloadCodeOfFileName(std::string_view fileName);

// The listing of a folder as the client uses it: dot entries (".", "..",
// hidden files and commit temporaries) dropped, the rest sorted in byte order,
// because the file system's own order is arbitrary.
std::vector<std::string> OrderedListing(std::vector<std::string> names);

// The first name of an ordered listing that contains `code`, or the empty
// text when the code is empty or no name contains it.
std::string FirstNameContaining(const std::vector<std::string>& orderedNames,
                                std::string_view code);

}  // namespace tavi::config
