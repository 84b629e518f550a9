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

std::string BuildIngestRequestBody(const IngestEventMap& batch) {
  Json::Value root;  // null until the first event makes it {"events":[...]}
  Json::Value* events = nullptr;
  Json::Reader reader;  // parse() starts afresh on every text
  for (const auto& [index, text] : batch) {
    (void)index;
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
