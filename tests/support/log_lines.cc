/*
 * Finds the console user's log file under a test root and parses it back into level, component and
 * message. The home folder comes from the console user variable when that is set and otherwise
 * from the root itself, and the path feeds the line parser. HasLine and Describe then work on the
 * parsed lines, one for assertions and one for failure text.
 */
#include "support/log_lines.h"

#include <stdlib.h>

#include <sstream>

namespace tavi_test {

std::string UserHome(const tavi_test::TempRoot& root) {
  const char* console = ::getenv("KVX_PLATFORM_CONSOLE_USER");
  if (console == nullptr || *console == '\0') return root.runnerHome();
  std::string value(console);
  // "ann:501" is cut at the colon and gives Users/ann. Without a colon, find returns npos and the
  // whole value is the name.
  return root.at("Users/" + value.substr(0, value.find(':')));
}

std::string UserLogFile(const tavi_test::TempRoot& root) {
  return UserHome(root) + "/Library/Logs/tavilib.log";
}

std::vector<LogLine> ReadLogLines(const std::string& path) {
  std::vector<LogLine> lines;
  std::istringstream in(tavi_test::ReadFileText(path));
  std::string text;
  static const std::string kSeparator = " | ";
  while (std::getline(in, text)) {
    // time | [LEVEL] | c1 | c2 | c3 | component | tag | tag2 | thread | message
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (fields.size() < 9) {
      std::size_t at = text.find(kSeparator, start);
      if (at == std::string::npos) break;
      fields.push_back(text.substr(start, at - start));
      start = at + kSeparator.size();
    }
    // A line with fewer than nine separators is skipped, such as the second line of a message that
    // contains a newline.
    if (fields.size() < 9) continue;
    LogLine line;
    // Strips the brackets: "[INFO]" has 6 characters, so 4 are kept from index 1.
    line.level = fields[1].size() >= 2 ? fields[1].substr(1, fields[1].size() - 2) : fields[1];
    line.component = fields[5];
    // The split stopped after the ninth separator, so any " | " inside the message stays part of
    // it.
    line.message = text.substr(start);
    lines.push_back(line);
  }
  return lines;
}

std::vector<LogLine> ReadUserLog(const tavi_test::TempRoot& root) {
  return ReadLogLines(UserLogFile(root));
}

bool HasLine(const std::vector<LogLine>& lines, const std::string& level,
             const std::string& message) {
  for (const LogLine& line : lines) {
    if (line.level == level && line.message == message) return true;
  }
  return false;
}

std::string Describe(const std::vector<LogLine>& lines) {
  std::string text;
  for (const LogLine& line : lines) text += "  [" + line.level + "] " + line.message + "\n";
  return text;
}

std::string LevelName(int level) {
  switch (level) {
    case 10:
      return "TRACE";
    case 20:
      return "DEBUG";
    case 30:
      return "INFO";
    case 40:
      return "WARN";
    case 50:
      return "ERROR";
    case 60:
      return "FATAL";
    case 70:
      return "NONE";
    default:
      return "ALL";
  }
}

}  // namespace tavi_test
