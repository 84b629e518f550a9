// The PCF folder given as a link (or the maker's folder above it): commits
// wrote into the folder the link names and an emptied payload was deleted
// there. Now the folder is refused like the PCD databases' folders: no file
// is found, written or deleted through it, the operations answer their
// failure codes, and an error line names the folder.
#include "config/pcf_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/support/pcf_test_support.h"
#include "logging/log_target_registry.h"
#include "services/logging_service.h"
#include "support/capture_target.h"
#include "support/temp_root.h"
#include "tavi/pcf_client.h"

using tavi::config::CreatePCFFolder;
using tavi::config::GetPCFFolder;

namespace {

using tavi_test::ConfigText;
using tavi_test::Data;
using tavi_test::kGuidA;
using tavi_test::ListFolder;
using tavi_test::ReadFileText;

class PcfFolderTest : public ::testing::Test {
 protected:
  tavi_test::TempRoot root;
  tavi_test::SemaphoreCleanup semaphoreCleanup;
};

int Count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

TEST_F(PcfFolderTest, ALinkAtThePcfFolderOrAboveItIsRefused) {
  const std::string support = root.makeDir("Library/Application Support");
  const std::string pcf = support + "/Velmo/PCF";
  const std::string name = kGuidA + ".LC1.xml";
  const std::string text = ConfigText(kGuidA, Data("LicensingCode", "LC1") + Data("k", "old"));
  const std::string refused =
      "Refusing the PCF folder " + pcf + ": a link or not a folder is in its place";
  struct Row {
    const char* what;
    bool linkMaker;  // "Velmo" is the link, else "Velmo/PCF"
  } rows[] = {{"link at the PCF folder", false}, {"link at the maker's folder", true}};
  tavi_test::CaptureTarget capture(_KVXLoggingService::kChannelName);
  tavi::LogTargetRegistry::getInstance()->addTarget(&capture);
  int number = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    tavi_test::RemoveTree(support + "/Velmo");
    // The folder the link names, with a payload's file in it.
    const std::string elsewhere = root.makeDir("elsewhere" + std::to_string(++number));
    const std::string target = row.linkMaker ? root.makeDir("elsewhere" + std::to_string(number) + "/PCF")
                                             : elsewhere;
    root.writeFile(target.substr(root.path().size() + 1) + "/" + name, text);
    if (row.linkMaker) {
      ASSERT_EQ(::symlink(elsewhere.c_str(), (support + "/Velmo").c_str()), 0);
    } else {
      root.makeDir("Library/Application Support/Velmo");
      ASSERT_EQ(::symlink(target.c_str(), pcf.c_str()), 0);
    }
    const std::string before = ListFolder(target);

    PCFClientSession* session = nullptr;
    ASSERT_EQ(PCFClientOpenSession(&session), 0);
    capture.clear();
    // Nothing is found there on demand.
    char buffer[64];
    EXPECT_EQ(PCFClientGetValueForKeyInSubDomain(session, buffer, sizeof buffer, "k",
                                                 kGuidA.c_str()),
              5);
    EXPECT_EQ(Count(capture.messages(), refused), 1);
    // A file the host names explicitly is read; its changes are not written
    // back through the link, and emptying it deletes nothing there.
    ASSERT_EQ(PCFClientLoadConfigXML(session, (pcf + "/" + name).c_str(), 0, 0), 0);
    ASSERT_EQ(PCFClientSetValueForKeyInSubDomain(session, "new", "k", kGuidA.c_str()), 0);
    capture.clear();
    EXPECT_EQ(PCFClientCommitSession(session), 12);
    EXPECT_EQ(Count(capture.messages(), refused), 1);
    ASSERT_EQ(PCFClientRemoveAllKeysInSubDomain(session, kGuidA.c_str()), 0);
    EXPECT_EQ(PCFClientCloseSession(session, 1), 12);
    EXPECT_EQ(ListFolder(target), before);
    EXPECT_EQ(ReadFileText(target + "/" + name), text);
  }
  tavi::LogTargetRegistry::getInstance()->removeTarget(&capture);
}

TEST_F(PcfFolderTest, AFileInThePlaceOfTheFolderIsNoFolderAndAMissingOneIsMade) {
  root.makeDir("Library/Application Support/Velmo");
  root.writeFile("Library/Application Support/Velmo/PCF", "not a folder");
  EXPECT_EQ(GetPCFFolder(), std::nullopt);
  tavi_test::RemoveTree(root.at("Library/Application Support/Velmo/PCF"));
  EXPECT_EQ(GetPCFFolder(), root.at("Library/Application Support/Velmo/PCF"));
  CreatePCFFolder();
  struct stat status {};
  ASSERT_EQ(::lstat(root.at("Library/Application Support/Velmo/PCF").c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
}

}  // namespace
