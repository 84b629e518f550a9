#include "config/pcf_folder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "config/pcf_log.h"
#include "config/pcf_names.h"
#include "foundation/files.h"
#include "foundation/folders.h"
#include "foundation/strings.h"

namespace tavi::config {

namespace {

constexpr int kLocalDomainSelector = 0;
constexpr char kPCFFolderName[] = "/PCF";

struct CloseDirectory {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

// The entry at `path` is a folder, not a link to one (or, when
// `missingIsPlain`, there is no entry at all).
bool IsPlainFolder(const std::string& path, bool missingIsPlain) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return missingIsPlain && errno == ENOENT;
  return S_ISDIR(status.st_mode);
}

}  // namespace

std::optional<std::string> GetPCFFolder() {
  char buffer[kPathBufferSize] = {};
  if (GetMakerSupportFolder(buffer, kLocalDomainSelector) == nullptr) return std::nullopt;
  const std::string maker(buffer);
  std::string folder = maker + kPCFFolderName;
  if (folder.size() + 1 > kPathBufferSize) return std::nullopt;
  // A link at the maker's folder or at the PCF folder would have commits
  // write, and emptied payloads deleted, in the folder it names: both must be
  // real folders (the PCF folder may be missing; the commit makes it), as
  // the PCD databases' folders must. Above them, links are the system's own.
  if (!IsPlainFolder(maker, false) || !IsPlainFolder(folder, true)) {
    PcfLogError("Refusing the PCF folder %s: a link or not a folder is in its place",
                folder.c_str());
    return std::nullopt;
  }
  return folder;
}

void CreatePCFFolder() {
  if (std::optional<std::string> folder = GetPCFFolder()) MakeDirectory(folder->c_str());
}

std::string BuildPCFFilePath(const std::string& payloadCode, const std::string& secondCode) {
  const std::string name = BuildPCFFileName(payloadCode, secondCode);
  if (name.empty()) return {};
  std::optional<std::string> folder = GetPCFFolder();
  if (!folder) return {};
  std::string path = *folder + "/" + name;
  // A path cut to the buffer would name another file.
  if (path.size() + 1 > kPathBufferSize) return {};
  return path;
}

std::optional<std::vector<std::string>> ListPCFFolder(const std::string& folder) {
  std::unique_ptr<DIR, CloseDirectory> directory(::opendir((folder + "/").c_str()));
  if (!directory) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(directory.get())) names.emplace_back(entry->d_name);
  // readdir also yields "." and "..", which OrderedListing drops, so an empty folder gives an
  // empty list and not none.
  return OrderedListing(std::move(names));
}

std::string FindPCFFileForCode(const std::string& payloadCode) {
  if (payloadCode.empty()) return {};
  std::optional<std::string> folder = GetPCFFolder();
  if (!folder) return {};
  std::optional<std::vector<std::string>> names = ListPCFFolder(*folder);
  if (!names) return {};
  const std::string name = FirstNameContaining(*names, payloadCode);
  return name.empty() ? std::string() : *folder + "/" + name;
}

bool IsInPCFFolder(const std::string& path) {
  std::optional<std::string> folder = GetPCFFolder();
  if (!folder || path.size() <= folder->size() + 1) return false;
  if (!path.starts_with(*folder) || path[folder->size()] != '/') return false;
  return IsSafeFileNamePart(std::string_view(path).substr(folder->size() + 1));
}

}  // namespace tavi::config
