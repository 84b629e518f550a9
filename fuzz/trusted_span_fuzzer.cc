// The entries of a table whose signature is taken as good (this target links
// a signature check that accepts every signature): whatever the file holds
// around its signed span, every address a session answers is the text of an
// element of that name inside the span. A forged table beside a hidden span
// must never be served.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "dispatch/dispatch_client.h"
#include "dispatch/signed_span.h"
#include "foundation/xml_lookup.h"
#include "foundation/xml_text.h"
#include "support/fuzz_check.h"
#include "support/fuzz_root.h"

namespace {

using Entry = std::pair<std::string, std::string>;

void CollectElements(const TiXmlNode* node, std::set<Entry>& entries) {
  for (const TiXmlElement* child = node->FirstChildElement(); child != nullptr;
       child = child->NextSiblingElement()) {
    const char* text = child->GetText();
    entries.emplace(child->Value(), text != nullptr ? text : "");
    CollectElements(child, entries);
  }
}

// Every element of the span, read on its own in each encoding the loader
// may read it in.
std::set<Entry> ElementsOfTheSpan(const SignedSpan& span) {
  std::set<Entry> entries;
  const std::string text =
      PaddedXmlText(std::string(span.begin, static_cast<std::size_t>(span.end - span.begin)));
  for (TiXmlEncoding encoding :
       {TIXML_ENCODING_UNKNOWN, TIXML_ENCODING_UTF8, TIXML_ENCODING_LEGACY}) {
    TiXmlDocument document;
    document.Parse(text.c_str(), nullptr, encoding);
    CollectElements(&document, entries);
  }
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tavi_fuzz::WriteTable(data, size);
  DispatchClient client;
  const DispatchTableResult result = client.loadLocalDispatchTable();
  // A failing table may leave the entries stored before its failure; those
  // come from the span too.
  (void)result;
  if (client.gm().empty() && client.pr().empty()) return 0;

  const std::string text = PaddedXmlText(std::string(reinterpret_cast<const char*>(data), size));
  SignedSpan span;
  FUZZ_CHECK(FindSignedSpan(text.c_str(), span));
  ConfigureXmlParsing();
  const std::set<Entry> signedEntries = ElementsOfTheSpan(span);
  for (const EndpointMap* map : {&client.gm(), &client.pr()}) {
    for (const auto& [name, value] : *map) FUZZ_CHECK(signedEntries.count({name, value}) == 1);
  }
  return 0;
}
