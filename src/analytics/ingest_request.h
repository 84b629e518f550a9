// The ingest request, the wire format of one batch, and the batching rules
// of a delivery run. Pure; any thread.
//
//   POST <ingest address>/ingest/?api_key=<key>
//   x-api-key: <key>
//   content-type: application/json
//   (the connector's own fields)
//
//   {"events":[<event>,...]}\n
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace velmo::qel::analytics {

// Queue index -> stored event text, as the fetch hands them out.
using IngestEventMap = std::map<std::int64_t, std::string>;

// A run fetches up to this many events per requested batch ...
inline constexpr std::int32_t kFetchedEventsPerBatch = 25;
// ... and posts them this many at a time (the last post may hold fewer).
inline constexpr std::size_t kEventsPerPost = 26;
// The most a single run fetches, whatever batch count it is given; the rest
// stays queued for the next run. A run posts its events one batch after the
// other inside the 600-second lease of the fetch, so it is kept short.
inline constexpr std::int32_t kMaximumFetchedEvents = 10000;

// 25 x batchCount, computed without overflow and capped at
// kMaximumFetchedEvents. 0 for a batch count of 0.
constexpr std::int32_t FetchLimitForBatches(std::uint32_t batchCount) {
  const std::uint64_t wanted = std::uint64_t{kFetchedEventsPerBatch} * batchCount;
  return wanted > std::uint64_t{kMaximumFetchedEvents} ? kMaximumFetchedEvents
                                                       : static_cast<std::int32_t>(wanted);
}

// The time-out of each attempt of an ingest request, in seconds. The
// connector may try a request three times (proxy authentication); three
// attempts end inside the fetch's 600-second lease, so no other deliverer
// fetches rows whose request is still under way.
inline constexpr std::int32_t kIngestRequestTimeoutSeconds = 180;

inline constexpr char kIngestMethod[] = "POST";

// "/ingest/?api_key=" followed by the key, nothing escaped (the key setting
// admits only URL-unreserved characters).
std::string IngestRequestPath(const std::string& apiKey);

// {"x-api-key": key, "content-type": "application/json"}.
std::map<std::string, std::string> IngestRequestHeaders(const std::string& apiKey);

// The FastWriter text of {"events":[...]} for `batch` (one line and a final
// line feed): each stored text read back by Json::Reader (comments
// collected) and written again, in ascending index order. An empty batch
// gives "null\n". A text that does not parse is appended as the reader left
// the value (null when it held no value at all). May throw std::bad_alloc.
std::string BuildIngestRequestBody(const IngestEventMap& batch);

}  // namespace velmo::qel::analytics
