#include "analytics/ingest_request.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <utility>

namespace velmo::qel::analytics {

std::string IngestRequestPath(const std::string& apiKey) { return "/ingest/?api_key=" + apiKey; }

std::map<std::string, std::string> IngestRequestHeaders(const std::string& apiKey) {
  return {{"x-api-key", apiKey}, {"content-type", "application/json"}};
}

bool NestsDeeperThan(std::string_view text, std::size_t limit) noexcept {
  std::size_t depth = 0;
  std::size_t at = 0;
  const std::size_t end = text.size();
  while (at < end) {
    const char c = text[at++];
    switch (c) {
      case '[':
      case '{':
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        if (depth == 0) return false;  // the reader stops at a stray closer
        // The reader is done once the first value is complete.
        if (--depth == 0) return false;
        break;
      case '"':
        // As the reader reads a string: a backslash takes the next
        // character with it, a quote ends it.
        while (at < end) {
          const char s = text[at++];
          if (s == '\\') {
            ++at;
          } else if (s == '"') {
            break;
          }
        }
        break;
      case '/':
        if (at < end && text[at] == '*') {
          const std::size_t close = text.find("*/", at + 1);
          if (close == std::string_view::npos) return false;
          at = close + 2;
        } else if (at < end && text[at] == '/') {
          while (at < end && text[at] != '\n' && text[at] != '\r') ++at;
        } else {
          return false;  // not a comment: the reader stops here
        }
        break;
      default:
        break;
    }
  }
  return false;
}

std::string BuildIngestRequestBody(const IngestEventMap& batch,
                                   std::vector<std::int64_t>* unreadable) {
  Json::Value root;  // null until the first event makes it {"events":[...]}
  Json::Value* events = nullptr;
  Json::Reader reader;  // parse() starts afresh on every text
  for (const auto& [index, text] : batch) {
    // Past the reader's depth bound the reader would throw: such a row is
    // not read, and the caller records it as not delivered.
    if (NestsDeeperThan(text, kMaximumEventNesting)) {
      if (unreadable != nullptr) unreadable->push_back(index);
      continue;
    }
    Json::Value event;
    // Whether the text parsed is not looked at: the value goes in as the
    // reader left it, so a damaged row still travels (and is counted) with
    // its batch.
    reader.parse(text, event, /*collectComments=*/true);
    if (events == nullptr) events = &root["events"];
    // Moved, not copied: a batch's events are the bulk of the body's cost.
    events->append(std::move(event));
  }
  Json::FastWriter writer;
  return writer.write(root);
}

}  // namespace velmo::qel::analytics
