// Where the dispatch table is looked for.
#include "dispatch/dispatch_table_location.h"

#include <cstring>

#include "foundation/files.h"
#include "foundation/folders.h"
#include "foundation/strings.h"
#include "logging/client_lib_logger.h"
#include "platform/bundle.h"

namespace {

constexpr char kTableFileName[] = "dispatchtable.xml";
constexpr char kMakerTablePath[] = "TAVI/Nuvapp/P7/dispatchtable.xml";
constexpr int kLocalDomainSelector = 2;

bool Exists(const std::string& path) { return PathExists(path.c_str()); }

}  // namespace

std::optional<std::string> GetMainBundleParentPath() {
  std::optional<std::string> bundle = platform::mainBundlePath();
  if (!bundle) return std::nullopt;
  // The file system resolves the "..": "/Apps/Tavi/Host.app" gives "/Apps/Tavi/Host.app/../",
  // which is "/Apps/Tavi".
  return *bundle + "/../";
}

bool IsFilePackage(const char* path) {
  return path != nullptr && platform::isFilePackage(path);
}

DispatchTableResult GetLocalDispatchTableFolder(std::string& folder) {
  std::optional<std::string> parent = GetMainBundleParentPath();
  if (!parent) return DispatchTableResult::kNoMainBundlePath;
  folder = *parent;
  // The folder tested is the one that holds the bundle, not the bundle itself, so this applies to
  // a host nested directly inside a package.
  if (IsFilePackage(folder.c_str())) folder += "/Contents/Resources";
  return DispatchTableResult::kLoaded;
}

DispatchTableResult FindDispatchTableFile(std::string& path) {
  std::string folder;
  if (GetLocalDispatchTableFolder(folder) != DispatchTableResult::kLoaded) {
    dispatchLog()->error(kDispatchComponent, "Failed to get the local dispatch table path.");
    return DispatchTableResult::kNoMainBundlePath;
  }
  if (folder.empty()) {
    dispatchLog()->error(kDispatchComponent, "Empty dispatch table path received.");
    return DispatchTableResult::kEmptyPathOrNoMemory;
  }

  path = folder + "/" + kTableFileName;
  // Existence alone ends the search: a file found here that later fails to read or verify is
  // reported as that failure, and the later candidates are not tried.
  if (Exists(path)) return DispatchTableResult::kLoaded;

  dispatchLog()->info(kDispatchComponent,
                      "Dispatch table Not found parallel to binary, looking into P7 folder");
  // Searching from the end finds the file name just appended, even if a folder above has the same
  // name. The cut keeps the folder and its slash, so a host in "/Apps/Tavi" leads to
  // "/Apps/P7/dispatchtable.xml".
  path = path.substr(0, path.rfind(kTableFileName)) + ".." + "/" + "P7" + "/" + kTableFileName;
  if (Exists(path)) return DispatchTableResult::kLoaded;

  dispatchLog()->info(
      kDispatchComponent,
      "Dispatch table file doesnot in parallel to binary or inside the binary, falling back to "
      "VKR path.");
  char makerFolder[kPathBufferSize + 1] = {};
  // From here a failure leaves the last candidate tried in `path`, so the caller may use it only
  // after kLoaded.
  if (GetMakerSupportFolder(makerFolder, kLocalDomainSelector) == nullptr) {
    dispatchLog()->fatal(kDispatchComponent, "Failed to get VKR path to read the dispatch table.");
    return DispatchTableResult::kNotFound;
  }
  path = std::string(makerFolder) + "/" + kMakerTablePath;
  if (Exists(path)) return DispatchTableResult::kLoaded;
  dispatchLog()->fatal(kDispatchComponent, "Dispatch table file doesnot exists in VKR.");
  return DispatchTableResult::kNotFound;
}
