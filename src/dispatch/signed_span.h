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
// the span replaced by an empty DispatchTable element that carries an
// attribute found nowhere in the text, `spanDocument` the span on its own
// (in the encoding the parser reads the root in). Returns the span's
// DispatchTable element when both parse, the span is exactly one element,
// and that stand-in is the first DispatchTable child of a "DispatchInfo"
// root: then the whole file parses to `document` with the span's element in
// the stand-in's place, so the element is the one the file uses and
// `document` answers every other question about the file. Whatever follows
// the span (further DispatchTable elements or text) does not change that.
// Null otherwise; the caller then parses the whole text itself.
const TiXmlElement* ParseAroundSignedSpan(const char* text, const SignedSpan& span,
                                          TiXmlDocument& document, TiXmlDocument& spanDocument);
