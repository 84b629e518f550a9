#include "analytics/database_handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "analytics/queue_schema.h"
#include "analytics/queue_testing.h"
#include "analytics/support/queue_fixture.h"
#include "logging/log_target_registry.h"
#include "platform/named_semaphore.h"
#include "platform/testing.h"
#include "support/capture_target.h"

namespace {

using namespace velmo::qel::analytics;
namespace schema = velmo::qel::analytics::schema;
using queue_test::RawDb;
using ::testing::HasSubstr;

// Logged once for each successful GetInstance, not once for each opened file: ReferenceCountRules
// expects two of these lines after two getters that returned the same instance.
constexpr char kCreated[] = "Created DB session for analytics";

// Uses lstat, so a link at the path is reported by its own mode and not by its target's. The mask
// 07777 drops the file type and keeps the permission, setuid, setgid and sticky bits. A path that
// cannot be examined gives 0, which fails a comparison with 0600 or 0700 instead of passing by
// accident.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

class DatabaseHandlerTest : public queue_test::QueueFixture {
 protected:
  // One release is not enough in general: the pointer stays set while other references remain and
  // becomes null only with the last one, which is what ends the loop. The base teardown comes
  // after it, so the handler is gone before the fixture cleans up.
  void TearDown() override {
    // Give back whatever a failed assertion left held.
    while (held != nullptr) DatabaseHandler::ReleaseInstance(&held);
    QueueFixture::TearDown();
  }
  // A reference parked here needs no release at the end of the test, even when an ASSERT returns
  // early. A test that releases it itself gets null back with the last reference, and TearDown
  // then has nothing to do.
  DatabaseHandler* held = nullptr;
};

TEST_F(DatabaseHandlerTest, FirstInstanceCreatesFolderFileAndSchema) {
  held = DatabaseHandler::GetInstance();
  ASSERT_NE(held, nullptr) << describeLog();
  EXPECT_EQ(tavi_test::queueReferenceCount(), 1);
  EXPECT_EQ(held->path(), queueFile());
  // Only the owner may enter the folder or read the file; the modes are compared exactly, so an
  // extra group or other bit fails too.
  EXPECT_EQ(ModeOf(queueFolder()), 0700u);
  EXPECT_EQ(ModeOf(queueFile()), 0600u);

  // A second connection to the same file while held still has it open: it can see only what the
  // handler has committed.
  RawDb raw(queueFile());
  // The name filter keeps SQLite's own entries, such as sqlite_sequence for an AUTOINCREMENT
  // column, out of the count, so 2 means exactly these two tables.
  EXPECT_EQ(raw.number("select count(*) from sqlite_master where name in "
                       "('qel_metadata', 'qel_analytics')"),
            2);
  EXPECT_EQ(raw.rows("SELECT name, value FROM qel_metadata"),
            (std::vector<std::vector<std::string>>{{"SchemaVersion", "1.0"}}));
  EXPECT_EQ(countLines("DEBUG", kCreated), 1) << describeLog();
  EXPECT_EQ(countLines("DEBUG", "Creating DB ref with path as " + queueFile()), 1);
  EXPECT_EQ(countLines("INFO", "createUpdateDb Completed"), 1);
  EXPECT_EQ(countLines("INFO", "createDatabaseSchema Completed"), 1);
}

TEST_F(DatabaseHandlerTest, WithoutVelmoNothingIsCreatedAndNoCountIsKept) {
  // The host's installer makes "Velmo"; the queue makes only "Velmo/TAVI".
  tavi_test::RemoveTree(velmoFolder());
  EXPECT_EQ(DatabaseHandler::GetInstance(), nullptr);
  EXPECT_EQ(tavi_test::queueReferenceCount(), 0);
  EXPECT_EQ(::access(velmoFolder().c_str(), F_OK), -1);
  EXPECT_EQ(countLines("ERROR", "Unable to create directory " + queueFolder()), 1)
      << describeLog();
  EXPECT_EQ(countLines("ERROR",
                       "Unable to create analytics session due to failure while creating DB "
                       "session, Error: 3"),
            1);
  // The names stay: unlinking them would end the exclusion for processes
  // that still hold them.
  EXPECT_TRUE(queue_test::SemaphoreExists(
      queue_test::QueueSemaphoreName("/AnalyticsInstanceSemaphore")));
  EXPECT_TRUE(
      queue_test::SemaphoreExists(queue_test::QueueSemaphoreName("/AnalyticsQueueSemaphore")));

  // Once the installer has made it, the next getter succeeds.
  root.makeDir(velmoFolder().substr(root.path().size() + 1));
  held = DatabaseHandler::GetInstance();
  EXPECT_NE(held, nullptr);
}

TEST_F(DatabaseHandlerTest, WithoutTheUsersFolderThePathFails) {
  // The console user's Application Support cannot be made: a file is in
  // its way. (The logs folder exists, so the lines can be read.)
  root.setConsoleUser("ghost", 4242);
  // Only Library and Logs are made for this user, so the plain file written next is the first
  // thing to occupy the Application Support name.
  root.makeDir("Users/ghost/Library/Logs");
  root.writeFile("Users/ghost/Library/Application Support", "not a folder");
  EXPECT_EQ(DatabaseHandler::GetInstance(), nullptr);
  EXPECT_EQ(countLines("ERROR", "Unable to get user's roaming folder"), 1) << describeLog();
  EXPECT_EQ(countLines("ERROR",
                       "Unable to create analytics session due to failure of db path, Error: 13"),
            1);
  EXPECT_EQ(tavi_test::queueReferenceCount(), 0);
}

// Follows the count through 2, 1, 0 and back to 1. Two getters share one instance, the connection
// lives until the second release, and only that release nulls the caller's pointer.
TEST_F(DatabaseHandlerTest, ReferenceCountRules) {
  DatabaseHandler* first = DatabaseHandler::GetInstance();
  ASSERT_NE(first, nullptr);
  DatabaseHandler* second = DatabaseHandler::GetInstance();
  EXPECT_EQ(second, first);
  EXPECT_EQ(tavi_test::queueReferenceCount(), 2);
  EXPECT_EQ(countLines("DEBUG", kCreated), 2);

  // Null addresses and null pointers change nothing.
  DatabaseHandler::ReleaseInstance(nullptr);
  DatabaseHandler* none = nullptr;
  DatabaseHandler::ReleaseInstance(&none);
  EXPECT_EQ(tavi_test::queueReferenceCount(), 2);

  DatabaseHandler::ReleaseInstance(&second);
  EXPECT_EQ(second, first);  // not the last reference: left set
  EXPECT_EQ(tavi_test::queueReferenceCount(), 1);
  // The closing line is written at ERROR level although nothing failed. It belongs to the last
  // release: none after the first one, one after the second.
  EXPECT_EQ(countLines("ERROR", "Closing Database handler session"), 0);
  EXPECT_NE(first->connection(), nullptr);

  // A release can null only the pointer whose address it is given, so this copy still holds the
  // old address afterwards.
  DatabaseHandler* stale = first;
  DatabaseHandler::ReleaseInstance(&first);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(tavi_test::queueReferenceCount(), 0);
  EXPECT_EQ(countLines("ERROR", "Closing Database handler session"), 1);
  // A pointer to the destroyed instance names nothing: a second release of
  // it is ignored instead of destroying it again.
  DatabaseHandler::ReleaseInstance(&stale);
  EXPECT_EQ(tavi_test::queueReferenceCount(), 0);

  // A later getter starts over with the same file.
  held = DatabaseHandler::GetInstance();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(tavi_test::queueReferenceCount(), 1);
}

// Each row prepares a file with some of the tables, opens and closes the handler once, then counts
// tables and version rows. The tables made here have other columns than the handler's own, as only
// their names matter to the check.
TEST_F(DatabaseHandlerTest, OnlyMissingTablesAreCreated) {
  struct Row {
    const char* what;
    const char* arrange;  // raw SQL run on a fresh file first
    // Rows expected in qel_metadata afterwards. The version row comes with the creation of that
    // table, so it is 0 wherever the row's own SQL had already made the table, and 1 otherwise.
    int versionRows;
    bool transaction;  // "createDatabaseSchema Completed" logged
  } rows[] = {
      {"both tables", "CREATE TABLE qel_metadata (name, value); CREATE TABLE qel_analytics (x)", 0,
       false},
      {"metadata only: no version row is added", "CREATE TABLE qel_metadata (name, value)", 0,
       true},
      {"queue table only: the metadata table and its row",
       "CREATE TABLE qel_analytics (`index` INTEGER PRIMARY KEY AUTOINCREMENT, x)", 1, true},
      {"an empty file", "", 1, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // makeDir takes a path relative to the root, so the prefix and its slash are cut off: with a
    // root of "/tmp/r", 6 characters long, substr(7) drops "/tmp/r/".
    root.makeDir(queueFolder().substr(root.path().size() + 1));
    {
      // The inner block closes this connection before the handler opens the file, so the two
      // cannot block each other.
      RawDb raw(queueFile());
      ASSERT_EQ(raw.exec(row.arrange), SQLITE_OK);
    }
    // The log keeps growing from row to row, so the check after the release uses the difference
    // from this count.
    const int before = countLines("INFO", "createDatabaseSchema Completed");
    held = DatabaseHandler::GetInstance();
    ASSERT_NE(held, nullptr) << describeLog();
    DatabaseHandler::ReleaseInstance(&held);
    RawDb raw(queueFile());
    EXPECT_EQ(raw.number("select count(*) from sqlite_master where name in "
                         "('qel_metadata', 'qel_analytics')"),
              2);
    EXPECT_EQ(raw.number("SELECT count(*) FROM qel_metadata"), row.versionRows);
    EXPECT_EQ(countLines("INFO", "createDatabaseSchema Completed") - before,
              row.transaction ? 1 : 0);
    // Removes the file so that the next row starts from nothing. It comes after the release, when
    // the handler no longer has the file open.
    tavi_test::RemoveTree(queueFolder());
  }
}

TEST_F(DatabaseHandlerTest, OpeningAddsTheQueueIndexes) {
  // A file made before the indexes gets them, its rows kept; a queue table
  // without their columns opens without them.
  const std::string madeBefore =
      std::string(schema::kCreateMetadataTable) +
      "INSERT INTO qel_metadata VALUES ('SchemaVersion', '1.0');" + schema::kCreateDataTable +
      "INSERT INTO qel_analytics (analytics_type, data, failure_count) "
      "VALUES ('Ingest', 'a', 0), ('Ingest', 'b', 51), ('Other', 'c', 3)";
  struct Row {
    const char* what;
    std::string arrange;  // raw SQL run on a fresh file first
    std::vector<std::vector<std::string>> indexes;
    int warnings;
  } rows[] = {
      {"a new file", "", {{"qel_analytics_lease"}, {"qel_analytics_purge"}}, 0},
      {"a file made before the indexes", madeBefore,
       {{"qel_analytics_lease"}, {"qel_analytics_purge"}}, 0},
      {"a queue table without the columns",
       "CREATE TABLE qel_metadata (name, value); CREATE TABLE qel_analytics (x)", {}, 2},
  };
  constexpr char kWarning[] = "Unable to create a queue index, Error 1";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    root.makeDir(queueFolder().substr(root.path().size() + 1));
    {
      RawDb raw(queueFile());
      ASSERT_EQ(raw.exec(row.arrange), SQLITE_OK);
    }
    const int before = countLines("WARN", kWarning);
    for (int open = 0; open < 2; ++open) {  // the second open finds them made
      held = DatabaseHandler::GetInstance();
      ASSERT_NE(held, nullptr) << describeLog();
      DatabaseHandler::ReleaseInstance(&held);
    }
    EXPECT_EQ(countLines("WARN", kWarning) - before, 2 * row.warnings) << describeLog();
    RawDb raw(queueFile());
    EXPECT_EQ(raw.rows("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = "
                       "'qel_analytics' ORDER BY name"),
              row.indexes);
    if (!row.arrange.empty() && !row.indexes.empty()) {
      EXPECT_EQ(raw.rows("SELECT data FROM qel_analytics ORDER BY `index`"),
                (std::vector<std::vector<std::string>>{{"a"}, {"b"}, {"c"}}));
      EXPECT_EQ(raw.number("SELECT count(*) FROM qel_metadata"), 1);
    }
    tavi_test::RemoveTree(queueFolder());
  }
}

// The first release drops the count to 0 and closes the file, so the second getter really opens it
// again and finds both tables present.
TEST_F(DatabaseHandlerTest, ReopeningAddsNoSecondVersionRow) {
  held = DatabaseHandler::GetInstance();
  ASSERT_NE(held, nullptr);
  DatabaseHandler::ReleaseInstance(&held);
  held = DatabaseHandler::GetInstance();
  ASSERT_NE(held, nullptr);
  RawDb raw(queueFile());
  EXPECT_EQ(raw.number("SELECT count(*) FROM qel_metadata"), 1);
}

// Replacing takes two calls: the getter that meets the junk removes it and returns null, and the
// next one builds a new file. The journal has to go along with it, as SQLite looks for a rollback
// journal by the database's name and could take a leftover for the new file's own.
TEST_F(DatabaseHandlerTest, JunkFileIsReplaced) {
  root.writeFile(queueFile().substr(root.path().size() + 1),
                 std::string(4096, 'j'));  // not a database
  root.writeFile((queueFile() + "-journal").substr(root.path().size() + 1), "stale");
  EXPECT_EQ(DatabaseHandler::GetInstance(), nullptr);
  EXPECT_EQ(::access(queueFile().c_str(), F_OK), -1);
  EXPECT_EQ(::access((queueFile() + "-journal").c_str(), F_OK), -1);
  EXPECT_EQ(countLines("ERROR", "Error while updating schema 9"), 1) << describeLog();
  EXPECT_EQ(countLines("WARN",
                       "Failed in looking for SQL_NUM_TABLE_QUERY_ANALYTICS_METADATA table, will "
                       "create 1 now"),
            1);
  EXPECT_EQ(tavi_test::queueReferenceCount(), 0);

  held = DatabaseHandler::GetInstance();
  ASSERT_NE(held, nullptr);
  RawDb raw(queueFile());
  EXPECT_EQ(raw.number("SELECT count(*) FROM qel_metadata"), 1);
}

TEST_F(DatabaseHandlerTest, BusyFileIsKeptWithItsRows) {
  // Another process writes to the queue for longer than every retry lasts.
  // Deleting the file would lose the rows it has queued.
  held = DatabaseHandler::GetInstance();
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(held->queueEvent("{\"kept\":1}", "Ingest", "host"), 0);
  DatabaseHandler::ReleaseInstance(&held);

  RawDb other(queueFile());
  // EXCLUSIVE takes the lock at once instead of at the first write. SQLite also arbitrates between
  // connections of one process, so this one can play the other process.
  ASSERT_EQ(other.exec("BEGIN EXCLUSIVE"), SQLITE_OK);
  EXPECT_EQ(DatabaseHandler::GetInstance(), nullptr);
  // The code decides the file's fate: 8 here, for a locked file that stays, against 9 in
  // JunkFileIsReplaced, for one that is deleted.
  EXPECT_EQ(countLines("ERROR", "Error while updating schema 8"), 1) << describeLog();
  ASSERT_EQ(other.exec("COMMIT"), SQLITE_OK);
  EXPECT_EQ(other.scalar("SELECT data FROM qel_analytics"), "{\"kept\":1}");
  EXPECT_EQ(other.number("SELECT count(*) FROM qel_metadata"), 1);
}

TEST_F(DatabaseHandlerTest, LinksAtTheFileOrItsFolderAreRefused) {
  // A user who can place links in the home would otherwise make a root
  // process write, or replace, a file of the user's choosing.
  struct Row {
    const char* what;
    bool linkFolder;
  } rows[] = {{"link at the file", false}, {"link at Velmo/TAVI", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string elsewhere = root.makeDir("elsewhere");
    // The target bears the queue file's own name, so a link at the folder would lead the handler
    // to it just as the link at the file does.
    const std::string victim = elsewhere + "/qelanalytics.db";
    { RawDb create(victim); create.exec("CREATE TABLE precious (v); INSERT INTO precious VALUES (1)"); }
    if (row.linkFolder) {
      ASSERT_EQ(::symlink(elsewhere.c_str(), queueFolder().c_str()), 0);
    } else {
      root.makeDir(queueFolder().substr(root.path().size() + 1));
      ASSERT_EQ(::symlink(victim.c_str(), queueFile().c_str()), 0);
    }
    EXPECT_EQ(DatabaseHandler::GetInstance(), nullptr);
    RawDb check(victim);
    // The one entry is the table "precious". Following the link would have added the queue's
    // tables, and replacing the file would have lost this one.
    EXPECT_EQ(check.number("select count(*) from sqlite_master"), 1);
    tavi_test::RemoveTree(queueFolder());
    tavi_test::RemoveTree(elsewhere);
  }
}

// Everything below the home, recursively, as "name" lines.
std::vector<std::string> TreeOf(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (auto entry = std::filesystem::recursive_directory_iterator(folder, error);
       entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
    names.push_back(entry->path().string().substr(folder.size()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A root host works on the queue of a console user of another uid, who may
// place links anywhere in her home. A link at any level, pointing to a
// root-only folder that holds what the queue would look for there, had the
// host make "TAVI" and "qelanalytics.db" (hers) in that folder. Now the
// getter fails with the code of the step that met the link and an error
// line, and nothing is made where the link points.
TEST_F(DatabaseHandlerTest, ARootHostFollowsNoLinkBelowTheConsoleUsersHome) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: a root host and a root-only folder";
  const std::string home = root.setConsoleUser("alice", 54321);
  // Her logs folder may be behind the link: the lines are read in memory.
  tavi_test::CaptureTarget capture("TAVILIB_ANALYTICS_CLIENT");
  tavi::LogTargetRegistry::getInstance()->addTarget(&capture);
  const std::string kPathFailed =
      "Unable to create analytics session due to failure of db path, Error: 13";
  const std::string kOpenFailed =
      "Unable to create analytics session due to failure while creating DB session, Error: 6";
  const std::string tavi = home + "/Library/Application Support/Velmo/TAVI";
  struct Row {
    const char* link;       // below the home
    const char* inTarget;   // what the root-only folder holds
    std::string line;       // the error line of the step that met the link
    std::string getterLine;
  } rows[] = {
      {"Library", "Application Support/Velmo", "Unable to get user's roaming folder", kPathFailed},
      {"Library/Application Support", "Velmo", "Unable to get user's roaming folder", kPathFailed},
      {"Library/Application Support/Velmo", "",
       "Refusing the database folder " + tavi + ": not a plain folder below the user's home",
       kOpenFailed},
      {"Library/Application Support/Velmo/TAVI", "",
       "Refusing the database folder " + tavi + ": not a plain folder below the user's home",
       kOpenFailed},
      {"Library/Application Support/Velmo/TAVI/qelanalytics.db", "",
       "Refusing the database file " + tavi + "/qelanalytics.db: not a plain file", kOpenFailed},
  };
  int number = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.link);
    tavi_test::RemoveTree(home + "/Library");
    const std::string target = root.makeDir("root-only" + std::to_string(++number));
    if (*row.inTarget != '\0') root.makeDir("root-only" + std::to_string(number) + "/" + row.inTarget);
    ASSERT_EQ(::chmod(target.c_str(), 0700), 0);
    const std::string at = home + "/" + row.link;
    root.makeDir(at.substr(root.path().size() + 1, at.rfind('/') - root.path().size() - 1));
    const std::string pointsTo = std::string(row.link).find(".db") != std::string::npos
                                     ? target + "/qelanalytics.db"
                                     : target;
    ASSERT_EQ(::symlink(pointsTo.c_str(), at.c_str()), 0);
    const std::vector<std::string> before = TreeOf(target);
    capture.clear();

    EXPECT_EQ(DatabaseHandler::GetInstance(), nullptr);
    EXPECT_EQ(tavi_test::queueReferenceCount(), 0);
    const std::vector<std::string> lines = capture.messages();
    EXPECT_THAT(lines, ::testing::Contains(row.line));
    EXPECT_THAT(lines, ::testing::Contains(row.getterLine));
    EXPECT_EQ(TreeOf(target), before);
    struct stat status {};
    ASSERT_EQ(::lstat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u);
  }
  tavi::LogTargetRegistry::getInstance()->removeTarget(&capture);
}

TEST_F(DatabaseHandlerTest, HomeReachedThroughALinkWorks) {
  const std::string real = root.makeDir("volumes/alice");
  ASSERT_EQ(::symlink(real.c_str(), root.at("Users/alice").c_str()), 0);
  ::setenv("KVX_PLATFORM_CONSOLE_USER", ("alice:" + std::to_string(::geteuid())).c_str(), 1);
  root.makeDir("volumes/alice/Library/Application Support/Velmo");
  held = DatabaseHandler::GetInstance();
  ASSERT_NE(held, nullptr) << describeLog();
  // Links above Velmo are followed, unlike those at Velmo/TAVI or the file. The handler reports
  // the resolved path, under volumes/alice and not Users/alice.
  EXPECT_EQ(held->path(), real + "/Library/Application Support/Velmo/TAVI/qelanalytics.db");
  EXPECT_EQ(ModeOf(held->path()), 0600u);
}

TEST_F(DatabaseHandlerTest, RootGivesWhatItCreatesToTheConsoleUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const uid_t alice = 54321;
  root.setConsoleUser("alice", alice);
  root.makeDir("Users/alice/Library/Application Support/Velmo");
  held = DatabaseHandler::GetInstance();
  ASSERT_NE(held, nullptr) << describeLog();
  struct Row {
    std::string path;
  } rows[] = {{queueFolder()},
              {queueFile()},
              {"/dev/shm/sem." +
               platform::namedSemaphoreSystemName("/AnalyticsQueueSemaphore.54321")->substr(1)},
              {"/dev/shm/sem." +
               platform::namedSemaphoreSystemName("/AnalyticsInstanceSemaphore.54321")
                   ->substr(1)}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    struct stat info {};
    ASSERT_EQ(::lstat(row.path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, alice);
  }
  // SQLite gives its journal the database file's owner.
  ASSERT_EQ(held->queueEvent("{}", "Ingest", "host"), 0);
}

// Both functions have the shape of sqlite3_exec callbacks, where a result other than 0 aborts the
// query. They are therefore expected to return 0 even for a row or target they ignore.
TEST_F(DatabaseHandlerTest, RowCallbacks) {
  std::string text = "before";
  char* values[] = {const_cast<char*>("3"), nullptr};
  char* names[] = {const_cast<char*>("a"), const_cast<char*>("b")};
  // Each column overwrites the one before, so "3" is lost and the null in the second column
  // decides the result.
  EXPECT_EQ(DatabaseHandler::stringValueCallback(&text, 2, values, names), 0);
  EXPECT_EQ(text, "");  // the last column, null as empty
  EXPECT_EQ(DatabaseHandler::stringValueCallback(nullptr, 2, values, names), 0);
  text = "kept";
  EXPECT_EQ(DatabaseHandler::stringValueCallback(&text, 0, values, names), 0);
  EXPECT_EQ(text, "kept");

  std::vector<AnalyticsEventRecord> records;
  // Column "other" has no matching record field and must leave no trace, while the null client has
  // to become an empty string.
  char* rowValues[] = {const_cast<char*>("7"), const_cast<char*>("{}"), nullptr,
                       const_cast<char*>(" 2026-12-19T14:35:24.000Z"), const_cast<char*>("9"),
                       const_cast<char*>("x")};
  char* rowNames[] = {const_cast<char*>("index"), const_cast<char*>("data"),
                      const_cast<char*>("client"), const_cast<char*>("datetime"),
                      const_cast<char*>("failure_count"), const_cast<char*>("other")};
  EXPECT_EQ(DatabaseHandler::eventRecordCallback(&records, 6, rowValues, rowNames), 0);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].index, 7);
  EXPECT_EQ(records[0].data, "{}");
  EXPECT_EQ(records[0].client, "");
  // The text is read as a number: the leading space is skipped and reading stops at the first "-",
  // so only 2026 is left.
  EXPECT_EQ(records[0].datetime, 2026);
  EXPECT_EQ(records[0].failure_count, 9);
  // The row has no column for this field or the next, so both keep their defaults.
  EXPECT_EQ(records[0].seentime, 0);
  EXPECT_EQ(records[0].analytics_type, "");

  // A row without its first column's value is skipped.
  char* nullFirst[] = {nullptr, const_cast<char*>("{}")};
  EXPECT_EQ(DatabaseHandler::eventRecordCallback(&records, 2, nullFirst, rowNames), 0);
  // Without column names the values cannot be assigned to fields, so the row is dropped although
  // its index is present.
  EXPECT_EQ(DatabaseHandler::eventRecordCallback(&records, 2, rowValues, nullptr), 0);
  EXPECT_EQ(records.size(), 1u);
}

// A statement still open on the connection makes sqlite3_close fail: the
// last release says so and leaves the connection to sqlite3_close_v2, which
// frees it once the statement is finalized (the sanitizer build sees any
// leak); a later getter opens the file again.
TEST_F(DatabaseHandlerTest, TheLastReleaseOfABusyConnectionSaysSoAndLetsSqliteFreeIt) {
  held = DatabaseHandler::GetInstance();
  ASSERT_NE(held, nullptr);
  sqlite3_stmt* open = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(held->connection(), "SELECT count(*) FROM qel_analytics", -1,
                               &open, nullptr),
            SQLITE_OK);
  DatabaseHandler::ReleaseInstance(&held);
  EXPECT_EQ(held, nullptr);
  EXPECT_EQ(countLines("ERROR", "Failed to close sql instance while closing"), 1)
      << describeLog();
  // The connection lives on for its statement alone, and goes with it.
  EXPECT_EQ(sqlite3_finalize(open), SQLITE_OK);

  held = DatabaseHandler::GetInstance();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(tavi_test::queueReferenceCount(), 1);
  DatabaseHandler::ReleaseInstance(&held);
  EXPECT_EQ(countLines("ERROR", "Failed to close sql instance while closing"), 1);
}

TEST_F(DatabaseHandlerTest, CreateDbRefEdgeCases) {
  held = DatabaseHandler::GetInstance();
  ASSERT_NE(held, nullptr);
  // With a connection open the path argument is ignored: the call reports success and opens
  // nothing.
  EXPECT_EQ(held->createDbRef("/elsewhere.db"), 0);  // already open
  EXPECT_EQ(countLines("TRACE", "No need for createDbRef as ref already exists"), 1);
  std::string path;
  EXPECT_EQ(held->getDbPath(path), 0);
  EXPECT_EQ(path, queueFile());
}

}  // namespace
