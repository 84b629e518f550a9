// Shared helpers of the PCF client tests: the PCF folder under a test's
// temporary root, payload files written there, and small texts.
#pragma once

#include <string>

#include "support/temp_root.h"

namespace tavi_test {

inline const std::string kGuidA = "{AAAAAAAA-1111-2222-3333-444444444444}";
inline const std::string kGuidB = "{BBBBBBBB-1111-2222-3333-444444444444}";
inline const std::string kGuidDriver = "{DDDDDDDD-1111-2222-3333-444444444444}";

// R/Library/Application Support/Velmo/PCF (made).
std::string PcfFolder(const tavi_test::TempRoot& root);

// A file in the PCF folder; returns its path.
std::string WritePcfFile(const tavi_test::TempRoot& root, const std::string& name,
                         const std::string& text);

// A configuration document: a Payload element for `code` with `payloadData`
// (Data lines) and, when `otherName` is non-empty, an Other element.
std::string ConfigText(const std::string& code, const std::string& payloadData,
                       const std::string& otherName = "", const std::string& otherData = "");

// `<Data key="k">v</Data>`.
std::string Data(const std::string& key, const std::string& value);

// The names in a folder, dot entries included, sorted.
std::string ListFolder(const std::string& folder);

}  // namespace tavi_test

namespace tavi_test {

// Unlinks this root's "/PcfClientSemaphore" when destroyed. Declare it after
// the TempRoot (it needs the root to name the semaphore): the library never
// unlinks the name, and a later root on a reused inode must not inherit it.
class SemaphoreCleanup {
 public:
  SemaphoreCleanup();
  ~SemaphoreCleanup();
  SemaphoreCleanup(const SemaphoreCleanup&) = delete;
  SemaphoreCleanup& operator=(const SemaphoreCleanup&) = delete;

 private:
  std::string name_;  // the sandboxed name; empty outside sandbox mode
};

}  // namespace tavi_test
