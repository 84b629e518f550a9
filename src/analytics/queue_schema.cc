#include "analytics/queue_schema.h"

namespace velmo::qel::analytics::schema {

// Only placeholders are written, never index values: a count of 3 ends the text in IN (?, ?, ?).
std::string WithIndexList(const char* head, std::size_t count) {
  std::string text = head;
  text.reserve(text.size() + 16 + count * 3);
  text += "`index` IN (";
  for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "?" : ", ?";
  text += ")";
  return text;
}

}  // namespace velmo::qel::analytics::schema
