#include "foundation/folders.h"

#include <cstring>
#include <optional>
#include <string>

#include "foundation/files.h"
#include "foundation/strings.h"
#include "platform/bundle.h"
#include "platform/folders.h"

namespace {

constexpr int kUserDomainSelector = 4;
constexpr char kMakerFolderName[] = "Velmo";

}  // namespace

char* GetApplicationSupportFolder(char* buffer, int selector) {
  if (buffer == nullptr) return nullptr;
  platform::Domain domain =
      selector == kUserDomainSelector ? platform::Domain::User : platform::Domain::Local;
  std::optional<std::string> folder = platform::findFolder(
      domain, platform::FolderType::ApplicationSupport, /*create=*/true, kPathBufferSize);
  if (!folder || folder->size() + 1 > kPathBufferSize) return nullptr;
  std::memcpy(buffer, folder->c_str(), folder->size() + 1);
  return buffer;
}

char* GetMakerSupportFolder(char* buffer, int selector) {
  if (GetApplicationSupportFolder(buffer, selector) == nullptr) return nullptr;
  // A path cut short by the buffer would name (and create) another folder.
  if (StrLength(buffer) + 1 + sizeof kMakerFolderName > kPathBufferSize) return nullptr;
  StrNCat(buffer, kPathBufferSize, "/", 1);
  StrNCat(buffer, kPathBufferSize, kMakerFolderName, sizeof kMakerFolderName - 1);
  if (PathExists(buffer)) return buffer;
  return MakeDirectory(buffer) == 0 ? buffer : nullptr;
}

char* GetLibraryImagePath(char* buffer) {
  if (buffer == nullptr) return nullptr;
  // Any address inside this library names the image that holds it.
  std::optional<std::string> image =
      platform::imagePathContaining(reinterpret_cast<const void*>(&GetLibraryImagePath));
  if (!image) return nullptr;
  return ResolvePath(image->c_str(), buffer);
}

char* GetLibraryFolder(char* buffer) {
  if (GetLibraryImagePath(buffer) == nullptr) return nullptr;
  // PathDirName works on its own copy, so copying its result back into the
  // buffer never copies a text onto itself.
  const char* folder = PathDirName(buffer);
  StrNCopy(buffer, kPathBufferSize, folder, StrLength(folder) + 1);
  return buffer;
}
