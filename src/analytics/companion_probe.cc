#include "analytics/companion_probe.h"

#include <tinyxml.h>

#include <optional>
#include <string>

#include "foundation/files.h"
#include "foundation/folders.h"
#include "foundation/strings.h"
#include "foundation/xml_lookup.h"
#include "foundation/xml_text.h"
#include "platform/processes.h"
#include "platform/sandbox.h"

namespace velmo::qel::analytics {
inline namespace CompanionAppProbe {
namespace {

constexpr char kVesperineBundlePath[] =
    "/Applications/Utilities/Velmo Vesperine/VSP/Vesperine.app";
constexpr char kVesperineManifestPath[] = "/Applications/Utilities/Velmo Vesperine/VSP/VSPK.pimx";
constexpr char kTolvarinBundle[] = "Velmo/Velmo Desktop Common/VTQ/Tolvarin.app";
constexpr char kTolvarinManifest[] = "Velmo/Velmo Desktop Common/VTQ/VTQ.pimx";
constexpr int kLocalDomainSelector = 0;

// The local Application Support folder, "/" and `relative`, assembled in a
// path buffer. None when the folder cannot be found or the whole path does
// not fit: a path cut short would name another entry.
std::optional<std::string> TolvarinPath(const char* relative) {
  char buffer[kPathBufferSize];
  if (GetApplicationSupportFolder(buffer, kLocalDomainSelector) == nullptr) return std::nullopt;
  StrLCat(buffer, sizeof buffer, "/");
  if (StrLength(buffer) + StrLength(relative) + 1 > sizeof buffer) return std::nullopt;
  StrLCat(buffer, sizeof buffer, relative);
  return std::string(buffer);
}

std::string ManifestVersion(const std::string& path) {
  std::string version;
  // Read as TinyXML's LoadFile would, but only from a regular file of at
  // most 16 MiB (a FIFO or /dev/zero at the path neither blocks nor fills
  // memory), from a padded buffer (a manifest that ends inside a UTF-8
  // sequence is not read past its end) and within the nesting bound.
  TiXmlDocument document;
  if (!LoadXmlFile(document, path)) return version;
  const TiXmlElement* root = document.FirstChildElement();
  if (root == nullptr) return version;
  const char* text = nullptr;
  if (GetChildElementText(root, "version", &text) && text != nullptr) version = text;
  return version;
}

}  // namespace

bool IsVesperineInstalled() { return PathExists(platform::rootedPath(kVesperineBundlePath).c_str()); }

bool IsTolvarinInstalled() {
  std::optional<std::string> bundle = TolvarinPath(kTolvarinBundle);
  return bundle && PathExists(bundle->c_str());
}

std::string GetCompanionInstallFlags() {
  std::string flags = "00";
  if (IsVesperineInstalled()) flags[0] = '1';
  if (IsTolvarinInstalled()) flags[1] = '1';
  return flags;
}

std::string GetVesperineVersion() {
  return ManifestVersion(platform::rootedPath(kVesperineManifestPath));
}

std::string GetTolvarinVersion() {
  std::optional<std::string> manifest = TolvarinPath(kTolvarinManifest);
  return manifest ? ManifestVersion(*manifest) : std::string();
}

std::string GetCompanionVersions() {
  std::string versions = GetVesperineVersion();
  versions += ',';
  versions += GetTolvarinVersion();
  return versions;
}

std::string GetCompanionRunningFlags() {
  std::string flags = "00";
  for (const platform::RunningProcess& process : platform::runningProcesses()) {
    if (platform::processHasBundleName(process, kVesperineBundleName)) {
      flags[0] = '1';
    } else if (platform::processHasBundleName(process, kTolvarinBundleName)) {
      flags[1] = '1';
    }
  }
  return flags;
}

}  // namespace CompanionAppProbe
}  // namespace velmo::qel::analytics
