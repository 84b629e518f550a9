// The plain functions over pcd.db and cache.db: opening, values, the
// transaction across processes, permissions and path limits.
#include "config/pcd_database_functions.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "config/support/pcd_fixture.h"
#include "platform/admin_group.h"
#include "platform/files.h"
#include "platform/testing.h"
#include "support/child_process.h"

namespace {

using tavi_test::ChildProcess;
using tavi_test::Exists;
using tavi_test::ModeOf;
using tavi_test::PCDRoot;
using tavi_test::QueryColumn;
using tavi_test::QueryOne;
using tavi_test::RunSQL;
using tavi_test::SchemaNames;

// A non-null value that is never dereferenced. Tests start the out handle with it, so a failed
// open that leaves the handle untouched is told apart from one that sets it to null.
PCDDatabaseHandle* const kStale = reinterpret_cast<PCDDatabaseHandle*>(0x1);

// The smallest schema that the version test needs. pcd_meta starts without rows, and each case
// inserts its own.
const char kMetaTables[] =
    "CREATE TABLE pcd_meta (key TEXT NOT NULL, value TEXT NOT NULL);"
    "CREATE TABLE domain_data (domain TEXT, subDomain TEXT, key TEXT, value TEXT);";

// The first column of the first row, through the handle's own connection.
std::string QueryOnConnection(PCDDatabaseHandle* handle, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  std::string value = "<none>";
  if (sqlite3_prepare_v2(handle->database->Connection(), sql, -1, &statement, nullptr) ==
          SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  }
  sqlite3_finalize(statement);
  return value;
}

TEST(PCDOpenTest, MasterWithoutFileIs8) {
  PCDRoot pcd;
  PCDDatabaseHandle* handle = kStale;
  EXPECT_EQ(PCDDatabaseOpenMaster(&handle, false), 8);
  EXPECT_EQ(handle, nullptr);
  // With both faults present the missing file wins and gives 8. Once MakeMaster has put the file
  // there, the same call gives 10 for the null out pointer.
  EXPECT_EQ(PCDDatabaseOpenMaster(nullptr, false), 8) << "the file is looked for first";
  EXPECT_FALSE(Exists(pcd.support())) << "a master open that fails makes nothing";
  pcd.MakeMaster();
  EXPECT_EQ(PCDDatabaseOpenMaster(nullptr, false), 10);
  EXPECT_EQ(PCDDatabaseOpenCache(nullptr, false), 10);
}

TEST(PCDOpenTest, MasterThatIsNotAFileIs8) {
  PCDRoot pcd;
  // Mode 0600 differs from the 0644 that a master has after a successful open, so a change of
  // permissions made through the link would show at the end.
  const std::string real = pcd.root().writeFile("real.db", "");
  ::chmod(real.c_str(), 0600);
  struct Row {
    const char* name;
    int kind;  // 0 link to a file, 1 folder, 2 dangling link
  };
  const Row rows[] = {{"link to a file", 0}, {"folder", 1}, {"dangling link", 2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The entry made for the previous row still occupies the master path, so the folder is emptied
    // and made again for each kind.
    tavi_test::RemoveTree(pcd.pcdFolder());
    platform::createDirectoryWithIntermediates(pcd.pcdFolder());
    if (row.kind == 1) {
      platform::createDirectoryWithIntermediates(pcd.masterPath());
    } else {
      ::symlink(row.kind == 0 ? real.c_str() : "/nonexistent", pcd.masterPath().c_str());
    }
    PCDDatabaseHandle* handle = kStale;
    EXPECT_EQ(PCDDatabaseOpenMaster(&handle, false), 8);
    EXPECT_EQ(handle, nullptr);
  }
  EXPECT_EQ(ModeOf(real), 0600u) << "the link's target is untouched";
  EXPECT_EQ(tavi_test::ReadFileText(real), "");
}

TEST(PCDOpenTest, CacheIsMadeWithSchemaAndModes) {
  PCDRoot pcd;
  PCDDatabaseHandle* handle = kStale;
  ASSERT_EQ(PCDDatabaseOpenCache(&handle, false), 0);
  ASSERT_NE(handle, nullptr);
  // storeKind is 2 for the cache and 1 for the master.
  EXPECT_EQ(handle->storeKind, 2u);
  EXPECT_EQ(PCDDatabaseClose(handle), 0);

  EXPECT_EQ(SchemaNames(pcd.cachePath(), "table"),
            (std::vector<std::string>{"domain_data", "pcd_meta"}));
  EXPECT_EQ(QueryColumn(pcd.cachePath(), "SELECT key || '=' || value FROM pcd_meta ORDER BY key"),
            (std::vector<std::string>{"schema_compatibility_version=1", "schema_version=1"}));
  EXPECT_EQ(ModeOf(pcd.support()), 0775u);
  EXPECT_EQ(ModeOf(pcd.pcdFolder()), 0775u);
  // SQLite puts its journal file beside the database, so every user who writes the cache must be
  // able to create files in this folder. The sticky bit keeps users from removing each other's
  // files there.
  EXPECT_EQ(ModeOf(pcd.cacheFolder()), 01777u);
  EXPECT_EQ(ModeOf(pcd.cachePath()), 0666u);
  // Giving files to another owner or group takes root, so ownership is checked only when the tests
  // run as root.
  if (::geteuid() == 0) {
    struct stat status {};
    ::stat(pcd.cachePath().c_str(), &status);
    EXPECT_EQ(status.st_uid, 0u);
    EXPECT_EQ(status.st_gid, platform::adminGroupId());
    ::stat(pcd.cacheFolder().c_str(), &status);
    EXPECT_EQ(status.st_gid, platform::adminGroupId());
  }
}

// The cache's journal is kept (emptied, never deleted) and usable by every
// user: SQLite gives a new journal the mode the file had at that moment,
// which for a new cache.db is not yet 0666. The master keeps SQLite's own
// journal mode.
TEST(PCDOpenTest, CacheKeepsAJournalThatEveryUserMayWrite) {
  PCDRoot pcd;
  pcd.MakeMaster();
  PCDDatabaseHandle* master = nullptr;
  ASSERT_EQ(PCDDatabaseOpenMaster(&master, false), 0);
  PCDDatabaseHandle* cache = nullptr;
  ASSERT_EQ(PCDDatabaseOpenCache(&cache, false), 0);
  EXPECT_EQ(QueryOnConnection(cache, "PRAGMA journal_mode"), "truncate");
  EXPECT_EQ(QueryOnConnection(master, "PRAGMA journal_mode"), "delete");
  EXPECT_EQ(PCDDatabaseClose(master), 0);

  const std::string journal = pcd.cachePath() + "-journal";
  EXPECT_EQ(ModeOf(journal), 0666u);
  ASSERT_EQ(PCDDatabaseSetValue(cache, 0, "h", "k", "v"), 0);
  ASSERT_EQ(PCDDatabaseCommit(cache), 0);
  struct stat status {};
  ASSERT_EQ(::stat(journal.c_str(), &status), 0) << "the journal is kept after a commit";
  EXPECT_EQ(status.st_size, 0);
  EXPECT_EQ(status.st_mode & 07777, 0666u);
  EXPECT_EQ(PCDDatabaseClose(cache), 0);
}

// A /Library (or a sandbox root) reached through a link is the system's own:
// the databases open through it, on the resolved path. A link from the
// maker's folder down is still refused.
TEST(PCDOpenTest, LinksAboveTheMakersFolderAreFollowed) {
  struct Row {
    const char* link;    // made a link to "real/<link>"
    const char* target;  // made as a real folder
  };
  const Row rows[] = {{"Library", "real/Library/Application Support"},
                      {"Library/Application Support", "real/Library/Application Support"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.link);
    tavi_test::TempRoot root;
    tavi_test::setSimulatedEffectiveUserId(0);
    root.makeDir(row.target);
    const std::string link = root.at(row.link);
    platform::createDirectoryWithIntermediates(link.substr(0, link.rfind('/')));
    ASSERT_EQ(::symlink(root.at(std::string("real/") + row.link).c_str(), link.c_str()), 0);
    const std::string realCache =
        root.at("real/Library/Application Support/Velmo/Velmo PCD/cache");

    PCDDatabaseHandle* handle = kStale;
    ASSERT_EQ(PCDDatabaseOpenCache(&handle, false), 0);
    ASSERT_EQ(PCDDatabaseSetValue(handle, 0, "h", "k", "v"), 0);
    EXPECT_EQ(PCDDatabaseClose(handle), 0);
    EXPECT_EQ(QueryOne(realCache + "/cache.db", "SELECT value FROM domain_data"), "v");
    EXPECT_EQ(ModeOf(realCache), 01777u);

    root.writeFile("real/Library/Application Support/Velmo/Velmo PCD/pcd.db", "");
    handle = kStale;
    ASSERT_EQ(PCDDatabaseOpenMaster(&handle, false), 0);
    EXPECT_EQ(PCDDatabaseClose(handle), 0);

    // The cache folder swapped for a link to a folder of the same shape.
    ASSERT_EQ(::rename(realCache.c_str(), root.at("moved").c_str()), 0);
    ASSERT_EQ(::symlink(root.at("moved").c_str(), realCache.c_str()), 0);
    handle = kStale;
    EXPECT_EQ(PCDDatabaseOpenCache(&handle, false), 4) << "a link on the folder path";
    EXPECT_EQ(handle, nullptr);
  }
}

TEST(PCDOpenTest, EmptyMasterReceivesTheWholeSchema) {
  PCDRoot pcd;
  pcd.MakeMaster();  // zero bytes
  PCDDatabaseHandle* handle = nullptr;
  ASSERT_EQ(PCDDatabaseOpenMaster(&handle, false), 0);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->storeKind, 1u);
  EXPECT_EQ(PCDDatabaseClose(handle), 0);

  EXPECT_EQ(SchemaNames(pcd.masterPath(), "table"),
            (std::vector<std::string>{"collection_data", "domain_data", "payload_data", "pcd_meta",
                                      "zelk_collection", "zelk_collection_payload", "zelk_payload",
                                      "zelk_payload_constraint"}));
  EXPECT_EQ(SchemaNames(pcd.masterPath(), "trigger").size(), 11u);
  EXPECT_EQ(QueryOne(pcd.masterPath(), "SELECT value FROM pcd_meta WHERE key = 'schema_version'"),
            "1");
  // The folder ends at 0755 here, against 0775 when only the cache has been opened, and the master
  // file is writable by its owner alone while the cache is writable by everyone.
  EXPECT_EQ(ModeOf(pcd.pcdFolder()), 0755u);
  EXPECT_EQ(ModeOf(pcd.masterPath()), 0644u);
  // Opening the master made the cache too.
  EXPECT_EQ(SchemaNames(pcd.cachePath(), "table"),
            (std::vector<std::string>{"domain_data", "pcd_meta"}));
  EXPECT_EQ(ModeOf(pcd.cachePath()), 0666u);
}

// A read-only open cannot write the schema into an empty file; answering 0
// would hand out a database without tables.
TEST(PCDOpenTest, ReadOnlyEmptyMasterFails) {
  PCDRoot pcd;
  pcd.MakeMaster();
  PCDDatabaseHandle* handle = kStale;
  EXPECT_EQ(PCDDatabaseOpenMaster(&handle, true), 1);
  EXPECT_EQ(handle, nullptr);
  struct stat status {};
  ::stat(pcd.masterPath().c_str(), &status);
  // The size shows that the failed open wrote nothing, not even a database header.
  EXPECT_EQ(status.st_size, 0);
}

// The master handle must not stay with the caller beside a failure code.
TEST(PCDOpenTest, MasterFailsWholeWhenTheCacheCannotBeMade) {
  PCDRoot pcd;
  pcd.MakeMaster();
  // writeFile takes a path relative to the root, so the root and the slash after it are cut off. A
  // plain file then sits where the cache folder belongs, and the folder cannot be made.
  pcd.root().writeFile(pcd.cacheFolder().substr(pcd.root().path().size() + 1), "not a folder");
  PCDDatabaseHandle* handle = kStale;
  EXPECT_EQ(PCDDatabaseOpenMaster(&handle, false), 4);
  EXPECT_EQ(handle, nullptr);
}

// The compatibility version decides, not the schema version: 5 with compatibility 1 opens, while 3
// with compatibility 3 gives 13. Compatibility 2 is still accepted. Without a compatibility row
// the answer is 8, even though schema_version is there.
TEST(PCDOpenTest, VersionsDecideWhetherTheFileOpens) {
  struct Row {
    const char* name;
    const char* rows;  // pcd_meta rows
    int code;
  };
  const Row rows[] = {
      {"needs a newer reader", "('schema_version', '3'), ('schema_compatibility_version', '3')",
       13},
      {"newer but readable", "('schema_version', '5'), ('schema_compatibility_version', '1')", 0},
      {"at the target", "('schema_version', '2'), ('schema_compatibility_version', '2')", 0},
      {"no compatibility row", "('schema_version', '5')", 8},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PCDRoot pcd;
    pcd.MakeMaster(std::string(kMetaTables) + "INSERT INTO pcd_meta VALUES " + row.rows + ";");
    // The file holds only the two tables from kMetaTables. Comparing the names afterwards shows
    // that opening a file that already has a schema does not add the remaining master tables.
    const auto before = SchemaNames(pcd.masterPath(), "table");
    PCDDatabaseHandle* handle = kStale;
    EXPECT_EQ(PCDDatabaseOpenMaster(&handle, false), row.code);
    EXPECT_EQ(handle != nullptr, row.code == 0);
    if (handle != nullptr) {
      EXPECT_EQ(PCDDatabaseClose(handle), 0);
    }
    EXPECT_EQ(SchemaNames(pcd.masterPath(), "table"), before) << "the schema is left as it is";
  }
}

TEST(PCDOpenTest, NonRootMakesNothing) {
  PCDRoot pcd;
  // Simulated, so the refusal with 11 is also reached when the tests really run as root.
  tavi_test::setSimulatedEffectiveUserId(1000);
  PCDDatabaseHandle* handle = kStale;
  EXPECT_EQ(PCDDatabaseOpenCache(&handle, false), 11);
  EXPECT_EQ(handle, nullptr);
  EXPECT_FALSE(Exists(pcd.support()));
  EXPECT_FALSE(Exists(pcd.pcdFolder()));
}

// Paths longer than the 1024-byte rule: the folders are named under a root
// deep enough that <asup>/Velmo is `supportLength` bytes long.
TEST(PCDOpenTest, PathsOverTheLimit) {
  struct Row {
    std::size_t supportLength;
    int cache;
    int master;
  };
  const Row rows[] = {
      // Fits (SQLite's own limit on a database path is 512 bytes); no master.
      {400, 0, 8},
      {1005, 10, 8},  // the cache folder fits, with "cache.db" it does not
      {1016, 1, 8},   // the support folder and "Velmo PCD" do not fit
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("support folder of " + std::to_string(row.supportLength) + " bytes");
    PCDRoot pcd;
    const std::string tail = "/Library/Application Support/Velmo";
    std::string deep = pcd.root().path();
    // Adds folders until the path has the wanted length. The tail is 34 bytes, so with a root of
    // 16 bytes and a target of 400 the first room is 349, cut to 200, giving 217 bytes; the next
    // room is 148, giving 366, and 366 plus 34 is 400. The cap of 200 keeps each name under the
    // usual limit of 255 bytes.
    while (deep.size() + tail.size() < row.supportLength) {
      const std::size_t room = row.supportLength - tail.size() - deep.size() - 1;
      deep += "/" + std::string(std::min<std::size_t>(room, 200), 'd');
    }
    // Also catches a temporary root that is already too long, for which the loop would not run at
    // all.
    ASSERT_EQ(deep.size() + tail.size(), row.supportLength);
    // Only the parent is made. The Velmo folder can therefore exist later only if the open created
    // it, which must happen exactly when the open succeeds.
    ASSERT_TRUE(platform::createDirectoryWithIntermediates(deep + "/Library/Application Support"));
    ::setenv("KVX_PLATFORM_ROOT", deep.c_str(), 1);
    PCDDatabaseHandle* handle = kStale;
    EXPECT_EQ(PCDDatabaseOpenCache(&handle, false), row.cache);
    if (handle != nullptr) (void)PCDDatabaseClose(handle);
    EXPECT_EQ(Exists(deep + tail), row.cache == 0);
    handle = kStale;
    EXPECT_EQ(PCDDatabaseOpenMaster(&handle, false), row.master);
    EXPECT_EQ(handle, nullptr);
    ::setenv("KVX_PLATFORM_ROOT", pcd.root().path().c_str(), 1);
  }
}

// Holds one cache handle open for the whole test. The root is a member, so it is set up before
// SetUp opens the cache and removed after TearDown has closed it.
class PCDValueTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(PCDDatabaseOpenCache(&handle, false), 0); }
  void TearDown() override {
    if (handle != nullptr) (void)PCDDatabaseClose(handle);
  }
  // Folds the result code into the text, so one comparison covers both outcomes: a stored v reads
  // as "v", a missing row as "<8>".
  std::string Get(int domain, const char* subdomain, const char* key) {
    const char* value = nullptr;
    const int result = PCDDatabaseGetValue(handle, domain, subdomain, key, &value);
    if (result != 0) return "<" + std::to_string(result) + ">";
    return value;
  }

  PCDRoot pcd;
  PCDDatabaseHandle* handle = nullptr;
};

// Outside texts reach SQL only quoted: none of them may change a statement.
TEST_F(PCDValueTest, ValuesRoundTripAsGiven) {
  struct Row {
    int domain;
    std::string subdomain;
    std::string key;
    std::string value;
  };
  // Covers quotes, SQL fragments, format directives, a negative and the largest int domain, empty
  // texts, a non-ASCII letter and a line break. Each row has its own domain, because the counts
  // below expect one row per domain.
  const Row rows[] = {
      {7, "it's", "key'1", "va'l''ue"}, {-3, "'; DROP TABLE domain_data; --", "k", "v"},
      {0, "s", "' OR '1'='1", "x"},     {2147483647, "", "", ""},
      {42, "%s%n%q", "%d", "100%"},     {5, "subdomain \xc3\xbc", "key", "line\nbreak"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.subdomain + " / " + row.key);
    EXPECT_EQ(PCDDatabaseSetValue(handle, row.domain, row.subdomain.c_str(), row.key.c_str(),
                                  row.value.c_str()),
              0);
    EXPECT_EQ(Get(row.domain, row.subdomain.c_str(), row.key.c_str()), row.value);
  }
  // The counts below are taken from the file by its path and see the rows only once they are
  // committed.
  ASSERT_EQ(PCDDatabaseCommit(handle), 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.subdomain + " / " + row.key);
    EXPECT_EQ(
        QueryOne(pcd.cachePath(), "SELECT count(*) FROM domain_data WHERE domain = '" +
                                      std::to_string(row.domain) + "' AND typeof(domain) = 'text'"),
        "1")
        << "the domain is stored as its decimal text";
  }
  // The total catches a statement that stored extra rows or removed some, which the lookups by
  // domain could miss.
  EXPECT_EQ(QueryOne(pcd.cachePath(), "SELECT count(*) FROM domain_data"),
            std::to_string(std::size(rows)));
  EXPECT_EQ(Get(0, "s", "other"), "<8>") << "the quoted key matched nothing else";
}

TEST_F(PCDValueTest, AbsentRowsAndDeletes) {
  // Starts non-null so that the check below proves the out pointer is cleared when no row is
  // found.
  const char* value = "sentinel";
  EXPECT_EQ(PCDDatabaseGetValue(handle, 1, "s", "absent", &value), 8);
  EXPECT_EQ(value, nullptr);

  ASSERT_EQ(PCDDatabaseSetValue(handle, 1, "s", "k", "v"), 0);
  ASSERT_EQ(PCDDatabaseSetValue(handle, 1, "s", "k", "w"), 0) << "a second write replaces";
  EXPECT_EQ(Get(1, "s", "k"), "w");
  EXPECT_EQ(PCDDatabaseSetValue(handle, 1, "s", "k", nullptr), 0) << "a null value deletes";
  EXPECT_EQ(Get(1, "s", "k"), "<8>");
  EXPECT_EQ(PCDDatabaseRemoveValue(handle, 1, "s", "never"), 0);
  ASSERT_EQ(PCDDatabaseSetValue(handle, 1, "s", "k", "v"), 0);
  EXPECT_EQ(PCDDatabaseRemoveValue(handle, 1, "s", "k"), 0);
  EXPECT_EQ(Get(1, "s", "k"), "<8>");
  EXPECT_EQ(Get(2, "s", "k"), "<8>");
}

TEST_F(PCDValueTest, TextsStayValidUntilClose) {
  ASSERT_EQ(PCDDatabaseSetValue(handle, 1, "s", "a", "first"), 0);
  ASSERT_EQ(PCDDatabaseSetValue(handle, 1, "s", "b", "second"), 0);
  const char* a = nullptr;
  const char* b = nullptr;
  ASSERT_EQ(PCDDatabaseGetValue(handle, 1, "s", "a", &a), 0);
  // Overwrites the row while a still points at the old text. The handle has to keep its own copy
  // of each text it returns, since SQLite's column memory does not outlast the statement that read
  // it.
  ASSERT_EQ(PCDDatabaseSetValue(handle, 1, "s", "a", "changed"), 0);
  ASSERT_EQ(PCDDatabaseGetValue(handle, 1, "s", "b", &b), 0);
  EXPECT_STREQ(a, "first");
  EXPECT_STREQ(b, "second");
}

// A NULL value (which the layer never writes) reads as the empty text.
TEST_F(PCDValueTest, NullValueReadsEmpty) {
  // Written through a separate connection, which works because the handle has not written yet and
  // so holds no write lock.
  ASSERT_TRUE(RunSQL(pcd.cachePath(), "INSERT INTO domain_data VALUES ('1', 's', 'k', NULL)"));
  const char* value = nullptr;
  EXPECT_EQ(PCDDatabaseGetValue(handle, 1, "s", "k", &value), 0);
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "");
}

TEST_F(PCDValueTest, NullArguments) {
  const char* value = nullptr;
  struct Row {
    const char* name;
    int result;
  };
  // The calls run while the table is being built, each with a single null argument and the rest
  // valid. A null value for set is not listed, because that is a valid delete.
  const Row rows[] = {
      {"get, no handle", PCDDatabaseGetValue(nullptr, 1, "s", "k", &value)},
      {"get, no subdomain", PCDDatabaseGetValue(handle, 1, nullptr, "k", &value)},
      {"get, no key", PCDDatabaseGetValue(handle, 1, "s", nullptr, &value)},
      {"get, no out", PCDDatabaseGetValue(handle, 1, "s", "k", nullptr)},
      {"set, no handle", PCDDatabaseSetValue(nullptr, 1, "s", "k", "v")},
      {"set, no subdomain", PCDDatabaseSetValue(handle, 1, nullptr, "k", "v")},
      {"set, no key", PCDDatabaseSetValue(handle, 1, "s", nullptr, "v")},
      {"remove, no handle", PCDDatabaseRemoveValue(nullptr, 1, "s", "k")},
      {"remove, no subdomain", PCDDatabaseRemoveValue(handle, 1, nullptr, "k")},
      {"remove, no key", PCDDatabaseRemoveValue(handle, 1, "s", nullptr)},
      {"commit, no handle", PCDDatabaseCommit(nullptr)},
      {"close, no handle", PCDDatabaseClose(nullptr)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.result, 10);
  }
}

// Both writes belong to one transaction that close commits, so another process sees either both or
// neither. The closed child leaves "1|2"; the killed one leaves "<8>|<8>", two missing rows.
TEST(PCDTransactionTest, CloseKeepsBothWritesAndAKillLosesBoth) {
  struct Row {
    const char* name;
    bool killed;
    const char* expected;
  };
  const Row rows[] = {{"closed", false, "1|2"}, {"killed", true, "<8>|<8>"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PCDRoot pcd;
    // A separate process is needed because the kill has to end the writer without ending the test.
    // The different return codes tell which step failed.
    ChildProcess child([&](ChildProcess&) {
      PCDDatabaseHandle* handle = nullptr;
      if (PCDDatabaseOpenCache(&handle, false) != 0) return 1;
      if (PCDDatabaseSetValue(handle, 1, "s", "a", "1") != 0) return 2;
      if (PCDDatabaseSetValue(handle, 1, "s", "b", "2") != 0) return 3;
      // SIGKILL cannot be caught, so no cleanup code runs and the close below is never reached.
      if (row.killed) ::raise(SIGKILL);
      return PCDDatabaseClose(handle) == 0 ? 0 : 4;
    });
    // The child must be gone before the cache is opened here; otherwise its transaction could
    // still be in progress.
    const int status = child.wait();
    if (row.killed) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    PCDDatabaseHandle* handle = nullptr;
    ASSERT_EQ(PCDDatabaseOpenCache(&handle, false), 0);
    std::string seen;
    for (const char* key : {"a", "b"}) {
      const char* value = nullptr;
      const int result = PCDDatabaseGetValue(handle, 1, "s", key, &value);
      // Joins the two outcomes with a bar, writing a failed read as its code in angle brackets.
      seen += (seen.empty() ? "" : "|") +
              (result == 0 ? std::string(value) : "<" + std::to_string(result) + ">");
    }
    EXPECT_EQ(seen, row.expected);
    EXPECT_EQ(PCDDatabaseClose(handle), 0);
  }
}

// Another process holds its write transaction open: this writer waits out
// the busy timeout and gets 14.
TEST(PCDTransactionTest, AnotherWriterIsBusy) {
  PCDRoot pcd;
  {
    // Makes the file and its schema first, so that neither process has to create them later. The
    // handle is closed again before the fork, because SQLite connections must not be carried into
    // a child process.
    PCDDatabaseHandle* handle = nullptr;
    ASSERT_EQ(PCDDatabaseOpenCache(&handle, false), 0);
    EXPECT_EQ(PCDDatabaseClose(handle), 0);
  }
  ChildProcess child([](ChildProcess& self) {
    PCDDatabaseHandle* handle = nullptr;
    if (PCDDatabaseOpenCache(&handle, false) != 0 ||
        PCDDatabaseSetValue(handle, 1, "s", "theirs", "x") != 0) {
      return 1;
    }
    // Reported only after the write has succeeded, so the parent cannot start its own write before
    // the lock is held.
    self.report("r");
    // Keeps the transaction open, and with it the lock, until the parent has finished its attempt.
    self.awaitGo();
    return PCDDatabaseClose(handle);
  });
  ASSERT_EQ(child.readReport(1), "r");
  PCDDatabaseHandle* handle = nullptr;
  // Opening works while the other process holds the lock; only the write runs into it.
  ASSERT_EQ(PCDDatabaseOpenCache(&handle, false), 0);
  EXPECT_EQ(PCDDatabaseSetValue(handle, 1, "s", "mine", "y"), 14);
  // The refused write left nothing to commit, so the close succeeds although the other process
  // still holds its lock.
  EXPECT_EQ(PCDDatabaseClose(handle), 0);
  // Must come after the write above has returned. Released earlier, the child would commit and the
  // write could succeed within the timeout.
  child.go();
  EXPECT_TRUE(child.succeeded());
}

// Opening a second handle repairs the file's permissions through a
// descriptor; closing an ordinary descriptor of the file would drop the
// POSIX locks of the first handle, and another process could then write
// into its transaction.
TEST(PCDTransactionTest, OpeningAnotherHandleKeepsTheWriteLock) {
  PCDRoot pcd;
  // Forked before this process opens any database, so that the child's
  // SQLite starts clean.
  ChildProcess child([&](ChildProcess& self) {
    if (!self.awaitGo()) return 1;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(pcd.cachePath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != 0) {
      return 2;
    }
    // BEGIN IMMEDIATE asks for the write lock at once, where a plain BEGIN would wait for the
    // first statement. No busy timeout is set on this connection, so a held lock is reported
    // without a wait.
    const int result = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    // Being refused is the wanted outcome here; getting the lock returns 3 and fails the test.
    return result == SQLITE_BUSY ? 0 : 3;
  });
  PCDDatabaseHandle* first = nullptr;
  ASSERT_EQ(PCDDatabaseOpenCache(&first, false), 0);
  // The first write takes the lock that the child will test for.
  ASSERT_EQ(PCDDatabaseSetValue(first, 1, "s", "k", "v"), 0);
  PCDDatabaseHandle* second = nullptr;
  ASSERT_EQ(PCDDatabaseOpenCache(&second, false), 0);
  // Opening and closing the second handle both happen before the child is let go, so a lock lost
  // in either step is noticed.
  EXPECT_EQ(PCDDatabaseClose(second), 0);
  child.go();
  EXPECT_TRUE(child.succeeded()) << "the other process got the write lock";
  EXPECT_EQ(PCDDatabaseClose(first), 0);
}

// A reader in the middle of a statement keeps COMMIT from finishing: close
// reports the commit's 14, frees the handle, and the changes are gone.
TEST(PCDTransactionTest, FailedCommitAtCloseIsReported) {
  PCDRoot pcd;
  PCDDatabaseHandle* handle = nullptr;
  ASSERT_EQ(PCDDatabaseOpenCache(&handle, false), 0);
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(pcd.cachePath().c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), 0);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(reader, "SELECT key FROM pcd_meta", -1, &statement, nullptr), 0);
  // Stops on the first of the two pcd_meta rows. The unfinished statement keeps its shared lock,
  // which lets the writer prepare changes but blocks the exclusive lock that its commit needs.
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);

  // The write itself succeeds beside the reader; the conflict appears only at the commit inside
  // close.
  ASSERT_EQ(PCDDatabaseSetValue(handle, 1, "s", "k", "v"), 0);
  EXPECT_EQ(PCDDatabaseClose(handle), 14);
  // The statement goes first, because sqlite3_close refuses a connection that still has unfinished
  // statements.
  sqlite3_finalize(statement);
  sqlite3_close(reader);
  EXPECT_EQ(QueryOne(pcd.cachePath(), "SELECT count(*) FROM domain_data"), "0");
}

// Three users share the cache: root makes it, a writer of another uid is
// killed in the middle of its transaction, and a third uid must still open,
// read and write. The journal left behind lies in the sticky folder, where
// only its owner or root may delete it; kept in place, the third user rolls
// it back and empties it.
TEST(PCDCacheUsersTest, AKilledWritersJournalIsRolledBackByAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as three users";
  constexpr uid_t kWriter = 4301;
  constexpr uid_t kReader = 4302;
  struct Row {
    const char* name;
    bool writerMakesTheJournal;  // none is left from before the writer
  };
  const Row rows[] = {{"journal kept from earlier commits", false},
                      {"journal made by the killed writer", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PCDRoot pcd;
    pcd.OpenToEveryUser();
    const std::string journal = pcd.cachePath() + "-journal";
    // Forked before this process opens the database.
    ChildProcess writer([&](ChildProcess& self) {
      if (!self.awaitGo() || !tavi_test::BecomeUser(kWriter)) return 1;
      PCDDatabaseHandle* handle = nullptr;
      if (PCDDatabaseOpenCache(&handle, false) != 0) return 2;
      if (PCDDatabaseSetValue(handle, 0, "h", "killed", "x") != 0) return 3;
      ::raise(SIGKILL);
      return 4;
    });
    ChildProcess reader([&](ChildProcess& self) {
      if (!self.awaitGo() || !tavi_test::BecomeUser(kReader)) return 1;
      PCDDatabaseHandle* handle = nullptr;
      std::string seen = std::to_string(PCDDatabaseOpenCache(&handle, false));
      for (const char* key : {"before", "killed"}) {
        const char* value = nullptr;
        const int read = PCDDatabaseGetValue(handle, 0, "h", key, &value);
        seen += " " + (read == 0 ? std::string(value) : "<" + std::to_string(read) + ">");
      }
      seen += " " + std::to_string(PCDDatabaseSetValue(handle, 0, "h", "reader", "y"));
      seen += " " + std::to_string(PCDDatabaseClose(handle));
      self.report(seen);
      return 0;
    });

    PCDDatabaseHandle* handle = nullptr;
    ASSERT_EQ(PCDDatabaseOpenCache(&handle, false), 0);
    ASSERT_EQ(PCDDatabaseSetValue(handle, 0, "h", "before", "1"), 0);
    ASSERT_EQ(PCDDatabaseClose(handle), 0);
    if (row.writerMakesTheJournal) {
      ASSERT_EQ(::unlink(journal.c_str()), 0);
    }

    writer.go();
    const int status = writer.wait();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    struct stat left {};
    ASSERT_EQ(::stat(journal.c_str(), &left), 0);
    EXPECT_GT(left.st_size, 0) << "the writer's transaction left no journal";
    EXPECT_EQ(left.st_uid, row.writerMakesTheJournal ? kWriter : 0u);

    reader.go();
    EXPECT_EQ(reader.readAllReports(), "0 1 <8> 0 0");
    EXPECT_TRUE(reader.succeeded());
    ASSERT_EQ(::stat(journal.c_str(), &left), 0) << "the journal is never deleted";
    EXPECT_EQ(left.st_size, 0);
    EXPECT_EQ(left.st_mode & 07777, 0666u);
    EXPECT_EQ(QueryOne(pcd.cachePath(),
                       "SELECT group_concat(key) FROM (SELECT key FROM "
                       "domain_data ORDER BY key)"),
              "before,reader");
  }
}

}  // namespace
