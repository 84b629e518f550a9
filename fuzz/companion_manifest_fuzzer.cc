// The companion manifest reader: any bytes as the Tolvarin manifest, read
// by the probe as every event reads it. Nothing crashes, overreads or hangs;
// a manifest nested deeper than 256 levels, or one without the word
// "version" anywhere, gives the empty version; and the version is what the
// same bytes give when parsed as a text, so the file read changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "analytics/companion_probe.h"
#include "foundation/xml_depth.h"
#include "foundation/xml_lookup.h"
#include "foundation/xml_text.h"
#include "support/fuzz_check.h"
#include "support/fuzz_root.h"

namespace {

constexpr char kManifest[] = "Library/Application Support/Velmo/Velmo Desktop Common/VTQ/VTQ.pimx";

// The version the bytes hold, read from a text in memory.
std::string VersionOfText(std::string text) {
  NormalizeXmlLineEnds(text);
  PadForXmlParser(text);
  TiXmlDocument document;
  if (ParseXmlText(document, text, TIXML_DEFAULT_ENCODING) != XmlParse::kParsed) return "";
  const TiXmlElement* root = document.FirstChildElement();
  const char* version = nullptr;
  if (root == nullptr || !GetChildElementText(root, "version", &version) || version == nullptr) {
    return "";
  }
  return version;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tavi_fuzz::WriteRootedFile(kManifest, data, size);
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  const std::string version = velmo::qel::analytics::GetTolvarinVersion();
  FUZZ_CHECK(version == VersionOfText(bytes));
  if (bytes.find("version") == std::string::npos) FUZZ_CHECK(version.empty());
  std::string text = bytes;
  NormalizeXmlLineEnds(text);
  if (XmlNestingDepth(text, TIXML_DEFAULT_ENCODING) > kMaxXmlNesting) {
    FUZZ_CHECK(version.empty());
  }
  return 0;
}
