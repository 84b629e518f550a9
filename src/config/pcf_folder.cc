#include "config/pcf_folder.h"

#include <dirent.h>

#include <memory>

#include "config/pcf_names.h"
#include "foundation/files.h"
#include "foundation/folders.h"
#include "foundation/strings.h"

namespace {

constexpr int kLocalDomainSelector = 0;
constexpr char kPCFFolderName[] = "/PCF";

struct CloseDirectory {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

}  // namespace

std::optional<std::string> GetPCFFolder() {
  char buffer[kPathBufferSize] = {};
  if (GetMakerSupportFolder(buffer, kLocalDomainSelector) == nullptr) return std::nullopt;
  std::string folder(buffer);
  folder += kPCFFolderName;
  if (folder.size() + 1 > kPathBufferSize) return std::nullopt;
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
  if (path.compare(0, folder->size(), *folder) != 0 || path[folder->size()] != '/') return false;
  return IsSafeFileNamePart(std::string_view(path).substr(folder->size() + 1));
}
