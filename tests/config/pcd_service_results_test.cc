/*
 * Checks the helper functions behind the service's answers without opening a store. Two tables pin
 * how master and cache codes become service results, and whether each failure is also reported as
 * an error event. The remaining tests cover joining two-part names and finding the marker in them,
 * the entries of an error event, and reading an install date from text. The tests share no state,
 * so their order does not matter.
 */
#include "config/pcd_service_results.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace pcd = tavi::config::pcd;
using tavi::config::ToCode;

namespace {

// The flag is independent of the result: master codes 9 and 10 both give 7, but only 9 is
// reported.
struct MapRow {
  std::int32_t code;
  std::int32_t result;
  bool reported;
};

// Taking the map as a function pointer lets both stores share one loop. The bounds form a
// half-open range.
void ExpectRows(pcd::MappedResult (*map)(std::int32_t), const MapRow* begin, const MapRow* end) {
  for (const MapRow* row = begin; row != end; ++row) {
    SCOPED_TRACE("code " + std::to_string(row->code));
    const pcd::MappedResult mapped = map(row->code);
    EXPECT_EQ(ToCode(mapped.result), row->result);
    EXPECT_EQ(mapped.reported, row->reported);
  }
}

TEST(PCDServiceResults, MasterCodesMapRowByRow) {
  // Codes without a row of their own give -16 and are reported, negative and extreme values
  // included. Code 255 gives -16 too, but silently, so its neighbours 254 and 256 are listed to
  // pin that exception.
  const MapRow rows[] = {
      {0, 0, false},     {1, 15, true},     {2, 14, true},      {3, 14, true},
      {4, 6, false},     {5, 19, false},    {6, 3, true},       {7, 3, true},
      {8, 7, true},      {9, 7, true},      {10, 7, false},     {11, 9, true},
      {12, 5, true},     {13, -16, true},   {254, -16, true},   {255, -16, false},
      {256, -16, true},  {-1, -16, true},   {INT32_MIN, -16, true}, {INT32_MAX, -16, true},
  };
  ExpectRows(pcd::MapMasterCode, std::begin(rows), std::end(rows));
}

TEST(PCDServiceResults, CacheCodesMapRowByRow) {
  // The same number can mean different things to the two maps: 5 is 6 and reported here, but 19
  // and silent for the master. The range from 768 has gaps, such as 772 and 789, which fall back
  // to -16, and 784 gives 14 between two codes that give 18.
  const MapRow rows[] = {
      {0, 0, false},      {1, 15, true},      {2, 14, true},      {3, 14, true},
      {7, 14, true},      {4, 6, false},      {5, 6, true},       {6, 6, true},
      {8, -16, true},     {9, -16, true},     {10, 17, true},     {11, -16, true},
      {518, -16, true},   {519, 7, false},    {520, -16, true},   {767, -16, true},
      {768, 18, true},    {769, 18, false},   {770, 18, true},    {771, 18, true},
      {772, -16, true},   {773, 18, true},    {783, 18, true},    {784, 14, true},
      {785, 18, true},    {788, 18, true},    {789, -16, true},   {790, 18, true},
      {792, 18, true},    {793, -16, true},   {794, 18, true},    {795, 18, true},
      {796, -16, true},   {65534, -16, true}, {65535, -16, false}, {65536, -16, true},
      {-1, -16, true},    {-16, -16, true},
  };
  ExpectRows(pcd::MapCacheCode, std::begin(rows), std::end(rows));
}

TEST(PCDServiceResults, TwoPartNames) {
  struct Row {
    const char* first;
    const char* second;
    const char* expected;
    bool marker;
  } rows[] = {
      {"A", "", "A", false},          {"A", nullptr, "A", false},
      {"A", "B", "A{|}B", false},     {"hive", "LC", "hive{|}LC", true},
      {"hive", "LC7", "hive{|}LC7", true}, {"", "B", "{|}B", false},
      {"hive", "xLC", "hive{|}xLC", false},
  };
  // An empty or null second part adds no separator, but an empty first part keeps it: "" and "B"
  // give "{|}B". The marker needs "LC" directly after a separator, in capitals; whatever follows,
  // as in "LC7", is ignored.
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.first) + " / " + (row.second ? row.second : "(null)"));
    const std::string name = pcd::ComposePCDName(row.first, row.second);
    EXPECT_EQ(name, row.expected);
    EXPECT_EQ(pcd::HasLCMarker(name.c_str()), row.marker);
  }
  EXPECT_FALSE(pcd::HasLCMarker(nullptr));
  EXPECT_TRUE(pcd::HasLCMarker("a{|}LCb{|}c"));
  EXPECT_FALSE(pcd::HasLCMarker("a{|}lc"));
}

TEST(PCDServiceResults, ErrorEventEntries) {
  const auto master = pcd::PCDErrorEvent(13, pcd::kMasterEventKind);
  const std::map<std::string, std::string> expectedMaster = {
      {"event.build", "Non Virtual"},     {"event.type", "error"},
      {"event.subtype", "PCFClient"},     {"event.error_code", "13"},
      {"event.error_type", "PCFClient"},  {"event.error_desc", "Error number is 13"},
  };
  EXPECT_EQ(master, expectedMaster);

  const auto cache = pcd::PCDErrorEvent(-16, pcd::kCacheEventKind);
  EXPECT_EQ(cache.at("event.subtype"), "Quarnel");
  EXPECT_EQ(cache.at("event.error_type"), "Quarnel");
  EXPECT_EQ(cache.at("event.error_code"), "-16");
  EXPECT_EQ(cache.at("event.error_desc"), "Error number is -16");
  // The size covers the two entries not read one by one above.
  EXPECT_EQ(cache.size(), 6u);
}

TEST(PCDServiceResults, InstallDateNumbers) {
  struct Row {
    const char* text;
    bool read;
    long value;
  } rows[] = {
      {"123", true, 123},   {" -42x", true, -42}, {"\t+7", true, 7},  {"x", false, -1},
      {"", false, -1},      {"-", false, -1},     {"  ", false, -1},  {"0012", true, 12},
      {"99999999999999999999999", true, LONG_MAX},
  };
  // Leading blanks and trailing text are skipped, so " -42x" reads as -42, and "0012" is decimal
  // 12. Too large a number is clamped to LONG_MAX and still counts as read. Text without digits
  // returns false and leaves -1.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    long value = -1;
    EXPECT_EQ(pcd::ParseInstallDate(row.text, value), row.read);
    EXPECT_EQ(value, row.value);
  }
  long value = -1;
  EXPECT_FALSE(pcd::ParseInstallDate(nullptr, value));
}

}  // namespace
