// The companion products' installed, version and running state, from
// fixtures under the temporary root and from a real child process.
#include "analytics/companion_probe.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/child_process.h"
#include "support/temp_root.h"

namespace velmo::qel::analytics {
namespace {

// Both folders are relative to the temporary root, so they have no leading slash.
constexpr char kVesperineFolder[] = "Applications/Utilities/Velmo Vesperine/VSP";
constexpr char kTolvarinFolder[] = "Library/Application Support/Velmo/Velmo Desktop Common/VTQ";

class CompanionProbeTest : public ::testing::Test {
 protected:
  std::string VesperineBundle() const {
    return root_.at(std::string(kVesperineFolder) + "/Vesperine.app");
  }
  std::string TolvarinBundle() const {
    return root_.at(std::string(kTolvarinFolder) + "/Tolvarin.app");
  }
  // The manifest lies beside the bundle and not inside it, so a product can have a version without
  // counting as installed.
  void WriteVesperineManifest(const std::string& text) const {
    root_.writeFile(std::string(kVesperineFolder) + "/VSPK.pimx", text);
  }
  void WriteTolvarinManifest(const std::string& text) const {
    root_.writeFile(std::string(kTolvarinFolder) + "/VTQ.pimx", text);
  }
  // Builds one entry of a process table. An empty command name or target leaves that file out,
  // which makes the probe rely on the other one.
  void AddProcess(int pid, const std::string& comm, const std::string& exeTarget = "") const {
    std::string folder = "proc/" + std::to_string(pid);
    root_.makeDir(folder);
    // The kernel ends comm with a line feed, so the fixture does too and the probe has to strip
    // it.
    if (!comm.empty()) root_.writeFile(folder + "/comm", comm + "\n");
    if (!exeTarget.empty()) {
      // A symbolic link may point to a path that does not exist, so the tables can name any
      // executable. A failed ASSERT leaves only this helper, not the calling test.
      ASSERT_EQ(::symlink(exeTarget.c_str(), root_.at(folder + "/exe").c_str()), 0);
    }
  }

  tavi_test::TempRoot root_;
};

TEST_F(CompanionProbeTest, NeitherProductPresent) {
  EXPECT_FALSE(IsVesperineInstalled());
  EXPECT_FALSE(IsTolvarinInstalled());
  EXPECT_EQ(GetCompanionInstallFlags(), "00");
  // Two empty versions with the separator between them.
  EXPECT_EQ(GetCompanionVersions(), ",");
  EXPECT_EQ(GetCompanionRunningFlags(), "00");
}

// The first digit stands for Vesperine, the second for Tolvarin.
TEST_F(CompanionProbeTest, InstallFlags) {
  struct Row {
    bool vesperine, tolvarin;
    const char* flags;
  };
  const Row rows[] = {
      {false, false, "00"}, {true, false, "10"}, {false, true, "01"}, {true, true, "11"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.flags);
    // All rows share one root, so what the previous row created has to go first.
    tavi_test::RemoveTree(root_.at("Applications"));
    tavi_test::RemoveTree(root_.at("Library"));
    if (row.vesperine) platform::createDirectoryWithIntermediates(VesperineBundle());
    // Any entry of that name counts: nothing inside the bundle is examined.
    if (row.tolvarin) root_.writeFile(std::string(kTolvarinFolder) + "/Tolvarin.app", "");
    EXPECT_EQ(IsVesperineInstalled(), row.vesperine);
    EXPECT_EQ(IsTolvarinInstalled(), row.tolvarin);
    EXPECT_EQ(GetCompanionInstallFlags(), row.flags);
  }
}

TEST_F(CompanionProbeTest, ManifestVersions) {
  struct Row {
    const char* name;
    const char* manifest;  // null: no file
    const char* version;
  };
  // The version is the text of the first direct child of the root with exactly that name. Text of
  // white space alone counts as none, but white space around a version is kept. A document broken
  // at any point gives no version, even if the element itself was complete, as in the row cut
  // inside a UTF-8 sequence.
  const Row rows[] = {
      {"direct child", "<pimx><version>5.1.0.407</version></pimx>", "5.1.0.407"},
      {"root of any name, declaration first",
       "<?xml version=\"1.0\"?>\n<Manifest><name>x</name><version>2.0</version></Manifest>", "2.0"},
      {"two version children give the first",
       "<pimx><version>1.0</version><version>2.0</version></pimx>", "1.0"},
      {"grandchild only", "<pimx><info><version>5.1</version></info></pimx>", ""},
      {"empty element", "<pimx><version/></pimx>", ""},
      {"white space only", "<pimx><version>   </version></pimx>", ""},
      {"white space kept", "<pimx><version> 3.1 </version></pimx>", " 3.1 "},
      {"entities decoded", "<pimx><version>1&amp;2</version></pimx>", "1&2"},
      {"other case", "<pimx><Version>9</Version></pimx>", ""},
      {"malformed", "<pimx><version>5.1", ""},
      {"CR LF line ends read as LF", "<pimx>\r\n<version>5.1\r\n</version></pimx>", "5.1\n"},
      {"cut inside a UTF-8 sequence", "<pimx><version>5.1</version>\n  <a</a>\xF4", ""},
      {"not XML", "version=5.1", ""},
      {"empty file", "", ""},
      {"no file", nullptr, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    tavi_test::RemoveTree(root_.at("Applications"));
    tavi_test::RemoveTree(root_.at("Library"));
    if (row.manifest != nullptr) {
      // Both products get the same manifest, so both readers are held to the same rules.
      WriteVesperineManifest(row.manifest);
      WriteTolvarinManifest(row.manifest);
    }
    EXPECT_EQ(GetVesperineVersion(), row.version);
    EXPECT_EQ(GetTolvarinVersion(), row.version);
  }
}

std::string Nested(std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += "<a>";
  for (std::size_t i = 0; i < levels; ++i) text += "</a>";
  return text;
}

// Hostile manifests, each probed by a separate process that must end by
// itself within a bound far above what a probe takes: a FIFO at the path
// (or behind a link) held the probe, and with it every send under the
// analytics service's mutex, in open() for good; /dev/zero behind a link was
// read until memory ran out; 50,000 levels of nesting ran TinyXML out of
// stack; a file beyond 16 MiB was read whole. Each now gives an empty
// version.
TEST_F(CompanionProbeTest, HostileManifestsGiveNoVersionWithoutHangingOrCrashing) {
  const std::string fifo = root_.at("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string valid = "<pimx><version>5.1</version>";
  // Each makes the entry at a manifest path, given relative to the root.
  struct Row {
    const char* name;
    std::function<bool(const std::string& relative)> make;
  } rows[] = {
      {"a FIFO",
       [&](const std::string& relative) {
         return ::mkfifo(root_.at(relative).c_str(), 0600) == 0;
       }},
      {"a link to a FIFO",
       [&](const std::string& relative) {
         return ::symlink(fifo.c_str(), root_.at(relative).c_str()) == 0;
       }},
      {"a link to /dev/zero",
       [&](const std::string& relative) {
         return ::symlink("/dev/zero", root_.at(relative).c_str()) == 0;
       }},
      {"nested 50,000 levels deep",
       [&](const std::string& relative) {
         root_.writeFile(relative, valid + Nested(50000) + "</pimx>");
         return true;
       }},
      {"one byte over 16 MiB",
       [&](const std::string& relative) {
         const std::string path = root_.writeFile(relative, valid + "</pimx>");
         return ::truncate(path.c_str(), 16 * 1024 * 1024 + 1) == 0;
       }},
  };
  root_.makeDir(kVesperineFolder);
  root_.makeDir(kTolvarinFolder);
  const std::string manifests[] = {std::string(kVesperineFolder) + "/VSPK.pimx",
                                   std::string(kTolvarinFolder) + "/VTQ.pimx"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const std::string& manifest : manifests) {
      ::unlink(root_.at(manifest).c_str());
      ASSERT_TRUE(row.make(manifest));
    }
    tavi_test::ChildProcess probe([](tavi_test::ChildProcess& self) {
      self.report(GetCompanionVersions());
      return 0;
    });
    ASSERT_TRUE(probe.started());
    int status = 0;
    ASSERT_TRUE(probe.waitWithin(std::chrono::seconds(20), &status)) << "the probe still waits";
    ASSERT_TRUE(WIFEXITED(status)) << "the probe died of signal " << WTERMSIG(status);
    EXPECT_EQ(probe.readAllReports(), ",");
  }
  // The same manifest within the bounds has its version.
  for (const std::string& manifest : manifests) {
    ::unlink(root_.at(manifest).c_str());
    root_.writeFile(manifest, valid + Nested(254) + "</pimx>");
  }
  EXPECT_EQ(GetCompanionVersions(), "5.1,5.1");
}

TEST_F(CompanionProbeTest, OnlyTolvarinInstalled) {
  platform::createDirectoryWithIntermediates(TolvarinBundle());
  WriteTolvarinManifest("<pimx><version>5.1.0.407</version></pimx>");
  EXPECT_EQ(GetCompanionInstallFlags(), "01");
  // The comma stays when the first version is empty, so a reader can still tell which product a
  // version belongs to.
  EXPECT_EQ(GetCompanionVersions(), ",5.1.0.407");
  WriteVesperineManifest("<pimx><version>3.0</version></pimx>");
  // Vesperine's bundle is still missing: versions come from the manifests alone and do not depend
  // on the install flags.
  EXPECT_EQ(GetCompanionVersions(), "3.0,5.1.0.407");
}

// A Tolvarin path longer than the path buffer must not be cut into the name
// of another entry: here the cut name exists.
TEST_F(CompanionProbeTest, TolvarinPathThatDoesNotFitIsNotInstalled) {
  const std::string relative = "/Library/Application Support/Velmo/Velmo Desktop Common/VTQ/";
  std::string deep = root_.path();
  // The bundle path gets 1025 bytes; cut to the buffer it would end "Tolvarin.a".
  std::size_t wanted = 1025 - relative.size() - std::string("Tolvarin.app").size();
  // The root needs 1025 - 60 - 12 = 953 bytes. It is built from folders of at most 199 letters and
  // a slash, because a single file name may not exceed 255 bytes on common Linux file systems.
  while (deep.size() < wanted) {
    std::size_t part = std::min<std::size_t>(200, wanted - deep.size());
    // One byte would be a slash without a name, so the smallest piece is two. That could overshoot
    // by one, which the length check below would catch.
    if (part < 2) part = 2;
    deep += "/" + std::string(part - 1, 'd');
  }
  ASSERT_EQ((deep + relative + "Tolvarin.app").size(), 1025u);
  ASSERT_TRUE(platform::createDirectoryWithIntermediates(deep + relative + "Tolvarin.a"));
  // The full path exists as well, so a false answer comes from its length and not from a missing
  // bundle.
  ASSERT_TRUE(platform::createDirectoryWithIntermediates(deep + relative + "Tolvarin.app"));
  ::setenv("KVX_PLATFORM_ROOT", deep.c_str(), 1);
  EXPECT_FALSE(IsTolvarinInstalled());
  EXPECT_EQ(GetTolvarinVersion(), "");
}

TEST_F(CompanionProbeTest, RunningFlagsFromProcessFixtures) {
  struct Proc {
    int pid;
    const char* comm;
    const char* exe;
  };
  struct Row {
    const char* name;
    std::vector<Proc> processes;
    const char* flags;
  };
  // A process matches by its whole command name or by the last part of its executable path, with
  // case respected and the kernel's " (deleted)" ending ignored. One process sets at most one
  // flag: in the last row the command name matches Vesperine, so the Tolvarin executable is not
  // counted.
  const Row rows[] = {
      {"no processes", {}, "00"},
      {"others only", {{1, "init", "/sbin/init"}, {2, "kthreadd", ""}}, "00"},
      {"Vesperine by command name", {{10, "Vesperine", "/usr/bin/sleep"}}, "10"},
      {"Tolvarin by executable", {{11, "", "/opt/VTQ/Tolvarin.app/Contents/MacOS/Tolvarin"}}, "01"},
      {"deleted executable", {{12, "", "/tmp/Tolvarin (deleted)"}}, "01"},
      {"a flag is set, not counted",
       {{20, "Vesperine", ""}, {21, "Vesperine", ""}, {22, "Vesperine", ""}, {23, "Tolvarin", ""}},
       "11"},
      {"names that only begin alike or differ in case",
       {{30, "VesperineHelper", ""}, {31, "vesperine", ""}, {32, "Tolvarin2", ""},
        {33, "", "/x/TOLVARIN"}},
       "00"},
      {"one process, Vesperine first", {{40, "Vesperine", "/x/Tolvarin"}}, "10"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    tavi_test::RemoveTree(root_.at("proc"));
    // Created again even for the row without processes, so that row tests an empty table and not a
    // missing one.
    root_.makeDir("proc");
    for (const Proc& proc : row.processes) AddProcess(proc.pid, proc.comm, proc.exe);
    EXPECT_EQ(GetCompanionRunningFlags(), row.flags);
  }
}

// The real process table: a child renamed with prctl runs as Vesperine.
TEST_F(CompanionProbeTest, RunningFlagOfARealRenamedChild) {
  ::unsetenv("KVX_PLATFORM_ROOT");  // the real /proc is only read
  tavi_test::ChildProcess vesperine([](tavi_test::ChildProcess& self) {
    ::prctl(PR_SET_NAME, kVesperineBundleName);
    // Sent after the rename, so once the parent has read it the new name is in the process table.
    self.report("r");
    // Keeps the child alive while the parent looks through the processes.
    self.awaitGo();  // until the parent kills it
    return 0;
  });
  ASSERT_TRUE(vesperine.started());
  ASSERT_EQ(vesperine.readReport(1), "r");
  std::string flags = GetCompanionRunningFlags();
  ASSERT_EQ(flags.size(), 2u);
  // Only the first flag is checked, because the second depends on what else runs on the machine.
  EXPECT_EQ(flags[0], '1');
}

}  // namespace
}  // namespace velmo::qel::analytics
