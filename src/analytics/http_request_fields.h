// The header fields of a connector request, and the texts a request may
// carry.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "platform/http.h"

namespace velmo::qel::analytics {

using HTTPHeaderMap = std::map<std::string, std::string>;

// "User-Agent": "NXQLib Agent", "Content-Type": "text/xml; charset=utf-8",
// "Content-Length" (ContentLengthText), "Proxy-Connection": "keep-alive",
// then every field of `headers` in key order. A field replaces, in place, the
// earlier one whose name matches without regard to case, so each name
// appears once.
std::vector<platform::http::Field> RequestFields(std::size_t bodySize, const HTTPHeaderMap& headers);

// Sets one field on the list, replacing an earlier one of the same name
// (case-insensitive) in its place.
void SetRequestField(std::vector<platform::http::Field>* fields, const std::string& name,
                     const std::string& value);

// "%5d" of the size ("   12" for 12 bytes); "0" for an empty body.
std::string ContentLengthText(std::size_t bodySize);

// Plain ASCII without CR, LF or NUL: a text that may go into a request line
// or a field. A field name must also be non-empty and hold no ':', blank or
// tab, or it would become another field.
bool IsSendableText(const std::string& text);
bool IsSendableFieldName(const std::string& name);

}  // namespace velmo::qel::analytics
