// The commit: which files are written or deleted, how, and what is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "config/pcf_atomic_write.h"
#include "config/pcf_session.h"
#include "config/support/pcf_test_support.h"
#include "support/child_process.h"
#include "support/temp_root.h"

using tavi::config::kCommitTemporaryPrefix;
using tavi::config::PcfResult;

namespace {

using tavi_test::ConfigText;
using tavi_test::Data;
using tavi_test::kGuidA;
using tavi_test::kGuidB;
using tavi_test::ListFolder;
using tavi_test::PcfFolder;
using tavi_test::WritePcfFile;
using tavi_test::ReadFileText;

struct FileIdentity {
  ino_t inode = 0;
  timespec modified{};
};

FileIdentity IdentityOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return {};
  return {status.st_ino, status.st_mtim};
}

bool operator==(const FileIdentity& a, const FileIdentity& b) {
  return a.inode == b.inode && a.modified.tv_sec == b.modified.tv_sec &&
         a.modified.tv_nsec == b.modified.tv_nsec;
}

class PcfCommitTest : public ::testing::Test {
 protected:
  std::string Get(PCFClientSession& on, const std::string& key, const std::string& subDomain) {
    char buffer[512] = {};
    (void)on.GetValueForKeyInSubDomain(buffer, sizeof buffer, key.c_str(), subDomain.c_str());
    return buffer;
  }

  tavi_test::TempRoot root;
  tavi_test::SemaphoreCleanup semaphoreCleanup;
};

// Without keeping them, a rewrite would widen or narrow who may read the
// file, hand a root-owned file to root, and drop the protected entries.
TEST_F(PcfCommitTest, RewriteKeepsModeOwnerAndProtectedEntries) {
  const std::string path = WritePcfFile(
      root, kGuidA + ".LC1.xml",
      ConfigText(kGuidA,
                 Data("LicensingCode", "LC1") + Data("a", "1") +
                     "<Data key=\"secret\" protected=\"yes\">hidden</Data>",
                 "Other", "<Data key=\"p\" protected=\"0\">kept</Data>"));
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const bool asRoot = ::geteuid() == 0;
  if (asRoot) {
    ASSERT_EQ(::chown(path.c_str(), 1234, 5678), 0);
  }

  PCFClientSession session;
  ASSERT_EQ(session.SetValueForKeyInSubDomain("2", "a", kGuidA.c_str()), PcfResult::kSuccess);
  ASSERT_EQ(session.Commit(), PcfResult::kSuccess);

  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  if (asRoot) {
    EXPECT_EQ(status.st_uid, 1234u);
    EXPECT_EQ(status.st_gid, 5678u);
  }
  EXPECT_EQ(ListFolder(PcfFolder(root)), kGuidA + ".LC1.xml\n");  // no temporary left
  const std::string text = ReadFileText(path);
  EXPECT_NE(text.find("<Data key=\"a\">2</Data>"), std::string::npos) << text;
  EXPECT_NE(text.find("<Data key=\"secret\" protected=\"0\">hidden</Data>"), std::string::npos);
  EXPECT_NE(text.find("<Data key=\"p\" protected=\"0\">kept</Data>"), std::string::npos);

  PCFClientSession reread;
  EXPECT_EQ(Get(reread, "a", kGuidA), "2");
  EXPECT_EQ(Get(reread, "secret", kGuidA), "");
}

TEST_F(PcfCommitTest, NewFileGetsTheUmaskMode) {
  const std::string loaded = root.writeFile(
      "elsewhere.xml", ConfigText(kGuidA, Data("LicensingCode", "LC9") + Data("a", "1")));
  PCFClientSession session;
  ASSERT_EQ(session.LoadConfigFile(loaded.c_str(), false, false), PcfResult::kSuccess);
  ASSERT_EQ(session.SetValueForKeyInSubDomain("2", "a", kGuidA.c_str()), PcfResult::kSuccess);
  const mode_t mask = ::umask(022);
  const PcfResult result = session.Commit();
  ::umask(mask);
  ASSERT_EQ(result, PcfResult::kSuccess);
  struct stat status {};
  ASSERT_EQ(::stat((PcfFolder(root) + "/" + kGuidA + ".LC9.xml").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644u);
}

// Rewriting unchanged payloads would put back what another process changed
// in them since this session loaded them.
TEST_F(PcfCommitTest, OnlyChangedPayloadsAreWritten) {
  const std::string a =
      WritePcfFile(root, kGuidA + ".LC1.xml", ConfigText(kGuidA, Data("LicensingCode", "LC1")));
  const std::string b = WritePcfFile(root, kGuidB + ".LC1.xml",
                                     ConfigText(kGuidB, Data("LicensingCode", "LC1") + Data("k", "v")));
  PCFClientSession session;
  ASSERT_EQ(Get(session, "LicensingCode", kGuidA), "LC1");
  ASSERT_EQ(Get(session, "k", kGuidB), "v");
  WritePcfFile(root, kGuidB + ".LC1.xml", "changed elsewhere");
  ASSERT_EQ(session.SetValueForKeyInSubDomain("x", "k", kGuidA.c_str()), PcfResult::kSuccess);
  ASSERT_EQ(session.Commit(), PcfResult::kSuccess);
  EXPECT_EQ(ReadFileText(b), "changed elsewhere");
  EXPECT_NE(ReadFileText(a).find("<Data key=\"k\">x</Data>"), std::string::npos);
}

// The listing's first name containing the code would be the backup; only the
// payload's own file may go.
TEST_F(PcfCommitTest, RemoveAllDeletesExactlyThePayloadsFile) {
  const std::string backup = WritePcfFile(root, "0-" + kGuidA + ".LC1.xml.bak", "backup");
  const std::string beside = WritePcfFile(root, kGuidA + ".LC1.xml.bak", "beside");
  const std::string own = WritePcfFile(
      root, kGuidA + ".LC1.xml", ConfigText(kGuidA, Data("LicensingCode", "LC1"), "O", Data("k", "v")));
  PCFClientSession session;
  ASSERT_EQ(session.LoadConfigFile(own.c_str(), false, false), PcfResult::kSuccess);
  ASSERT_EQ(session.RemoveAllKeysInSubDomain(kGuidA.c_str()), PcfResult::kSuccess);
  ASSERT_EQ(session.Commit(), PcfResult::kSuccess);
  EXPECT_EQ(ListFolder(PcfFolder(root)),
            "0-" + kGuidA + ".LC1.xml.bak\n" + kGuidA + ".LC1.xml.bak\n");
}

// A commit that has nothing to change must not replace the file: that would
// put back an older copy, or at least wake every watcher of the folder.
TEST_F(PcfCommitTest, ACommitWithNothingToChangeWritesNothing) {
  struct Row {
    const char* name;
    std::function<void(PCFClientSession&)> change;
  } rows[] = {
      {"read only", [](PCFClientSession&) {}},
      {"a value set to what it is",
       [](PCFClientSession& on) { (void)on.SetValueForKeyInSubDomain("v", "k", kGuidA.c_str()); }},
      {"a key removed that is not there",
       [](PCFClientSession& on) { (void)on.RemoveKeyInSubDomain("absent", kGuidA.c_str()); }},
      {"an Other emptied that is empty",
       [](PCFClientSession& on) { (void)on.RemoveAllKeysInSubDomain("Empty"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    tavi_test::RemoveTree(PcfFolder(root));
    // The file as a commit writes it, so that its bytes are the writer's.
    const std::string path = WritePcfFile(
        root, kGuidA + ".LC1.xml", ConfigText(kGuidA, Data("LicensingCode", "LC1"), "Empty", ""));
    {
      PCFClientSession writer;
      ASSERT_EQ(writer.SetValueForKeyInSubDomain("v", "k", kGuidA.c_str()), PcfResult::kSuccess);
      ASSERT_EQ(writer.Commit(), PcfResult::kSuccess);
    }
    const std::string text = ReadFileText(path);
    const FileIdentity before = IdentityOf(path);
    PCFClientSession session;
    ASSERT_EQ(Get(session, "k", kGuidA), "v");
    row.change(session);
    EXPECT_EQ(session.Commit(), PcfResult::kSuccess);
    EXPECT_EQ(session.Commit(), PcfResult::kSuccess);
    EXPECT_TRUE(IdentityOf(path) == before);
    EXPECT_EQ(ReadFileText(path), text);
  }
}

// Emptying the payload deletes the file it was read from, whatever its name;
// one outside the PCF folder cannot be deleted, and saying 0 would promise a
// removal that the next read undoes.
TEST_F(PcfCommitTest, EmptyingThePayloadDeletesTheFileItWasReadFrom) {
  struct Row {
    const char* name;
    std::string relative;  // under the root
    bool onDemand;         // found by the on-demand load, else loaded by path
    PcfResult expected;
  } rows[] = {
      {"its own name", "Library/Application Support/Velmo/PCF/" + kGuidA + ".LC1.xml", true,
       PcfResult::kSuccess},
      {"a name without the second code", "Library/Application Support/Velmo/PCF/" + kGuidA + ".xml",
       true, PcfResult::kSuccess},
      {"another name, loaded by path", "Library/Application Support/Velmo/PCF/payload.xml", false,
       PcfResult::kSuccess},
      {"outside the folder", "elsewhere.xml", false, PcfResult::kWriteFailed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    tavi_test::RemoveTree(PcfFolder(root));
    PcfFolder(root);
    const std::string path =
        root.writeFile(row.relative, ConfigText(kGuidA, Data("k", "v"), "Other", Data("o", "1")));
    {
      PCFClientSession session;
      if (!row.onDemand) {
        ASSERT_EQ(session.LoadConfigFile(path.c_str(), false, false), PcfResult::kSuccess);
      }
      ASSERT_EQ(session.RemoveAllKeysInSubDomain(kGuidA.c_str()), PcfResult::kSuccess);
      EXPECT_EQ(session.Commit(), row.expected);
    }
    const bool deleted = row.expected == PcfResult::kSuccess;
    EXPECT_EQ(::access(path.c_str(), F_OK) != 0, deleted);
    PCFClientSession reread;
    if (!row.onDemand) (void)reread.LoadConfigFile(path.c_str(), false, false);
    EXPECT_EQ(Get(reread, "k", kGuidA), deleted ? "" : "v");
  }
}

// When the payload's file gets another name (its LicensingCode changed, or it
// was read under a name that is not its own), the file it was read from goes
// once the new one is in place: left beside it, it would be the one an
// on-demand load takes first.
TEST_F(PcfCommitTest, ANewNameReplacesTheFileItWasReadFrom) {
  struct Row {
    const char* name;
    std::string fileName;       // in the PCF folder
    const char* licensingCode;  // set by the session, or null
    std::string expectedName;
  } rows[] = {
      {"a new LicensingCode", kGuidA + ".LC1.xml", "LC2", kGuidA + ".LC2.xml"},
      {"a name without the second code", kGuidA + ".xml", nullptr, kGuidA + ".LC1.xml"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    tavi_test::RemoveTree(PcfFolder(root));
    WritePcfFile(root, row.fileName,
                 ConfigText(kGuidA, Data("LicensingCode", "LC1") + Data("k", "old")));
    {
      PCFClientSession session;
      if (row.licensingCode != nullptr) {
        ASSERT_EQ(
            session.SetValueForKeyInSubDomain(row.licensingCode, "LicensingCode", kGuidA.c_str()),
            PcfResult::kSuccess);
      }
      ASSERT_EQ(session.SetValueForKeyInSubDomain("new", "k", kGuidA.c_str()), PcfResult::kSuccess);
      ASSERT_EQ(session.Commit(), PcfResult::kSuccess);
      // The next commit reads the new file.
      ASSERT_EQ(session.SetValueForKeyInSubDomain("newer", "k", kGuidA.c_str()),
                PcfResult::kSuccess);
      ASSERT_EQ(session.Commit(), PcfResult::kSuccess);
    }
    EXPECT_EQ(ListFolder(PcfFolder(root)), row.expectedName + "\n");
    PCFClientSession reread;
    EXPECT_EQ(Get(reread, "k", kGuidA), "newer");
  }

  // A file read from outside the folder is never removed.
  tavi_test::RemoveTree(PcfFolder(root));
  const std::string outside = root.writeFile(
      "elsewhere.xml", ConfigText(kGuidA, Data("LicensingCode", "LC1") + Data("k", "old")));
  PCFClientSession session;
  ASSERT_EQ(session.LoadConfigFile(outside.c_str(), false, false), PcfResult::kSuccess);
  ASSERT_EQ(session.SetValueForKeyInSubDomain("new", "k", kGuidA.c_str()), PcfResult::kSuccess);
  ASSERT_EQ(session.Commit(), PcfResult::kSuccess);
  EXPECT_EQ(ListFolder(PcfFolder(root)), kGuidA + ".LC1.xml\n");
  EXPECT_EQ(::access(outside.c_str(), F_OK), 0);
}

// A file gone or damaged since the load cannot be merged into; the session's
// own copy, its changes included, is written, so that nothing it held is
// lost.
TEST_F(PcfCommitTest, AFileGoneOrDamagedSinceTheLoadGetsTheSessionsCopy) {
  struct Row {
    const char* name;
    std::function<void(const std::string& path)> meanwhile;
  } rows[] = {
      {"gone", [](const std::string& path) { ::unlink(path.c_str()); }},
      {"not XML",
       [this](const std::string&) {
         WritePcfFile(root, kGuidA + ".LC1.xml", "<Configuration><Payload");
       }},
      {"another payload's file",
       [this](const std::string&) {
         WritePcfFile(root, kGuidA + ".LC1.xml",
                      ConfigText(kGuidB, Data("LicensingCode", "LC1") + Data("b", "1")));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    tavi_test::RemoveTree(PcfFolder(root));
    const std::string path =
        WritePcfFile(root, kGuidA + ".LC1.xml",
                     ConfigText(kGuidA, Data("LicensingCode", "LC1") + Data("a", "1")));
    PCFClientSession session;
    ASSERT_EQ(Get(session, "a", kGuidA), "1");
    row.meanwhile(path);
    ASSERT_EQ(session.SetValueForKeyInSubDomain("2", "k", kGuidA.c_str()), PcfResult::kSuccess);
    EXPECT_EQ(session.Commit(), PcfResult::kSuccess);
    PCFClientSession reread;
    EXPECT_EQ(Get(reread, "a", kGuidA), "1");
    EXPECT_EQ(Get(reread, "k", kGuidA), "2");
    EXPECT_EQ(ListFolder(PcfFolder(root)), kGuidA + ".LC1.xml\n");
  }
}

TEST_F(PcfCommitTest, Mirror) {
  const std::string target = root.writeFile("target.txt", "target");
  struct Row {
    const char* name;
    std::string mirror;  // the KVXConfigPath value
    std::string prepare;  // "file", "link", "folder" or "" (nothing there)
    PcfResult expected;
  } rows[] = {
      {"existing regular file", root.at("mirror.xml"), "file", PcfResult::kSuccess},
      {"nothing there", root.at("absent/mirror.xml"), "", PcfResult::kSuccess},
      {"symbolic link", root.at("link.xml"), "link", PcfResult::kWriteFailed},
      {"folder", root.at("folder.xml"), "folder", PcfResult::kWriteFailed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.prepare == "file") root.writeFile("mirror.xml", "old mirror");
    if (row.prepare == "link") {
      ASSERT_EQ(::symlink(target.c_str(), row.mirror.c_str()), 0);
    }
    if (row.prepare == "folder") root.makeDir("folder.xml");
    const std::string path = WritePcfFile(
        root, kGuidA + ".LC1.xml",
        ConfigText(kGuidA, Data("LicensingCode", "LC1") + Data("KVXConfigPath", row.mirror)));
    PCFClientSession session;
    ASSERT_EQ(session.SetValueForKeyInSubDomain("v", "k", kGuidA.c_str()), PcfResult::kSuccess);
    EXPECT_EQ(session.Commit(), row.expected);
    const std::string text = ReadFileText(path);
    EXPECT_NE(text.find("<Data key=\"k\">v</Data>"), std::string::npos);
    if (row.prepare == "file") {
      EXPECT_EQ(ReadFileText(row.mirror), text);
    }
    if (row.prepare == "") {
      EXPECT_FALSE(::access(row.mirror.c_str(), F_OK) == 0);
    }
    EXPECT_EQ(ReadFileText(target), "target");
  }
}

// A code or second code from the data must not name a file outside the
// folder; the refusal costs that payload only.
TEST_F(PcfCommitTest, UnsafeOrUnusableNamesAreRefusedOthersWritten) {
  struct Row {
    const char* name;
    std::string code;
    std::string licensingCode;  // "" writes no LicensingCode entry
  } rows[] = {
      {"second code ..", kGuidA, ".."},
      {"second code with a slash", kGuidA, "../../escape"},
      {"code with a slash", "{" + std::string(17, '.') + "/" + std::string(18, '.') + "}", "LC1"},
      {"code not a braced GUID", "PLAIN", "LC1"},
      {"no LicensingCode", kGuidA, ""},
      {"second code of 64 characters", kGuidA, std::string(64, 'L')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    tavi_test::RemoveTree(PcfFolder(root));
    const std::string bad = root.writeFile(
        "bad.xml", ConfigText(row.code, row.licensingCode.empty()
                                            ? Data("k", "v")
                                            : Data("LicensingCode", row.licensingCode)));
    const std::string good = WritePcfFile(
        root, kGuidB + ".LC1.xml", ConfigText(kGuidB, Data("LicensingCode", "LC1")));
    PCFClientSession session;
    ASSERT_EQ(session.LoadConfigFile(bad.c_str(), false, false), PcfResult::kSuccess);
    ASSERT_EQ(session.LoadConfigFile(good.c_str(), false, false), PcfResult::kSuccess);
    ASSERT_EQ(session.SetValueForKeyInSubDomain("1", "n", row.code.c_str()), PcfResult::kSuccess);
    ASSERT_EQ(session.SetValueForKeyInSubDomain("2", "n", kGuidB.c_str()), PcfResult::kSuccess);
    EXPECT_EQ(session.Commit(), PcfResult::kWriteFailed);
    EXPECT_NE(ReadFileText(good).find("<Data key=\"n\">2</Data>"), std::string::npos);
    EXPECT_EQ(ListFolder(PcfFolder(root)), kGuidB + ".LC1.xml\n");
    EXPECT_EQ(ListFolder(root.path() + "/Library/Application Support/Velmo"), "PCF\n");
  }
}

// A leftover temporary of a process that died mid-commit is removed by the
// next commit; one of a live process stays.
TEST_F(PcfCommitTest, LeftoverTemporariesOfDeadProcessesAreRemoved) {
  tavi_test::ChildProcess gone([](tavi_test::ChildProcess&) { return 0; });
  ASSERT_TRUE(gone.succeeded());
  const std::string dead =
      std::string(kCommitTemporaryPrefix) + std::to_string(gone.pid()) + "-0";
  const std::string live = std::string(kCommitTemporaryPrefix) + std::to_string(::getpid()) + "-1";
  WritePcfFile(root, dead, "partial");
  WritePcfFile(root, live, "in progress");
  WritePcfFile(root, kGuidA + ".LC1.xml", ConfigText(kGuidA, Data("LicensingCode", "LC1")));
  PCFClientSession session;
  ASSERT_EQ(session.SetValueForKeyInSubDomain("v", "k", kGuidA.c_str()), PcfResult::kSuccess);
  ASSERT_EQ(session.Commit(), PcfResult::kSuccess);
  EXPECT_EQ(ListFolder(PcfFolder(root)), live + "\n" + kGuidA + ".LC1.xml\n");
}

TEST_F(PcfCommitTest, CommitGoesOnAfterAFailureAndReportsTheFirst) {
  // The first set cannot be written (its folder entry is a folder), the
  // second can.
  WritePcfFile(root, kGuidA + ".LC1.xml", ConfigText(kGuidA, Data("LicensingCode", "LC1")));
  WritePcfFile(root, kGuidB + ".LC1.xml", ConfigText(kGuidB, Data("LicensingCode", "LC1")));
  PCFClientSession session;
  ASSERT_EQ(session.SetValueForKeyInSubDomain("x", "LicensingCode", kGuidA.c_str()),
            PcfResult::kSuccess);
  ASSERT_EQ(session.SetValueForKeyInSubDomain("v", "k", kGuidB.c_str()), PcfResult::kSuccess);
  root.makeDir("Library/Application Support/Velmo/PCF/" + kGuidA + ".x.xml/sub");
  EXPECT_EQ(session.Commit(), PcfResult::kWriteFailed);
  EXPECT_NE(ReadFileText(PcfFolder(root) + "/" + kGuidB + ".LC1.xml").find("<Data key=\"k\">v"),
            std::string::npos);
}

}  // namespace
