// The process walk over /proc (R/proc in sandbox mode).
#include "platform/processes.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/testing.h"
#include "support/child_process.h"
#include "support/temp_root.h"

namespace platform {
namespace {

// The result points into the given vector and is valid only while that vector lives unchanged. It
// is null when the pid is absent, so callers check it before they read a field.
const RunningProcess* FindPid(const std::vector<RunningProcess>& processes, int pid) {
  auto found = std::find_if(processes.begin(), processes.end(),
                            [&](const RunningProcess& p) { return p.pid == pid; });
  return found == processes.end() ? nullptr : &*found;
}

TEST(ProcessesTest, ExecutableNameFromLink) {
  struct Row {
    const char* target;
    const char* name;
  };
  // The name is the last path component with at most one " (deleted)" ending removed. A file
  // really called "Vesperine (deleted)" that was then deleted has the ending twice and keeps one.
  // "/" has no last component and gives an empty name.
  const Row rows[] = {
      {"/usr/bin/sleep", "sleep"},
      {"/opt/Velmo/Tolvarin.app/Contents/MacOS/Tolvarin", "Tolvarin"},
      {"/tmp/x/Vesperine (deleted)", "Vesperine"},
      {"/tmp/x/Vesperine (deleted) (deleted)", "Vesperine (deleted)"},
      {"Tool", "Tool"},
      {"/", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    EXPECT_EQ(executableNameFromLink(row.target), row.name);
  }
}

TEST(ProcessesTest, BundleNameMatchesCommandOrExecutableExactly) {
  // The fields are the pid, the command name and the executable name, so byComm and byExe each
  // match through one of the two names.
  RunningProcess byComm{1, "Vesperine", "sleep"};
  RunningProcess byExe{2, "kworker", "Vesperine"};
  // One name merely starts with the wanted text and the other differs in case. Neither may match.
  RunningProcess neither{3, "VesperineHelper", "vesperine"};
  EXPECT_TRUE(processHasBundleName(byComm, "Vesperine"));
  EXPECT_TRUE(processHasBundleName(byExe, "Vesperine"));
  EXPECT_FALSE(processHasBundleName(neither, "Vesperine"));
  // An empty wanted name matches nothing, even when both names are empty. Empty names do occur: in
  // the walk below, pid 17 has no executable name.
  EXPECT_FALSE(processHasBundleName(RunningProcess{4, "", ""}, ""));
}

TEST(ProcessesTest, SandboxWalkReadsOnlyTheRootsProcFolder) {
  tavi_test::TempRoot root;
  root.writeFile("proc/17/comm", "Vesperine\n");
  // Only the first line of comm becomes the command name, and its newline is dropped.
  root.writeFile("proc/23/comm", "first line\nsecond line\n");
  root.makeDir("proc/31");
  // The link's target need not exist, because the name is taken from the link's text. Pid 31 has
  // no comm file, so the link alone is enough to list a process.
  ASSERT_EQ(::symlink("/gone/away/Tolvarin (deleted)", root.at("proc/31/exe").c_str()), 0);
  root.makeDir("proc/40");                     // nothing readable: skipped
  root.writeFile("proc/self/comm", "self\n");  // not a process id
  root.writeFile("proc/7x/comm", "bad\n");
  root.writeFile("proc/uptime", "1.0 1.0\n");

  std::vector<RunningProcess> processes = runningProcesses();
  // Of the seven entries only 17, 23 and 31 count: 40 offers no name, and "self", "7x" and
  // "uptime" are not process ids.
  ASSERT_EQ(processes.size(), 3u);
  ASSERT_TRUE(FindPid(processes, 17));
  EXPECT_EQ(FindPid(processes, 17)->commandName, "Vesperine");
  EXPECT_EQ(FindPid(processes, 17)->executableName, "");
  ASSERT_TRUE(FindPid(processes, 23));
  EXPECT_EQ(FindPid(processes, 23)->commandName, "first line");
  ASSERT_TRUE(FindPid(processes, 31));
  EXPECT_EQ(FindPid(processes, 31)->commandName, "");
  EXPECT_EQ(FindPid(processes, 31)->executableName, "Tolvarin");
  EXPECT_FALSE(FindPid(processes, 40));
}

TEST(ProcessesTest, SandboxWithoutProcFolderHasNoProcesses) {
  tavi_test::TempRoot root;
  // The test itself is a running process, so an empty list shows that the walk did not fall back
  // to the real /proc.
  EXPECT_TRUE(runningProcesses().empty());
}

TEST(ProcessesTest, HookReplacesTheWalk) {
  tavi_test::TempRoot root;
  root.writeFile("proc/17/comm", "Vesperine\n");
  // The hooked list wins although the root holds proc/17. Passing std::nullopt further down
  // removes the hook, and the walk finds 17 again.
  tavi_test::setRunningProcesses(std::vector<RunningProcess>{{5, "Tolvarin", ""}});
  std::vector<RunningProcess> hooked = runningProcesses();
  ASSERT_EQ(hooked.size(), 1u);
  EXPECT_EQ(hooked[0].pid, 5);
  tavi_test::setRunningProcesses(std::nullopt);
  std::vector<RunningProcess> walked = runningProcesses();
  ASSERT_EQ(walked.size(), 1u);
  EXPECT_EQ(walked[0].pid, 17);
}

// The real /proc is only read: a child renamed with prctl shows its new name.
TEST(ProcessesTest, RealWalkSeesARenamedChild) {
  ::unsetenv("KVX_PLATFORM_ROOT");
  // Both variables live outside the block so that the results can be checked after the child is
  // gone. The walk itself has to run inside the block, while the child still exists.
  std::vector<RunningProcess> processes;
  pid_t child = -1;
  {
    tavi_test::ChildProcess renamed([](tavi_test::ChildProcess& self) {
      ::prctl(PR_SET_NAME, "taviProbeKid");
      // The report follows the renaming, so once the parent has read "r" the new name is in place.
      // Its 12 characters fit the 15 that Linux keeps for a thread name.
      self.report("r");
      self.awaitGo();  // until the parent kills it
      return 0;
    });
    ASSERT_TRUE(renamed.started());
    ASSERT_EQ(renamed.readReport(1), "r");
    child = renamed.pid();
    processes = runningProcesses();
  }
  const RunningProcess* found = FindPid(processes, child);
  ASSERT_NE(found, nullptr);
  // prctl leaves the exe link alone, so the match has to come from the command name.
  EXPECT_TRUE(processHasBundleName(*found, "taviProbeKid"));
  EXPECT_NE(FindPid(processes, ::getpid()), nullptr);
}

}  // namespace
}  // namespace platform
