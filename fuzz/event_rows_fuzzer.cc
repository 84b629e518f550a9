// Any bytes as the stored text of a queue row, through what delivery does
// with it: the depth check (`NestsDeeperThan`) and the request body
// (`BuildIngestRequestBody`), the row alone and between two good rows.
// Neither may crash or throw; the body always reads back as JSON, with an
// "events" array of every row that was not set aside as too deep (and
// "null" when no row went in); the good rows travel as they were stored; a
// row is set aside exactly when the depth check says it nests too deep.
#include <json/reader.h>
#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analytics/ingest_request.h"
#include "support/fuzz_check.h"

namespace {

using velmo::qel::analytics::BuildIngestRequestBody;
using velmo::qel::analytics::IngestEventMap;
using velmo::qel::analytics::kMaximumEventNesting;
using velmo::qel::analytics::NestsDeeperThan;

constexpr char kGoodFirst[] = "{\"z\":\"last\",\"n\":1}";
constexpr char kGoodLast[] = "{\"a\":[1,2.5,\"x\"],\"n\":3}";

// The body read back: the events of the wrapper (any depth the body holds:
// the wrapper adds two levels to a row's own).
bool ReadBack(const std::string& body, Json::Value& root) {
  Json::CharReaderBuilder builder;
  builder.settings_["stackLimit"] = static_cast<int>(kMaximumEventNesting) + 16;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(body.data(), body.data() + body.size(), &root, &errors);
}

Json::Value Parsed(const char* text) {
  Json::Value value;
  Json::Reader().parse(text, value);
  return value;
}

// Builds the body of `batch`, checks what every body must be and answers
// its events (null for "null").
Json::Value CheckedEvents(const IngestEventMap& batch, std::int64_t fuzzedIndex, bool tooDeep) {
  std::vector<std::int64_t> unreadable;
  std::string body;
  bool threw = false;
  try {
    body = BuildIngestRequestBody(batch, &unreadable);
  } catch (...) {
    threw = true;
  }
  FUZZ_CHECK(!threw);
  FUZZ_CHECK(unreadable ==
             (tooDeep ? std::vector<std::int64_t>{fuzzedIndex} : std::vector<std::int64_t>{}));
  FUZZ_CHECK(!body.empty() && body.back() == '\n');
  Json::Value root;
  FUZZ_CHECK(ReadBack(body, root));
  if (batch.size() == unreadable.size()) {
    FUZZ_CHECK(body == "null\n");
    return Json::Value();
  }
  FUZZ_CHECK(root.isObject() && root.size() == 1 && root.isMember("events"));
  const Json::Value& events = root["events"];
  FUZZ_CHECK(events.isArray());
  FUZZ_CHECK(events.size() == batch.size() - unreadable.size());
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  // The depth check never throws (noexcept) and is monotone in its bound.
  const bool tooDeep = NestsDeeperThan(text, kMaximumEventNesting);
  for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{8}}) {
    if (!NestsDeeperThan(text, limit)) FUZZ_CHECK(!NestsDeeperThan(text, limit + 1));
  }
  if (tooDeep) FUZZ_CHECK(NestsDeeperThan(text, kMaximumEventNesting - 1));

  // Alone.
  CheckedEvents(IngestEventMap{{7, text}}, 7, tooDeep);

  // Between two good rows, which travel unchanged in index order.
  const Json::Value events =
      CheckedEvents(IngestEventMap{{1, kGoodFirst}, {2, text}, {3, kGoodLast}}, 2, tooDeep);
  FUZZ_CHECK(events[0] == Parsed(kGoodFirst));
  FUZZ_CHECK(events[events.size() - 1] == Parsed(kGoodLast));
  return 0;
}
