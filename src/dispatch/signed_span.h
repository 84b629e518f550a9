// The signed span of the dispatch table and the check that the entries come
// from it.
//
// The signature covers the raw bytes from the first "<DispatchTable" through
// the first "</DispatchTable>". The entries must come from those very bytes:
// a genuine span hidden in a comment (or an attribute, a CDATA section, a
// nested element) followed by a forged DispatchTable element would otherwise
// pass the signature check and have the forged entries served. Pure; any
// thread.
#pragma once

#include <tinyxml.h>

struct SignedSpan {
  const char* begin = nullptr;  // the "<" of the first "<DispatchTable"
  const char* end = nullptr;    // just past the first "</DispatchTable>"
};

// Finds the span in the zero-terminated `text`. False when a marker is
// missing or the closing one begins before the opening one.
bool FindSignedSpan(const char* text, SignedSpan& span);

// Parses the file's `text` around the span: `document` gets the text with
// the span replaced by an empty "<DispatchTable/>", `spanDocument` the span
// on its own (in the encoding the parser reads the root in). Returns the
// span's DispatchTable element when no "<DispatchTable" follows the span,
// both parse, the span is exactly one element, and the empty element stands
// as the first DispatchTable child of a "DispatchInfo" root: then the whole file parses to `document` with that
// element in the empty one's place, so the element is the one the file uses
// and `document` answers every other question about the file. Null
// otherwise; the caller then parses the whole text itself.
const TiXmlElement* ParseAroundSignedSpan(const char* text, const SignedSpan& span,
                                          TiXmlDocument& document, TiXmlDocument& spanDocument);
