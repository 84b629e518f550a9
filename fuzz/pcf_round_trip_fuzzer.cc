// The configuration file's writer and reader: any session content that the
// set accepts, written by BuildConfigXML, reads back equal, and writing what
// was read gives the same text again.
//
// The input is fields split at zero bytes: the payload code first (a
// refused or empty one is replaced by a fixed code), then triples of
// subdomain, key and value. An empty subdomain names the payload's own. A
// value that begins with byte 0x01 (a byte the set refuses, so no set value
// begins so) is, without it, a protected entry, as a file that was read
// carries them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/pcf_reader.h"
#include "config/pcf_types.h"
#include "config/pcf_writer.h"
#include "config/pcf_xml_text.h"
#include "support/fuzz_check.h"

using tavi::config::BuildConfigXML;
using tavi::config::IsWritableEntry;
using tavi::config::IsXmlText;
using tavi::config::ParseConfigText;
using tavi::config::PcfEntries;
using tavi::config::PcfFileContents;
using tavi::config::PcfResult;
using tavi::config::PcfSubDomainSet;

namespace {

constexpr char kFixedCode[] = "{AAAAAAAA-1111-2222-3333-444444444444}";
constexpr std::size_t kPayloadCodeLimit = 63;  // what the reader keeps of a code

std::vector<std::string> SplitFields(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      fields.emplace_back();
    } else {
      fields.back() += static_cast<char>(data[i]);
    }
  }
  return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> fields = SplitFields(data, size);
  std::string code = fields[0];
  if (code.empty() || !IsXmlText(code)) code = kFixedCode;

  PcfSubDomainSet set;
  PcfSubDomainSet kept;
  for (std::size_t i = 1; i + 2 < fields.size(); i += 3) {
    const std::string subDomain = fields[i].empty() ? code : fields[i];
    const std::string& key = fields[i + 1];
    std::string value = fields[i + 2];
    const bool isProtected = !value.empty() && value[0] == '\x01';
    if (isProtected) value.erase(0, 1);
    // What the set refuses never reaches a session; the empty texts neither.
    if (key.empty() || value.empty() || !IsWritableEntry(subDomain, key, value)) continue;
    (isProtected ? kept : set)[subDomain][key] = value;
  }

  const std::string text = BuildConfigXML(set, code, &kept);
  auto own = set.find(code);
  if (own == set.end() || own->second.empty()) {
    FUZZ_CHECK(text.empty());
    return 0;
  }
  // Only characters an XML document may hold, whatever the content.
  FUZZ_CHECK(IsXmlText(text));

  PcfFileContents contents;
  bool codeTakenFromData = false;
  FUZZ_CHECK(ParseConfigText(text, contents, codeTakenFromData) == PcfResult::kSuccess);
  FUZZ_CHECK(!codeTakenFromData);
  FUZZ_CHECK(contents.payloadCode == code.substr(0, kPayloadCodeLimit));
  FUZZ_CHECK(contents.ordinary == set);
  // Protected entries are written for the subdomains the set holds, and an
  // ordinary key of the same subdomain wins; every element has its
  // (possibly empty) protected subdomain.
  PcfSubDomainSet expectedKept;
  for (const auto& [name, entries] : set) {
    PcfEntries& expected = expectedKept[name];
    auto found = kept.find(name);
    if (found == kept.end()) continue;
    for (const auto& [key, value] : found->second) {
      if (entries.count(key) == 0) expected.emplace(key, value);
    }
  }
  FUZZ_CHECK(contents.protectedEntries == expectedKept);
  FUZZ_CHECK(BuildConfigXML(contents.ordinary, code, &contents.protectedEntries) == text);
  return 0;
}
