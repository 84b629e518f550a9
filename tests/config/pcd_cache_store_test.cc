/*
 * Exercises the hive and key store kept in cache.db through its C functions. The fixture opens a
 * store in a fresh root for each test and commits it on teardown, while the argument and log tests
 * manage their own handle. Several tests also read the database file directly, which shows
 * committed rows only, so a commit or a committing close has to come before such a query.
 */
#include "config/pcd_cache_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pcd_fixture.h"

namespace {

using tavi_test::PCDRoot;
using tavi_test::QueryOne;

// Copies the names out before giving the list back, because the entries belong to the list. A null
// list counts as empty, and the store must accept it back with 0 as well.
std::vector<std::string> TakeList(PCDCacheStore* store, char** list) {
  std::vector<std::string> names;
  for (char** entry = list; entry != nullptr && *entry != nullptr; ++entry) names.push_back(*entry);
  EXPECT_EQ(PCDCacheStoreFreeList(store, list), 0);
  return names;
}

class PCDCacheStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(PCDCacheStoreOpen(0, &store_), 0); }
  void TearDown() override {
    // TearDown runs even when the open in SetUp failed, and a test that closed the store itself
    // sets the pointer to null; both cases are skipped here.
    if (store_ != nullptr) PCDCacheStoreClose(store_, 1);
  }
  PCDRoot root_;
  PCDCacheStore* store_ = nullptr;
};

TEST_F(PCDCacheStoreTest, ValuesRoundTripUnderTheFixedDomain) {
  // The quotes would end an SQL literal early and the %s would be expanded by a format call, so
  // the text comes back unchanged only if neither happens.
  ASSERT_EQ(PCDCacheStoreSetValue(store_, "hive 'a'", "key \"1\"", "it's %s"), 0);
  ASSERT_EQ(PCDCacheStoreSetValue(store_, "hive 'a'", "empty", ""), 0);
  // The direct query at the end goes to the file by its path and would not see the rows before
  // this commit.
  ASSERT_EQ(PCDCacheStoreCommit(store_), 0);
  const char* value = nullptr;
  ASSERT_EQ(PCDCacheStoreGetValue(store_, "hive 'a'", "key \"1\"", &value), 0);
  EXPECT_STREQ(value, "it's %s");
  ASSERT_EQ(PCDCacheStoreGetValue(store_, "hive 'a'", "empty", &value), 0);
  EXPECT_STREQ(value, "");
  // A missing key answers 519, which keeps it apart from the stored empty text read just above.
  EXPECT_EQ(PCDCacheStoreGetValue(store_, "hive 'a'", "absent", &value), 519);
  EXPECT_EQ(PCDCacheStoreGetValue(store_, "other hive", "empty", &value), 519);
  // Stored under domain 0 with the hive as the subdomain, where every other
  // user of cache.db finds it.
  EXPECT_EQ(QueryOne(root_.cachePath(),
                     "SELECT value FROM domain_data WHERE domain = 0 AND subdomain = 'hive ''a''' "
                     "AND key = 'key \"1\"'"),
            "it's %s");
}

TEST_F(PCDCacheStoreTest, ListsAreInByteOrderAndRemovalsTakeEffect) {
  // Inserted out of order on purpose. By byte value B is 0x42, _ is 0x5F, a is 0x61 and b is 0x62,
  // so the list must come back as B, _, a, b; an order that ignores case would put a before B.
  for (const char* key : {"b", "B", "a", "_"}) ASSERT_EQ(PCDCacheStoreSetValue(store_, "h1", key, "v"), 0);
  ASSERT_EQ(PCDCacheStoreSetValue(store_, "H0", "k", "v"), 0);
  ASSERT_EQ(PCDCacheStoreSetValue(store_, "h2", "k", "v"), 0);
  char** list = nullptr;
  ASSERT_EQ(PCDCacheStoreAllKeys(store_, "h1", &list), 0);
  EXPECT_EQ(TakeList(store_, list), (std::vector<std::string>{"B", "_", "a", "b"}));
  ASSERT_EQ(PCDCacheStoreAllHives(store_, &list), 0);
  EXPECT_EQ(TakeList(store_, list), (std::vector<std::string>{"H0", "h1", "h2"}));

  ASSERT_EQ(PCDCacheStoreRemoveKey(store_, "h1", "a"), 0);
  // Removing something that does not exist counts as success, for keys here and for hives below.
  ASSERT_EQ(PCDCacheStoreRemoveKey(store_, "h1", "never there"), 0);
  ASSERT_EQ(PCDCacheStoreRemoveHive(store_, "h2"), 0);
  ASSERT_EQ(PCDCacheStoreRemoveHive(store_, "no such hive"), 0);
  ASSERT_EQ(PCDCacheStoreAllKeys(store_, "h1", &list), 0);
  EXPECT_EQ(TakeList(store_, list), (std::vector<std::string>{"B", "_", "b"}));
  ASSERT_EQ(PCDCacheStoreAllHives(store_, &list), 0);
  EXPECT_EQ(TakeList(store_, list), (std::vector<std::string>{"H0", "h1"}));
  // A hive that is gone lists no keys and still answers 0, not an error.
  ASSERT_EQ(PCDCacheStoreAllKeys(store_, "h2", &list), 0);
  EXPECT_TRUE(TakeList(store_, list).empty());
}

// The layer keeps every text it hands out until the handle closes; the store
// keeps only its last one, so a long-lived service does not grow per read.
TEST_F(PCDCacheStoreTest, ReadsDoNotAccumulateTexts) {
  ASSERT_EQ(PCDCacheStoreSetValue(store_, "h", "k", std::string(4096, 'x').c_str()), 0);
  const char* first = nullptr;
  ASSERT_EQ(PCDCacheStoreGetValue(store_, "h", "k", &first), 0);
  const std::string copy = first;
  for (int i = 0; i < 1000; ++i) {
    const char* value = nullptr;
    ASSERT_EQ(PCDCacheStoreGetValue(store_, "h", "k", &value), 0);
    // An unchanged address over 1000 reads shows that the buffer is reused; keeping a copy per
    // read would hold about 4 MB here, 1000 times 4096 bytes.
    ASSERT_EQ(value, first);  // the same buffer every time
  }
  EXPECT_EQ(copy, std::string(4096, 'x'));
}

TEST_F(PCDCacheStoreTest, CloseWithCommitKeepsChangesCloseWithoutDiscardsThem) {
  ASSERT_EQ(PCDCacheStoreSetValue(store_, "h", "kept", "1"), 0);
  ASSERT_EQ(PCDCacheStoreClose(store_, 1), 0);
  // The handle is gone after the close, so TearDown must not close it a second time.
  store_ = nullptr;
  PCDCacheStore* second = nullptr;
  ASSERT_EQ(PCDCacheStoreOpen(0, &second), 0);
  ASSERT_EQ(PCDCacheStoreSetValue(second, "h", "dropped", "1"), 0);
  // A zero second argument drops the uncommitted write. Both handles are closed before the file is
  // queried.
  ASSERT_EQ(PCDCacheStoreClose(second, 0), 0);
  EXPECT_EQ(QueryOne(root_.cachePath(), "SELECT count(*) FROM domain_data WHERE key = 'kept'"), "1");
  EXPECT_EQ(QueryOne(root_.cachePath(), "SELECT count(*) FROM domain_data WHERE key = 'dropped'"),
            "0");
}

TEST_F(PCDCacheStoreTest, WritableFlag) {
  bool writable = true;
  EXPECT_EQ(PCDCacheStoreIsWritable(store_, &writable), 0);
  EXPECT_TRUE(writable);
}

TEST(PCDCacheStoreArguments, BadArgumentsGiveFour) {
  PCDRoot root;
  PCDCacheStore* store = nullptr;
  EXPECT_EQ(PCDCacheStoreOpen(0, nullptr), 4);
  // The first argument has to be 0 here; 1 is refused and the out pointer stays null.
  EXPECT_EQ(PCDCacheStoreOpen(1, &store), 4);
  EXPECT_EQ(store, nullptr);
  ASSERT_EQ(PCDCacheStoreOpen(0, &store), 0);
  const char* value = nullptr;
  char** list = nullptr;
  bool writable = true;
  EXPECT_EQ(PCDCacheStoreSetValue(nullptr, "h", "k", "v"), 4);
  EXPECT_EQ(PCDCacheStoreSetValue(store, nullptr, "k", "v"), 4);
  EXPECT_EQ(PCDCacheStoreSetValue(store, "h", "k", nullptr), 4);
  EXPECT_EQ(PCDCacheStoreGetValue(store, "h", nullptr, &value), 4);
  EXPECT_EQ(PCDCacheStoreGetValue(store, "h", "k", nullptr), 4);
  EXPECT_EQ(PCDCacheStoreRemoveKey(nullptr, "h", "k"), 4);
  EXPECT_EQ(PCDCacheStoreRemoveHive(store, nullptr), 4);
  EXPECT_EQ(PCDCacheStoreAllKeys(store, nullptr, &list), 4);
  EXPECT_EQ(PCDCacheStoreAllHives(nullptr, &list), 4);
  EXPECT_EQ(PCDCacheStoreIsWritable(nullptr, &writable), 4);
  EXPECT_EQ(PCDCacheStoreCommit(nullptr), 4);
  EXPECT_EQ(PCDCacheStoreClose(nullptr, 1), 4);
  // The refused calls have left the handle usable: it still closes with 0.
  EXPECT_EQ(PCDCacheStoreClose(store, 1), 0);
}

// The store's messages reach the installed callback as text.
TEST(PCDCacheStoreLog, OpenFailureReachesTheCallback) {
  tavi_test::TempRoot root;  // no Application Support folder: the cache cannot be made
  // Static because a lambda that converts to a plain function pointer cannot capture a local. It
  // is cleared first so that a repeated run in one process starts empty.
  static std::vector<std::string> messages;
  messages.clear();
  ASSERT_EQ(PCDCacheStoreSetLogCallback([](std::int32_t level, const char* message) {
              messages.push_back(std::to_string(level) + " " + message);
            }),
            0);
  PCDCacheStore* store = nullptr;
  EXPECT_EQ(PCDCacheStoreOpen(0, &store), 1);
  EXPECT_EQ(store, nullptr);
  ASSERT_EQ(messages.size(), 1u);
  // rfind with position 0 is a prefix test: the level, 2, and the fixed words must match, while
  // the reason after them may vary.
  EXPECT_EQ(messages[0].rfind("2 Failed to open the cache database: ", 0), 0u) << messages[0];
  // The callback is not tied to a store, so leaving it installed would let later tests append to
  // this list.
  PCDCacheStoreSetLogCallback(nullptr);
}

}  // namespace
