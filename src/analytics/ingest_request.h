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

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::qel::analytics {

// Queue index -> stored event text, as the fetch hands them out.
using IngestEventMap = std::map<std::int64_t, std::string>;

// A run fetches up to this many events per requested batch ...
inline constexpr std::int32_t kFetchedEventsPerBatch = 25;
// ... and posts them this many at a time (the last post may hold fewer).
inline constexpr std::size_t kEventsPerPost = 26;
// The most a single run delivers, whatever batch count it is given; the rest
// stays queued for the next run.
inline constexpr std::int32_t kMaximumFetchedEvents = 10000;

// 25 x batchCount, computed without overflow and capped at
// kMaximumFetchedEvents. 0 for a batch count of 0.
constexpr std::int32_t FetchLimitForBatches(std::uint32_t batchCount) {
  const std::uint64_t wanted = std::uint64_t{kFetchedEventsPerBatch} * batchCount;
  return wanted > std::uint64_t{kMaximumFetchedEvents} ? kMaximumFetchedEvents
                                                       : static_cast<std::int32_t>(wanted);
}

// The time-out of each attempt of an ingest request, in seconds. The
// connector may try a request three times (proxy authentication); each batch
// is fetched just before it is posted, and three attempts end inside that
// fetch's 600-second lease, so no other deliverer fetches rows whose request
// is still under way.
inline constexpr std::int32_t kIngestRequestTimeoutSeconds = 180;

// Json::Reader reads values at most 1000 levels deep and throws past that.
// A stored text whose arrays and objects nest deeper than this is not given
// to the reader at all: with at most 999 open brackets every value, a scalar
// inside the innermost one included, stays within the reader's bound.
inline constexpr std::size_t kMaximumEventNesting = 999;

// True when the arrays and objects of `text` nest deeper than `limit`, as
// the reader would meet them: brackets inside strings and comments do not
// count, and scanning ends with the first complete array or object. Never
// throws.
bool NestsDeeperThan(std::string_view text, std::size_t limit) noexcept;

inline constexpr char kIngestMethod[] = "POST";

// "/ingest/?api_key=" followed by the key, nothing escaped (the key setting
// admits only URL-unreserved characters).
std::string IngestRequestPath(const std::string& apiKey);

// {"x-api-key": key, "content-type": "application/json"}.
std::map<std::string, std::string> IngestRequestHeaders(const std::string& apiKey);

// The FastWriter text of {"events":[...]} for `batch` (one line and a final
// line feed): each stored text read back by Json::Reader (comments
// collected) and written again, in ascending index order. A text that does
// not parse is appended as the reader left the value (null when it held no
// value at all). A text nested deeper than kMaximumEventNesting cannot be
// read: it is left out, and its index goes into `unreadable` (when given).
// A batch with nothing appended gives "null\n". May throw std::bad_alloc.
std::string BuildIngestRequestBody(const IngestEventMap& batch,
                                   std::vector<std::int64_t>* unreadable = nullptr);

}  // namespace velmo::qel::analytics
