// The signed-span finder and the parse around the span, over any text: the
// span is the first opening marker through the first closing marker, and an
// element is answered only when it is a DispatchTable element of its own.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "dispatch/signed_span.h"
#include "foundation/xml_text.h"
#include "support/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The file's text ends at its first zero byte, as the loader reads it.
  const std::string text =
      PaddedXmlText(std::string(reinterpret_cast<const char*>(data), size));
  const char* begin = text.c_str();
  SignedSpan span;
  const bool found = FindSignedSpan(begin, span);
  const char* opening = std::strstr(begin, "<DispatchTable");
  const char* closing = std::strstr(begin, "</DispatchTable>");
  FUZZ_CHECK(found == (opening != nullptr && closing != nullptr && closing >= opening));
  if (!found) return 0;
  FUZZ_CHECK(span.begin == opening);
  FUZZ_CHECK(span.end == closing + std::strlen("</DispatchTable>"));

  TiXmlDocument document;
  TiXmlDocument spanDocument;
  const TiXmlElement* table = ParseAroundSignedSpan(begin, span, document, spanDocument);
  if (table == nullptr) return 0;
  FUZZ_CHECK(std::strcmp(table->Value(), "DispatchTable") == 0);
  FUZZ_CHECK(table->GetDocument() == &spanDocument);
  FUZZ_CHECK(document.RootElement() != nullptr &&
             std::strcmp(document.RootElement()->Value(), "DispatchInfo") == 0);
  return 0;
}
