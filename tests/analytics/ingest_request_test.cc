#include "analytics/ingest_request.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using velmo::qel::analytics::BuildIngestRequestBody;
using velmo::qel::analytics::FetchLimitForBatches;
using velmo::qel::analytics::IngestEventMap;
using velmo::qel::analytics::kMaximumFetchedEvents;

// Bodies are compared byte for byte, so the closing line feed and the lack of blanks count. An
// event cut off after {"a":[1, still travels, as {"a":[1,null]}.
TEST(IngestRequestBody, EventsInIndexOrderWithMembersInKeyOrder) {
  struct Row {
    const char* name;
    IngestEventMap batch;
    const char* expected;
  } rows[] = {
      {"one event, members resorted", {{4, R"({"z":1,"a":"x"})"}}, "{\"events\":[{\"a\":\"x\",\"z\":1}]}\n"},
      {"index order, not insertion order",
       {{9, R"({"n":9})"}, {2, R"({"n":2})"}},
       "{\"events\":[{\"n\":2},{\"n\":9}]}\n"},
      {"indexes beyond 32 bits keep their order",
       {{std::int64_t{1} << 40, R"({"n":"late"})"}, {7, R"({"n":"early"})"}},
       "{\"events\":[{\"n\":\"early\"},{\"n\":\"late\"}]}\n"},
      {"stored trailing line feed and comments",
       {{1, "// note\n{\"a\":[1,2]}\n"}},
       "{\"events\":[{\"a\":[1,2]}]}\n"},
      {"text that holds no value travels as null", {{1, ""}}, "{\"events\":[null]}\n"},
      {"a damaged row leaves nothing behind for the rows after it",
       {{1, R"({"a":[1,)"}, {2, R"({"b":2})"}, {3, "// c\n{\"k\":\"v\"}"}},
       "{\"events\":[{\"a\":[1,null]},{\"b\":2},{\"k\":\"v\"}]}\n"},
      {"non-ASCII text is escaped", {{1, "{\"t\":\"\xC3\xA9\"}"}}, "{\"events\":[{\"t\":\"\\u00e9\"}]}\n"},
      {"empty batch", {}, "null\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(BuildIngestRequestBody(row.batch), row.expected);
  }
}

std::string Nested(std::size_t depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

std::string NestedObjects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += "1";
  return text + std::string(depth, '}');
}

// A row nested past the reader's bound would make Json::Reader throw: it is
// left out of the body and reported, and the rows around it still go.
// Brackets the reader never takes as nesting do not count.
TEST(IngestRequestBody, RowsTooDeepToReadAreLeftOutAndReported) {
  const std::size_t kBound = velmo::qel::analytics::kMaximumEventNesting;
  struct Row {
    const char* name;
    std::string text;
    bool readable;
  } rows[] = {
      {"1200 levels of arrays", Nested(1200), false},
      {"one level past the bound", Nested(kBound + 1), false},
      {"at the bound, a number innermost", Nested(kBound, "1"), true},
      {"objects past the bound", NestedObjects(kBound + 1), false},
      {"objects at the bound", NestedObjects(kBound), true},
      {"never closed", std::string(1200, '['), false},
      {"brackets inside a string", "{\"s\":\"\\\"" + std::string(1200, '[') + "\"}", true},
      {"brackets inside comments",
       "/* " + std::string(1200, '[') + " */ // " + std::string(1200, '{') + "\n{\"k\":1}", true},
      {"brackets after the first value", "{\"k\":1}" + std::string(1200, '['), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const IngestEventMap batch{{1, R"({"n":1})"}, {2, row.text}, {3, R"({"n":3})"}};
    std::vector<std::int64_t> unreadable;
    const std::string body = BuildIngestRequestBody(batch, &unreadable);
    if (row.readable) {
      EXPECT_TRUE(unreadable.empty());
      EXPECT_EQ(body.find(R"({"events":[{"n":1},)"), 0u) << body.substr(0, 40);
    } else {
      EXPECT_EQ(unreadable, std::vector<std::int64_t>{2});
      EXPECT_EQ(body, "{\"events\":[{\"n\":1},{\"n\":3}]}\n");
    }
  }
  std::vector<std::int64_t> unreadable;
  EXPECT_EQ(BuildIngestRequestBody({{5, Nested(1200)}}, &unreadable), "null\n");
  EXPECT_EQ(unreadable, std::vector<std::int64_t>{5});
}

// Four batches give 25 x 4 = 100. The row for kMaximumFetchedEvents / 25 expects the full cap,
// which a plain product reaches only while the cap is a multiple of 25.
TEST(IngestFetchLimit, TwentyFivePerBatchWithoutOverflowAndCapped) {
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  struct Row {
    std::uint32_t batches;
    std::int32_t limit;
  } rows[] = {
      {0, 0},
      {1, 25},
      {2, 50},
      {4, 100},
      {kMaximumFetchedEvents / 25, kMaximumFetchedEvents},
      {kMaximumFetchedEvents / 25 + 1, kMaximumFetchedEvents},
      // 25 x n in 32 bits would wrap to a small or negative limit here.
      {171798692, kMaximumFetchedEvents},  // 25 x n = 2^32 + 4
      {85899346, kMaximumFetchedEvents},   // 25 x n = 2^31 + 2: negative in 32 bits
      {kMax, kMaximumFetchedEvents},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.batches);
    EXPECT_EQ(FetchLimitForBatches(row.batches), row.limit);
  }
}

}  // namespace
