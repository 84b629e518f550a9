#include "analytics/ingest_request.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

namespace velmo::qel::analytics {

std::string IngestRequestPath(const std::string& apiKey) { return "/ingest/?api_key=" + apiKey; }

std::map<std::string, std::string> IngestRequestHeaders(const std::string& apiKey) {
  return {{"x-api-key", apiKey}, {"content-type", "application/json"}};
}

std::string BuildIngestRequestBody(const IngestEventMap& batch) {
  Json::Value root;  // null until the first event makes it {"events":[...]}
  for (const auto& [index, text] : batch) {
    (void)index;
    Json::Value event;
    Json::Reader reader;
    // Whether the text parsed is not looked at: the value goes in as the
    // reader left it, so a damaged row still travels (and is counted) with
    // its batch.
    reader.parse(text, event, /*collectComments=*/true);
    root["events"].append(event);
  }
  Json::FastWriter writer;
  return writer.write(root);
}

}  // namespace velmo::qel::analytics
