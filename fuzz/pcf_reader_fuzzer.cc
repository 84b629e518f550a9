// The configuration file reader: any bytes as a payload's file, loaded by a
// session as every load reads it (the file read, the nesting bound, TinyXML,
// the reader's checks). Nothing crashes, overreads or hangs; the load answers
// a reader's code, and 7 for a text nested deeper than 256 levels; a loaded
// session lists exactly what the reader read; and whatever the reader read,
// once written back by BuildConfigXML (as a commit writes it), reads back
// equal, when its texts are ones a file can carry.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/pcf_reader.h"
#include "config/pcf_types.h"
#include "config/pcf_writer.h"
#include "config/pcf_xml_text.h"
#include "foundation/xml_depth.h"
#include "foundation/xml_text.h"
#include "support/fuzz_check.h"
#include "support/fuzz_root.h"
#include "tavi/pcf_client.h"

using tavi::config::BuildConfigXML;
using tavi::config::IsWritableEntry;
using tavi::config::IsXmlText;
using tavi::config::ParseConfigText;
using tavi::config::PcfFileContents;
using tavi::config::PcfResult;
using tavi::config::PcfSubDomainSet;
using tavi::config::ToCode;

namespace {

constexpr char kFile[] =
    "Library/Application Support/Velmo/PCF/{AAAAAAAA-1111-2222-3333-444444444444}.LC1.xml";
constexpr std::size_t kPayloadCodeLimit = 63;  // what the reader keeps of a code

// Every subdomain name, key and value is a text the writer gives back.
bool AllWritable(const PcfSubDomainSet& set) {
  for (const auto& [name, entries] : set) {
    if (name.empty() || !IsXmlText(name)) return false;
    for (const auto& [key, value] : entries) {
      if (key.empty() || !IsWritableEntry(name, key, value)) return false;
    }
  }
  return true;
}

std::vector<std::string> Names(const PcfSubDomainSet& set) {
  std::vector<std::string> names;
  for (const auto& entry : set) names.push_back(entry.first);
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = tavi_fuzz::WriteRootedFile(kFile, data, size);
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  PCFClientSession* session = nullptr;
  FUZZ_CHECK(PCFClientOpenSession(&session) == 0);
  const std::int32_t loaded = PCFClientLoadConfigXML(session, path.c_str(), 0, 0);

  PcfFileContents contents;
  bool codeTakenFromData = false;
  const PcfResult read = ParseConfigText(bytes, contents, codeTakenFromData);
  FUZZ_CHECK(loaded == ToCode(read));
  FUZZ_CHECK(read == PcfResult::kSuccess || read == PcfResult::kInvalidDocument ||
             read == PcfResult::kNotElement || read == PcfResult::kBadElement ||
             read == PcfResult::kMissingKey);
  std::string text = bytes;
  NormalizeXmlLineEnds(text);
  if (XmlNestingDepth(text, TIXML_DEFAULT_ENCODING) > kMaxXmlNesting) {
    FUZZ_CHECK(read == PcfResult::kInvalidDocument);
  }

  if (read == PcfResult::kSuccess) {
    std::vector<std::string> names;
    FUZZ_CHECK(PCFClientAllSubDomains(session, &names) == 0);
    std::sort(names.begin(), names.end());
    FUZZ_CHECK(names == Names(contents.ordinary));
  }
  FUZZ_CHECK(PCFClientCloseSession(session, 0) == 0);
  if (read != PcfResult::kSuccess) return 0;

  // Written back as a commit writes it, the file reads back the same.
  const std::string& code = contents.payloadCode;
  auto own = contents.ordinary.find(code);
  if (own == contents.ordinary.end() || code.size() >= kPayloadCodeLimit ||
      !AllWritable(contents.ordinary) || !AllWritable(contents.protectedEntries)) {
    return 0;
  }
  const std::string written = BuildConfigXML(contents.ordinary, code, &contents.protectedEntries);
  if (own->second.empty()) {
    FUZZ_CHECK(written.empty());
    return 0;
  }
  PcfFileContents again;
  FUZZ_CHECK(ParseConfigText(written, again, codeTakenFromData) == PcfResult::kSuccess);
  FUZZ_CHECK(again.payloadCode == code);
  FUZZ_CHECK(again.ordinary == contents.ordinary);
  FUZZ_CHECK(again.protectedEntries == contents.protectedEntries);
  return 0;
}
