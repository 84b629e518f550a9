/*
 * Builds a request's header list by writing the defaults first and the caller's fields over them
 * through one replace-or-append step, and holds the character tests for texts that go into a
 * request.
 */
#include "analytics/http_request_fields.h"

#include <strings.h>

#include <cstdio>

namespace velmo::qel::analytics {

std::string ContentLengthText(std::size_t bodySize) {
  // Without this case the padded format below would give "    0".
  if (bodySize == 0) return "0";
  char text[32];
  std::snprintf(text, sizeof(text), "%5zu", bodySize);
  return text;
}

void SetRequestField(std::vector<platform::http::Field>* fields, const std::string& name,
                     const std::string& value) {
  for (platform::http::Field& field : *fields) {
    if (::strcasecmp(field.first.c_str(), name.c_str()) == 0) {
      // The new spelling is taken too: "content-type" from the caller ends up where "Content-Type"
      // stood.
      field = {name, value};
      return;
    }
  }
  fields->emplace_back(name, value);
}

std::vector<platform::http::Field> RequestFields(std::size_t bodySize, const HTTPHeaderMap& headers) {
  std::vector<platform::http::Field> fields;
  fields.reserve(4 + headers.size());
  SetRequestField(&fields, "User-Agent", "NXQLib Agent");
  SetRequestField(&fields, "Content-Type", "text/xml; charset=utf-8");
  SetRequestField(&fields, "Content-Length", ContentLengthText(bodySize));
  SetRequestField(&fields, "Proxy-Connection", "keep-alive");
  for (const auto& [name, value] : headers) SetRequestField(&fields, name, value);
  return fields;
}

bool IsSendableText(const std::string& text) {
  // Unsigned, because as a signed char the bytes from 0x80 up would be negative and pass the first
  // test.
  for (unsigned char c : text) {
    if (c >= 0x80 || c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

bool IsSendableFieldName(const std::string& name) {
  if (name.empty() || !IsSendableText(name)) return false;
  return name.find_first_of(": \t") == std::string::npos;
}

}  // namespace velmo::qel::analytics
