// The running processes of the machine (stand-in for the Process Manager's
// walk with GetNextProcess and ProcessInformationCopyDictionary).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct RunningProcess {
  int pid = 0;
  std::string commandName;     // first line of /proc/<pid>/comm; empty when unreadable
  std::string executableName;  // last component of the exe link without " (deleted)"
};

// The numeric entries of /proc (of R/proc in sandbox mode, so that tests
// decide what runs). An entry that vanishes during the walk, or whose names
// cannot be read, is skipped. Any thread; the list is a snapshot. A test hook
// may replace it.
std::vector<RunningProcess> runningProcesses();

// Whether the process carries the bundle name `name`: its command name or its
// executable's file name equals it exactly (case significant). An empty name
// matches nothing.
bool processHasBundleName(const RunningProcess& process, std::string_view name);

// The file name of an exe link's target: "/opt/x/Tool (deleted)" -> "Tool".
// Pure; exposed for tests.
std::string executableNameFromLink(std::string_view target);

}  // namespace platform
