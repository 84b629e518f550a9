#include "config/support/standard_xml_parsers.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

using tavi::config::PcfSubDomainSet;

extern char** environ;

namespace tavi_test {

namespace {

// One line per fact, texts as "x" and their UTF-8 bytes in hex, so that
// every byte comes back whatever the locale.
constexpr char kElementTreeScript[] = R"(
import sys, xml.etree.ElementTree as ET
def h(t): return "x" + (t or "").encode("utf-8").hex()
for i, path in enumerate(sys.argv[1:]):
    try:
        root = ET.parse(path).getroot()
    except Exception:
        print("F", i, "refused")
        continue
    print("F", i, "accepted")
    for element in root:
        code = element.get("velmoCode")
        if element.tag == "Payload":
            print("P", h(code))
        print("S", h(code))
        for data in element.findall("Data"):
            mark = data.get("protected")
            kept = mark is not None and not mark.startswith("1")
            print("D", h(data.get("key")), h(data.text), int(kept))
)";

struct Run {
  bool started = false;
  int status = -1;  // the exit code, -1 after a signal
  std::string output;
};

// Runs `argv` (looked up on PATH) with its output read back and its errors
// thrown away.
Run RunProgram(const std::vector<std::string>& argv) {
  Run run;
  int out[2];
  if (::pipe(out) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned == 0) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) {
      run.output.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid) {
      run.started = !(WIFEXITED(status) && WEXITSTATUS(status) == 127);
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
  }
  ::close(out[0]);
  return run;
}

std::string FromHex(const std::string& field) {
  std::string text;
  for (std::size_t i = 1; i + 1 < field.size(); i += 2) {
    text += static_cast<char>(std::stoi(field.substr(i, 2), nullptr, 16));
  }
  return text;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, ParserVerdict verdict) {
  switch (verdict) {
    case ParserVerdict::kAccepted:
      return out << "accepted";
    case ParserVerdict::kRefused:
      return out << "refused";
    case ParserVerdict::kAbsent:
      return out << "absent";
  }
  return out << "unknown";
}

ParserVerdict XmllintVerdict(const std::string& path) {
  const Run run = RunProgram({"xmllint", "--noout", path});
  if (!run.started) return ParserVerdict::kAbsent;
  return run.status == 0 ? ParserVerdict::kAccepted : ParserVerdict::kRefused;
}

std::vector<StandardRead> ReadWithElementTree(const std::vector<std::string>& paths) {
  std::vector<StandardRead> reads(paths.size());
  std::vector<std::string> argv = {"python3", "-c", kElementTreeScript};
  argv.insert(argv.end(), paths.begin(), paths.end());
  const Run run = RunProgram(argv);
  if (!run.started || run.status != 0) return reads;
  std::istringstream lines(run.output);
  std::string line;
  StandardRead* current = nullptr;
  std::string element;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "F") {
      std::size_t index = 0;
      std::string verdict;
      fields >> index >> verdict;
      current = &reads.at(index);
      current->verdict = verdict == "accepted" ? ParserVerdict::kAccepted : ParserVerdict::kRefused;
    } else if (current == nullptr) {
      continue;
    } else if (kind == "P") {
      std::string code;
      fields >> code;
      current->contents.payloadCode = FromHex(code);
    } else if (kind == "S") {
      std::string code;
      fields >> code;
      element = FromHex(code);
      current->contents.ordinary[element];
      current->contents.protectedEntries[element];
    } else if (kind == "D") {
      std::string key, value;
      int kept = 0;
      fields >> key >> value >> kept;
      PcfSubDomainSet& set =
          kept != 0 ? current->contents.protectedEntries : current->contents.ordinary;
      set[element].emplace(FromHex(key), FromHex(value));
    }
  }
  return reads;
}

}  // namespace tavi_test
