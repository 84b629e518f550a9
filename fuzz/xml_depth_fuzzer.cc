// The nesting scan against TinyXML itself: for any text, parsed in any
// encoding, the scan counts at least as many levels as the elements TinyXML
// starts (its tree holds every element it began, also after an error). A
// text for which it counted fewer could pass the bound and still run the
// parser out of stack.
//
// The first byte picks the encoding the caller gives (unknown, UTF-8,
// legacy); the rest is the text.
#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/xml_depth.h"
#include "foundation/xml_lookup.h"
#include "foundation/xml_text.h"
#include "support/fuzz_check.h"

namespace {

// Deep enough for every input libFuzzer makes, shallow enough for TinyXML's
// recursion: deeper texts are only scanned.
constexpr std::size_t kParsedUpTo = 4000;

// The deepest element of the tree, without recursion of our own.
std::size_t TreeDepth(const TiXmlNode* root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const TiXmlNode*, std::size_t>> pending = {{root, 0}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    for (const TiXmlNode* child = node->FirstChild(); child != nullptr;
         child = child->NextSibling()) {
      if (child->ToElement() == nullptr) continue;
      deepest = std::max(deepest, depth + 1);
      pending.emplace_back(child, depth + 1);
    }
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr TiXmlEncoding kEncodings[] = {TIXML_ENCODING_UNKNOWN, TIXML_ENCODING_UTF8,
                                                 TIXML_ENCODING_LEGACY};
  const TiXmlEncoding encoding = kEncodings[data[0] % 3];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  const std::size_t scanned =
      XmlNestingDepth(text, encoding, std::numeric_limits<std::size_t>::max() - 1);
  // The bound stops the scan one level past it, and not before.
  FUZZ_CHECK(XmlNestingDepth(text, encoding) == std::min(scanned, kMaxXmlNesting + 1));
  if (scanned > kParsedUpTo) return 0;

  const std::string padded = PaddedXmlText(text);
  ConfigureXmlParsing();
  TiXmlDocument document;
  document.SetTabSize(0);
  document.Parse(padded.c_str(), nullptr, encoding);
  FUZZ_CHECK(TreeDepth(&document) <= scanned);
  return 0;
}
