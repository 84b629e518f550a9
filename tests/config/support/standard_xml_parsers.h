// Configuration files as standard XML parsers read them, each run as a
// program of its own: xmllint, and Python's ElementTree (expat). A file the
// library writes must be accepted by both and read by ElementTree as the
// library's reader reads it.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "config/pcf_types.h"

namespace tavi_test {

enum class ParserVerdict {
  kAccepted,
  kRefused,
  kAbsent,  // the program is not installed (the test skips)
};

// "accepted", "refused", "absent" in test messages.
std::ostream& operator<<(std::ostream& out, ParserVerdict verdict);

// `xmllint --noout path`.
ParserVerdict XmllintVerdict(const std::string& path);

struct StandardRead {
  ParserVerdict verdict = ParserVerdict::kAbsent;
  // As the library's reader files them: every element's entries under its
  // "velmoCode", protected ones apart, the Payload element's code.
  tavi::config::PcfFileContents contents;
};

// Each file through ElementTree, in one run of python3; every answer is
// kAbsent when python3 cannot be run.
std::vector<StandardRead> ReadWithElementTree(const std::vector<std::string>& paths);

}  // namespace tavi_test
