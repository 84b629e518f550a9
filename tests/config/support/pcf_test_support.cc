#include "config/support/pcf_test_support.h"

#include <dirent.h>
#include <semaphore.h>

#include <algorithm>
#include <vector>

#include "config/pcf_semaphore.h"
#include "platform/named_semaphore.h"

using tavi::config::kPcfSemaphoreName;

namespace tavi_test {

std::string PcfFolder(const tavi_test::TempRoot& root) {
  return root.makeDir("Library/Application Support/Velmo/PCF");
}

std::string WritePcfFile(const tavi_test::TempRoot& root, const std::string& name,
                         const std::string& text) {
  // Makes the folder first, so a test may write a file without calling PcfFolder itself.
  PcfFolder(root);
  return root.writeFile("Library/Application Support/Velmo/PCF/" + name, text);
}

std::string Data(const std::string& key, const std::string& value) {
  return "<Data key=\"" + key + "\">" + value + "</Data>";
}

std::string ConfigText(const std::string& code, const std::string& payloadData,
                       const std::string& otherName, const std::string& otherData) {
  std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Configuration>\n";
  text += "<Payload velmoCode=\"" + code + "\">" + payloadData + "</Payload>\n";
  // With an empty otherName, otherData is ignored.
  if (!otherName.empty()) text += "<Other velmoCode=\"" + otherName + "\">" + otherData + "</Other>\n";
  text += "</Configuration>";
  return text;
}

std::string ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  // A folder that cannot be opened gives the same empty string as an empty one.
  if (DIR* directory = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(directory)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(directory);
  }
  // readdir promises no order; sorting lets tests compare the whole listing, such as "a\nb\n",
  // with a fixed string.
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const std::string& name : names) joined += name + "\n";
  return joined;
}

SemaphoreCleanup::SemaphoreCleanup() {
  const std::string name =
      platform::namedSemaphoreSystemName(kPcfSemaphoreName).value_or(kPcfSemaphoreName);
  // Never the machine's real name.
  if (name != kPcfSemaphoreName) name_ = name;
}

SemaphoreCleanup::~SemaphoreCleanup() {
  // Unlinking removes only the name; a process that still has the semaphore open can go on using
  // it.
  if (!name_.empty()) ::sem_unlink(name_.c_str());
}

}  // namespace tavi_test
