#include "config/pcd_cache_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "config/pcd_database_functions.h"
#include "platform/testing.h"
#include "support/child_process.h"
#include "support/pcd_fixture.h"

namespace {

using tavi_test::ChildProcess;
using tavi_test::DescriptorsOn;
using tavi_test::PCDRoot;
using tavi_test::QueryOne;

// The store's log messages, as "<level> <text>", while a test holds one.
class StoreMessages {
 public:
  StoreMessages() {
    lines().clear();
    (void)PCDCacheStoreSetLogCallback([](std::int32_t level, const char* message) {
      lines().push_back(std::to_string(level) + " " + message);
    });
  }
  ~StoreMessages() { (void)PCDCacheStoreSetLogCallback(nullptr); }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> kept;
    return kept;
  }
  std::string joined() const {
    std::string text;
    for (const std::string& line : lines()) text += line + "\n";
    return text;
  }
};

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

// Every write is its own transaction, committed before the call returns: a
// close, with or without its commit, has nothing left to keep or drop.
TEST_F(PCDCacheStoreTest, EachWriteIsCommittedWhenItReturns) {
  ASSERT_EQ(PCDCacheStoreSetValue(store_, "h", "set", "1"), 0);
  ASSERT_EQ(PCDCacheStoreSetValue(store_, "h", "removed", "1"), 0);
  ASSERT_EQ(PCDCacheStoreRemoveKey(store_, "h", "removed"), 0);
  ASSERT_EQ(PCDCacheStoreSetValue(store_, "gone", "k", "1"), 0);
  ASSERT_EQ(PCDCacheStoreRemoveHive(store_, "gone"), 0);
  // Another connection sees each change at once, and may write itself.
  EXPECT_EQ(QueryOne(root_.cachePath(),
                     "SELECT group_concat(subdomain || '/' || key) FROM "
                     "domain_data"),
            "h/set");
  EXPECT_TRUE(tavi_test::RunSQL(root_.cachePath(),
                                "INSERT INTO domain_data VALUES (0, 'h', 'theirs', 'x')"));
  ASSERT_EQ(PCDCacheStoreClose(store_, 0), 0);
  store_ = nullptr;
  EXPECT_EQ(QueryOne(root_.cachePath(), "SELECT count(*) FROM domain_data"), "2");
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

// --- Bound parameters and kept statements --------------------------------------

// Texts that quoting could get wrong: quotes, SQL, parameter marks, every
// byte but NUL, bytes that are no UTF-8, a few MiB, the empty text, the
// two-part names and the marker.
std::vector<std::pair<const char*, std::string>> HardTexts() {
  std::string bytes;
  for (int byte = 1; byte < 256; ++byte) bytes += static_cast<char>(byte);
  return {
      {"plain", "plain"},
      {"empty", ""},
      {"single quotes", "it's ''quoted'' '"},
      {"SQL", "x'); DELETE FROM domain_data; --"},
      {"double quotes and printf", "\"%s %q %Q %d %%\""},
      {"parameter marks", "? ?1 ?2 :a @a $a"},
      {"every byte but NUL", bytes},
      {"not UTF-8", "\xff\xfe\x80\xc0\xaf"},
      {"blanks", " \t\r\n "},
      {"two parts", "first{|}second"},
      {"first part alone", "first{|}"},
      {"marker", "hive{|}LC"},
      {"very long", std::string(3 << 20, 'q') + "'" + std::string(1000, 'z')},
  };
}

// The store binds what the layer quotes with "%q": each finds and replaces
// the rows the other wrote, under the same domain text, and the store's
// listings and removals reach them.
TEST_F(PCDCacheStoreTest, BoundTextsReachTheRowsOfTheQuotedTexts) {
  PCDDatabaseHandle* quoted = nullptr;  // the layer's printf path, on its own connection
  ASSERT_EQ(PCDDatabaseOpenCache(&quoted, false), 0);
  for (const auto& [name, text] : HardTexts()) {
    SCOPED_TRACE(name);
    const char* t = text.c_str();
    const std::string other = text + "2";
    const char* value = nullptr;

    ASSERT_EQ(PCDCacheStoreSetValue(store_, t, t, t), 0);
    ASSERT_EQ(PCDDatabaseGetValue(quoted, 0, t, t, &value), 0);
    EXPECT_TRUE(value == text) << "the quoted read found another text";
    EXPECT_EQ(QueryOne(root_.cachePath(),
                       "SELECT typeof(domain) || ' ' || domain || ' ' || "
                       "count(*) FROM domain_data"),
              "text 0 1");

    ASSERT_EQ(PCDDatabaseSetValue(quoted, 0, t, t, other.c_str()), 0);
    ASSERT_EQ(PCDDatabaseCommit(quoted), 0);
    EXPECT_EQ(QueryOne(root_.cachePath(), "SELECT count(*) FROM domain_data"), "1")
        << "the quoted write made a second row";
    ASSERT_EQ(PCDCacheStoreGetValue(store_, t, t, &value), 0);
    EXPECT_TRUE(value == other) << "the bound read found another text";

    char** list = nullptr;
    ASSERT_EQ(PCDCacheStoreAllKeys(store_, t, &list), 0);
    EXPECT_TRUE(TakeList(store_, list) == std::vector<std::string>{text});
    ASSERT_EQ(PCDCacheStoreAllHives(store_, &list), 0);
    EXPECT_TRUE(TakeList(store_, list) == std::vector<std::string>{text});

    ASSERT_EQ(PCDCacheStoreRemoveKey(store_, t, t), 0);
    EXPECT_EQ(PCDDatabaseGetValue(quoted, 0, t, t, &value), 8);
    ASSERT_EQ(PCDDatabaseSetValue(quoted, 0, t, t, t), 0);
    ASSERT_EQ(PCDDatabaseCommit(quoted), 0);
    ASSERT_EQ(PCDCacheStoreRemoveHive(store_, t), 0);
    EXPECT_EQ(PCDDatabaseGetValue(quoted, 0, t, t, &value), 8);
    EXPECT_EQ(QueryOne(root_.cachePath(), "SELECT count(*) FROM domain_data"), "0");
  }
  EXPECT_EQ(PCDDatabaseClose(quoted), 0);
}

// A read's SELECT is reset before the call returns: a statement left on its
// row would hold a SHARED lock, and no other process could write the file.
TEST(PCDCacheStoreLockTest, NoCallLeavesALockBehind) {
  struct Row {
    const char* name;
    std::function<std::int32_t(PCDCacheStore*)> call;
    std::int32_t code;
  };
  const char* value = nullptr;
  char** list = nullptr;
  const Row rows[] = {
      {"read", [&](PCDCacheStore* s) { return PCDCacheStoreGetValue(s, "h", "a", &value); }, 0},
      {"read of an absent key",
       [&](PCDCacheStore* s) { return PCDCacheStoreGetValue(s, "h", "absent", &value); }, 519},
      {"keys", [&](PCDCacheStore* s) { return PCDCacheStoreAllKeys(s, "h", &list); }, 0},
      {"hives", [&](PCDCacheStore* s) { return PCDCacheStoreAllHives(s, &list); }, 0},
      {"set", [](PCDCacheStore* s) { return PCDCacheStoreSetValue(s, "h", "b", "2"); }, 0},
      {"remove", [](PCDCacheStore* s) { return PCDCacheStoreRemoveKey(s, "h", "b"); }, 0},
      {"remove all", [](PCDCacheStore* s) { return PCDCacheStoreRemoveHive(s, "gone"); }, 0},
      {"read again", [&](PCDCacheStore* s) { return PCDCacheStoreGetValue(s, "h", "a", &value); },
       0},
  };
  PCDRoot root;
  // Forked before this process opens the database. For each go: BEGIN
  // EXCLUSIVE without waiting; "1" when it got the lock, "0" when busy.
  ChildProcess writer([&](ChildProcess& self) {
    sqlite3* db = nullptr;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
      if (!self.awaitGo()) return 1;
      if (db == nullptr &&
          sqlite3_open_v2(root.cachePath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != 0) {
        return 2;
      }
      const bool got = sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
      if (got) (void)sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      self.report(got ? "1" : "0");
    }
    sqlite3_close(db);
    return 0;
  });
  PCDCacheStore* store = nullptr;
  ASSERT_EQ(PCDCacheStoreOpen(0, &store), 0);
  ASSERT_EQ(PCDCacheStoreSetValue(store, "h", "a", "1"), 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    list = nullptr;
    EXPECT_EQ(row.call(store), row.code);
    if (list != nullptr) {
      EXPECT_EQ(PCDCacheStoreFreeList(store, list), 0);
    }
    writer.go();
    EXPECT_EQ(writer.readReport(1), "1") << "the call left a lock behind";
  }
  EXPECT_TRUE(writer.succeeded());
  EXPECT_STREQ(value, "1");
  EXPECT_EQ(PCDCacheStoreClose(store, 1), 0);
}

// The connection is opened again after a rollback that left a transaction
// open. Its kept statements are finalized first (else SQLite would keep the
// old connection, and its descriptor, open) and prepared again on the new
// one, where every call answers as before.
TEST_F(PCDCacheStoreTest, StatementsArePreparedAgainOnAReopenedConnection) {
  const auto everyCall = [&](const char* value) {
    const char* read = nullptr;
    char** list = nullptr;
    EXPECT_EQ(PCDCacheStoreSetValue(store_, "h", "k", value), 0);
    EXPECT_EQ(PCDCacheStoreSetValue(store_, "gone", "k", value), 0);
    ASSERT_EQ(PCDCacheStoreGetValue(store_, "h", "k", &read), 0);
    EXPECT_STREQ(read, value);
    EXPECT_EQ(PCDCacheStoreGetValue(store_, "h", "absent", &read), 519);
    ASSERT_EQ(PCDCacheStoreAllKeys(store_, "h", &list), 0);
    EXPECT_EQ(TakeList(store_, list), std::vector<std::string>{"k"});
    EXPECT_EQ(PCDCacheStoreRemoveHive(store_, "gone"), 0);
    ASSERT_EQ(PCDCacheStoreAllHives(store_, &list), 0);
    EXPECT_EQ(TakeList(store_, list), std::vector<std::string>{"h"});
    EXPECT_EQ(PCDCacheStoreRemoveKey(store_, "h", "absent"), 0);
    EXPECT_EQ(PCDCacheStoreCommit(store_), 0);
  };
  everyCall("before");
  ASSERT_EQ(DescriptorsOn(root_.cachePath()), 1);
  for (const char* value : {"after one reopen", "after two"}) {
    SCOPED_TRACE(value);
    ASSERT_EQ(tavi_test::ReopenCacheStore(store_), 0);
    EXPECT_EQ(DescriptorsOn(root_.cachePath()), 1) << "the old connection stayed open";
    everyCall(value);
  }
  EXPECT_EQ(QueryOne(root_.cachePath(), "SELECT value FROM domain_data"), "after two");
  EXPECT_EQ(PCDCacheStoreClose(store_, 1), 0);
  store_ = nullptr;
  EXPECT_EQ(DescriptorsOn(root_.cachePath()), 0);
}

// --- Writes that meet another process's lock ---------------------------------

enum class Holder { kWriteLock, kOpenRead };

// In a process of its own, from the first go() to the second: a write lock
// (BEGIN IMMEDIATE) or a read statement stopped on its first row (a SHARED
// lock, which keeps every COMMIT from finishing).
int HoldLock(ChildProcess& self, const std::string& path, Holder holder) {
  if (!self.awaitGo()) return 1;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 2;
  sqlite3_stmt* statement = nullptr;
  const bool held =
      holder == Holder::kWriteLock
          ? sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK
          : sqlite3_prepare_v2(db, "SELECT key FROM domain_data", -1, &statement, nullptr) ==
                    SQLITE_OK &&
                sqlite3_step(statement) == SQLITE_ROW;
  self.report(held ? "h" : "x");
  self.awaitGo();
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return held ? 0 : 3;
}

// A failed write ends inside the store: rolled back before the call
// returns, holding no lock, so other processes commit and read at once, and
// never committed later by this handle's next write.
TEST(PCDCacheStoreBusyTest, AFailedWriteLeavesNothingBehind) {
  struct Row {
    const char* name;
    Holder holder;
    std::function<std::int32_t(PCDCacheStore*)> write;
    std::int32_t code;  // 2 the write was busy, 10 its commit failed
  };
  const Row rows[] = {
      {"set under a write lock", Holder::kWriteLock,
       [](PCDCacheStore* store) { return PCDCacheStoreSetValue(store, "h", "failed", "x"); }, 2},
      {"set under an open read", Holder::kOpenRead,
       [](PCDCacheStore* store) { return PCDCacheStoreSetValue(store, "h", "failed", "x"); }, 10},
      {"remove under an open read", Holder::kOpenRead,
       [](PCDCacheStore* store) { return PCDCacheStoreRemoveKey(store, "h", "a"); }, 10},
      {"remove all under a write lock", Holder::kWriteLock,
       [](PCDCacheStore* store) { return PCDCacheStoreRemoveHive(store, "h"); }, 2},
      {"remove all under an open read", Holder::kOpenRead,
       [](PCDCacheStore* store) { return PCDCacheStoreRemoveHive(store, "h"); }, 10},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PCDRoot root;
    // Both children are forked before this process opens the database.
    ChildProcess holder(
        [&](ChildProcess& self) { return HoldLock(self, root.cachePath(), row.holder); });
    ChildProcess third([&](ChildProcess& self) {
      if (!self.awaitGo()) return 1;
      PCDCacheStore* store = nullptr;
      const std::int32_t opened = PCDCacheStoreOpen(0, &store);
      const std::int32_t written = PCDCacheStoreSetValue(store, "t", "third", "x");
      const char* value = nullptr;
      const std::int32_t read = PCDCacheStoreGetValue(store, "h", "a", &value);
      self.report(std::to_string(opened) + " " + std::to_string(written) + " " +
                  std::to_string(read) + " " + (read == 0 ? value : "-"));
      return store != nullptr ? PCDCacheStoreClose(store, 1) : 1;
    });
    PCDCacheStore* store = nullptr;
    ASSERT_EQ(PCDCacheStoreOpen(0, &store), 0);
    ASSERT_EQ(PCDCacheStoreSetValue(store, "h", "a", "1"), 0);
    ASSERT_EQ(PCDCacheStoreCommit(store), 0);

    holder.go();
    ASSERT_EQ(holder.readReport(1), "h");
    // As the PCD service calls the store: a write, and its commit after a 0.
    std::int32_t code = row.write(store);
    if (code == 0) code = PCDCacheStoreCommit(store);
    EXPECT_EQ(code, row.code);
    holder.go();
    EXPECT_TRUE(holder.succeeded());

    third.go();
    EXPECT_EQ(third.readAllReports(), "0 0 0 1") << "the failed write left a lock behind";
    EXPECT_TRUE(third.succeeded());

    ASSERT_EQ(PCDCacheStoreSetValue(store, "h", "later", "1"), 0);
    ASSERT_EQ(PCDCacheStoreCommit(store), 0);
    EXPECT_EQ(PCDCacheStoreClose(store, 1), 0);
    EXPECT_EQ(QueryOne(root.cachePath(),
                       "SELECT group_concat(key) FROM (SELECT key FROM domain_data ORDER BY key)"),
              "a,later,third")
        << "the failed write was carried into a later commit";
  }
}

// Reads and listings that meet another process's exclusive lock wait out
// the busy timeout and answer busy (the read's statement is prepared for
// the first time meanwhile); once the lock is gone the same statements
// read, and leave no lock behind.
TEST(PCDCacheStoreBusyTest, ReadsUnderAnExclusiveLockAnswerBusy) {
  PCDRoot root;
  ChildProcess holder([&](ChildProcess& self) {
    if (!self.awaitGo()) return 1;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(root.cachePath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != 0) {
      return 2;
    }
    const bool held = sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    self.report(held ? "h" : "x");
    self.awaitGo();
    (void)sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    // Once more, to tell whether the reads since left a lock.
    if (!self.awaitGo()) return 4;
    const bool again = sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    self.report(again ? "h" : "x");
    sqlite3_close(db);
    return held && again ? 0 : 3;
  });
  PCDCacheStore* store = nullptr;
  ASSERT_EQ(PCDCacheStoreOpen(0, &store), 0);
  ASSERT_EQ(PCDCacheStoreSetValue(store, "h", "a", "1"), 0);
  holder.go();
  ASSERT_EQ(holder.readReport(1), "h");

  const char* value = "untouched";
  char** list = nullptr;
  EXPECT_EQ(PCDCacheStoreGetValue(store, "h", "a", &value), 2);
  EXPECT_STREQ(value, "untouched");
  EXPECT_EQ(PCDCacheStoreAllKeys(store, "h", &list), 2);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(PCDCacheStoreAllHives(store, &list), 2);
  EXPECT_EQ(list, nullptr);

  holder.go();
  ASSERT_EQ(PCDCacheStoreGetValue(store, "h", "a", &value), 0);
  EXPECT_STREQ(value, "1");
  ASSERT_EQ(PCDCacheStoreAllKeys(store, "h", &list), 0);
  EXPECT_EQ(TakeList(store, list), std::vector<std::string>{"a"});
  holder.go();
  EXPECT_EQ(holder.readReport(1), "h") << "a read left a lock behind";
  EXPECT_TRUE(holder.succeeded());
  EXPECT_EQ(PCDCacheStoreClose(store, 1), 0);
}

// An open that meets a database locked for longer than the busy timeout
// answers busy, and so do the calls made with the null handle it gave; a bad
// argument it is not.
TEST(PCDCacheStoreBusyTest, AnOpenThatMeetsALockedDatabaseAnswersBusy) {
  PCDRoot root;
  ChildProcess holder([&](ChildProcess& self) {
    if (!self.awaitGo()) return 1;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(root.cachePath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != 0) {
      return 2;
    }
    const bool held = sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    self.report(held ? "h" : "x");
    self.awaitGo();
    sqlite3_close(db);
    return held ? 0 : 3;
  });
  PCDCacheStore* store = nullptr;
  ASSERT_EQ(PCDCacheStoreOpen(0, &store), 0);
  ASSERT_EQ(PCDCacheStoreClose(store, 1), 0);
  holder.go();
  ASSERT_EQ(holder.readReport(1), "h");

  StoreMessages messages;
  store = nullptr;
  EXPECT_EQ(PCDCacheStoreOpen(0, &store), 2);
  EXPECT_EQ(store, nullptr);
  EXPECT_NE(messages.joined().find("2 Failed to open the cache database: 14"), std::string::npos)
      << messages.joined();
  const char* value = nullptr;
  EXPECT_EQ(PCDCacheStoreSetValue(nullptr, "h", "k", "v"), 2);
  EXPECT_EQ(PCDCacheStoreGetValue(nullptr, "h", "k", &value), 2);
  EXPECT_EQ(PCDCacheStoreRemoveHive(nullptr, "h"), 2);
  EXPECT_EQ(PCDCacheStoreCommit(nullptr), 2);

  holder.go();
  EXPECT_TRUE(holder.succeeded());
  ASSERT_EQ(PCDCacheStoreOpen(0, &store), 0);
  EXPECT_EQ(PCDCacheStoreSetValue(nullptr, "h", "k", "v"), 4) << "the open went through";
  EXPECT_EQ(PCDCacheStoreSetValue(store, "h", "k", "v"), 0);
  EXPECT_EQ(PCDCacheStoreClose(store, 1), 0);
}

// Several processes start on a machine without a cache and write at once:
// whoever makes the schema, every open and write either succeeds or answers
// busy, never a plain failure or a bad argument.
TEST(PCDCacheStoreBusyTest, FreshStartsBesideEachOther) {
  constexpr int kRounds = 4;
  constexpr int kProcesses = 4;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    PCDRoot root;
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int i = 0; i < kProcesses; ++i) {
      children.push_back(std::make_unique<ChildProcess>([i](ChildProcess& self) {
        if (!self.awaitGo()) return 1;
        PCDCacheStore* store = nullptr;
        std::string codes = std::to_string(PCDCacheStoreOpen(0, &store));
        for (int n = 0; n < 10; ++n) {
          const std::string key = std::to_string(i) + "." + std::to_string(n);
          codes += " " + std::to_string(PCDCacheStoreSetValue(store, "h", key.c_str(), "v"));
        }
        self.report(codes);
        if (store != nullptr) (void)PCDCacheStoreClose(store, 1);
        return 0;
      }));
    }
    for (auto& child : children) child->go();
    for (auto& child : children) {
      const std::string codes = child->readAllReports();
      EXPECT_TRUE(child->succeeded());
      SCOPED_TRACE(codes);
      std::size_t start = 0;
      int count = 0;
      while (start < codes.size()) {
        std::size_t end = codes.find(' ', start);
        if (end == std::string::npos) end = codes.size();
        const std::string code = codes.substr(start, end - start);
        EXPECT_TRUE(code == "0" || code == "2" || (count > 0 && code == "10")) << code;
        ++count;
        start = end + 1;
      }
      EXPECT_EQ(count, 11);
    }
  }
}

// --- A cache.db that is not what it should be -----------------------------------

// A hard link planted at cache.db in the shared folder would have this
// process write the database into another user's file.
TEST(PCDCacheStoreFileTest, AFileWithMoreThanOneNameIsRefused) {
  struct Row {
    const char* name;
    bool planted;  // a link to a file elsewhere; else a second name of a real cache
  };
  const Row rows[] = {{"link planted at cache.db", true}, {"second name of the cache", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PCDRoot root;
    const std::string other = root.root().at("other");
    {
      PCDCacheStore* store = nullptr;
      ASSERT_EQ(PCDCacheStoreOpen(0, &store), 0);
      ASSERT_EQ(PCDCacheStoreClose(store, 1), 0);
    }
    if (row.planted) {
      // An empty file: SQLite would take it for an empty database and write.
      root.root().writeFile("other", "");
      ASSERT_EQ(::unlink(root.cachePath().c_str()), 0);
      ASSERT_EQ(::link(other.c_str(), root.cachePath().c_str()), 0);
    } else {
      ASSERT_EQ(::link(root.cachePath().c_str(), other.c_str()), 0);
    }
    const std::string before = tavi_test::ReadFileText(other);
    const mode_t mode = tavi_test::ModeOf(other);

    StoreMessages messages;
    PCDCacheStore* store = nullptr;
    EXPECT_EQ(PCDCacheStoreOpen(0, &store), 1);
    EXPECT_EQ(store, nullptr);
    EXPECT_NE(
        messages.joined().find("2 Refusing the cache database: the file has more than one name"),
        std::string::npos)
        << messages.joined();
    EXPECT_EQ(tavi_test::ReadFileText(other), before) << "written into";
    EXPECT_EQ(tavi_test::ModeOf(other), mode);
  }
}

// Every user may write cache.db, so any of them can spoil it. Root, or the
// file's owner, moves such a file aside under a dated name and makes a fresh
// one; any other user's open fails as before and leaves the file as it is.
TEST(PCDCacheStoreFileTest, NotADatabaseIsReplacedByThoseWhoMay) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as other users";
  constexpr uid_t kOwner = 4311;
  constexpr uid_t kOther = 4312;
  std::string truncated;
  {
    // A real cache of a few pages, cut after its first page.
    PCDRoot root;
    PCDCacheStore* store = nullptr;
    ASSERT_EQ(PCDCacheStoreOpen(0, &store), 0);
    for (int i = 0; i < 20; ++i) {
      const std::string key = "k" + std::to_string(i);
      ASSERT_EQ(PCDCacheStoreSetValue(store, "h", key.c_str(), std::string(1000, 'v').c_str()), 0);
    }
    ASSERT_EQ(PCDCacheStoreClose(store, 1), 0);
    truncated = tavi_test::ReadFileText(root.cachePath()).substr(0, 4096);
  }
  std::string noise(8192, '\0');
  for (std::size_t i = 0; i < noise.size(); ++i) {
    noise[i] = static_cast<char>((i * 7919 + 13) % 251);
  }
  struct Row {
    const char* name;
    std::string content;
    uid_t user;  // the process's uid; the file belongs to kOwner
    std::int32_t code;
    bool replaced;
  };
  const Row rows[] = {
      {"random bytes, as root", noise, 0, 0, true},
      {"cut after its first page, as root", truncated, 0, 0, true},
      {"a few bytes, as root", "SQLite format", 0, 0, true},
      {"random bytes, as its owner", noise, kOwner, 0, true},
      {"random bytes, as another user", noise, kOther, 1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PCDRoot root;
    root.OpenToEveryUser();
    {
      PCDCacheStore* store = nullptr;
      ASSERT_EQ(PCDCacheStoreOpen(0, &store), 0);
      ASSERT_EQ(PCDCacheStoreClose(store, 1), 0);
    }
    const std::string path = root.cachePath();
    ASSERT_EQ(::unlink(path.c_str()), 0);
    root.root().writeFile(path.substr(root.root().path().size() + 1), row.content);
    ASSERT_EQ(::chown(path.c_str(), kOwner, kOwner), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    tavi_test::setClock({1704164645, 0});  // 2024-01-02T03:04:05Z
    const std::string aside = path + ".damaged-20240102T030405Z";

    ChildProcess child([&](ChildProcess& self) {
      if (row.user != 0 && !tavi_test::BecomeUser(row.user)) return 1;
      StoreMessages messages;
      PCDCacheStore* store = nullptr;
      const std::int32_t opened = PCDCacheStoreOpen(0, &store);
      std::int32_t written = -1;
      if (store != nullptr) {
        written = PCDCacheStoreSetValue(store, "h", "k", "v");
        (void)PCDCacheStoreClose(store, 1);
      }
      self.report(std::to_string(opened) + " " + std::to_string(written) + "\n" +
                  messages.joined());
      return 0;
    });
    const std::string report = child.readAllReports();
    EXPECT_TRUE(child.succeeded());
    SCOPED_TRACE(report);
    EXPECT_EQ(report.substr(0, report.find('\n')), row.replaced ? "0 0" : "1 -1");
    if (row.replaced) {
      EXPECT_NE(report.find("2 The cache database was not a database: moved aside as "
                            "\"cache.db.damaged-20240102T030405Z\", made afresh"),
                std::string::npos);
      EXPECT_EQ(tavi_test::ReadFileText(aside), row.content) << "kept for a look";
      EXPECT_EQ(QueryOne(path, "SELECT value FROM domain_data WHERE key = 'k'"), "v");
    } else {
      EXPECT_NE(report.find("2 The cache database is not a database; only root or its owner "
                            "may replace it"),
                std::string::npos);
      EXPECT_EQ(tavi_test::ReadFileText(path), row.content);
      EXPECT_FALSE(tavi_test::Exists(aside));
    }
  }
}

}  // namespace
