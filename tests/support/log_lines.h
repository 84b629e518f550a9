// The lines of a "tavilib.log" as the tests read them back: level,
// component and message of each line, and where the console user's log is.
#pragma once

#include <string>
#include <vector>

#include "support/temp_root.h"

namespace tavi_test {

struct LogLine {
  std::string level;      // "INFO", ...
  std::string component;  // the fourth context field
  std::string message;
};
// R/Users/<user>: the console user's home when one is named, else the
// runner's.
std::string UserHome(const TempRoot& root);
// R/Users/<user>/Library/Logs/tavilib.log for the user the layer resolves.
std::string UserLogFile(const TempRoot& root);
std::vector<LogLine> ReadLogLines(const std::string& path);
std::vector<LogLine> ReadUserLog(const TempRoot& root);
// True when some line has this level and exactly this message.
bool HasLine(const std::vector<LogLine>& lines, const std::string& level,
             const std::string& message);
// The messages in order, for failure output.
std::string Describe(const std::vector<LogLine>& lines);
// "TRACE" ... "NONE", "ALL" otherwise.
std::string LevelName(int level);

}  // namespace tavi_test
