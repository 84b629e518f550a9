// PCDDatabase itself: the automatic transaction, schema versions and their
// failures, queries, and a closed object.
#include "config/pcd_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdarg>
#include <memory>
#include <string>

#include "config/support/pcd_fixture.h"

using tavi::config::kPCDCacheSchema;
using tavi::config::PCDDatabase;
using tavi::config::PCDKeptUse;
using tavi::config::PCDOpenRefusal;
using tavi::config::PCDSchema;
using tavi::config::PCDSchemaVersion;

namespace {

using tavi_test::DescriptorsOn;
using tavi_test::PCDRoot;
using tavi_test::QueryOne;
using tavi_test::SchemaNames;

// Opens a PCDDatabase on cache.db in a folder under a PCDRoot and checks the codes it returns
// against the state of the SQLite connection and of the file. Recognised changes start a
// transaction that stays open until Commit, so reads by path see nothing before it. Schema
// versions are applied while the object is constructed, and a failure there shows in Status() and
// a null Connection(). After CloseDatabase the object still answers, with codes of its own for
// each call.
const int kCreate = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

// An opening that fails still returns an object, never a null pointer, so a test has to look at
// Status() or Connection() before it relies on the database.
std::unique_ptr<PCDDatabase> OpenCacheSchema(const std::string& folder,
                                             const PCDSchema* schema = &kPCDCacheSchema) {
  return std::make_unique<PCDDatabase>(folder, "cache.db", schema, true, true, 0, true, kCreate);
}

TEST(PCDDatabaseTest, ChangesOpenOneTransaction) {
  PCDRoot pcd;
  auto database = OpenCacheSchema(pcd.root().at("db"));
  ASSERT_EQ(database->Status(), 0u);
  sqlite3* db = database->Connection();
  struct Row {
    const char* statement;
    bool begins;
  };
  // INSERT, UPDATE and DELETE are six letters each, so the blank is the seventh character. INSERT
  // OR REPLACE passes by its first seven, while a tab, lower case or a leading REPLACE fails the
  // test. Such a change still runs, but SQLite commits it at once by itself.
  const Row rows[] = {
      {"INSERT INTO domain_data VALUES ('1', 's', 'k', 'v')", true},
      {"INSERT OR REPLACE INTO domain_data VALUES ('1', 's', 'k', 'v')", true},
      {"UPDATE domain_data SET value = 'w'", true},
      {"DELETE FROM domain_data", true},
      // The test is the seven upper-case characters with the blank.
      {"insert into domain_data VALUES ('1', 's', 'k2', 'v')", false},
      {"INSERT\tINTO domain_data VALUES ('1', 's', 'k3', 'v')", false},
      {"REPLACE INTO domain_data VALUES ('1', 's', 'k3', 'v')", false},
      {"SELECT * FROM domain_data", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.statement);
    EXPECT_EQ(database->Execute("%s", row.statement), 0);
    // sqlite3_get_autocommit returns 0 while a transaction is open.
    EXPECT_EQ(sqlite3_get_autocommit(db) == 0, row.begins);
    // Commit must also return 0 for the rows that opened nothing, and it gives the next row a
    // connection without a transaction.
    EXPECT_EQ(database->Commit(), 0);
    EXPECT_NE(sqlite3_get_autocommit(db), 0);
  }
}

TEST(PCDDatabaseTest, LaterChangesJoinTheTransaction) {
  PCDRoot pcd;
  auto database = OpenCacheSchema(pcd.root().at("db"));
  const std::string path = pcd.root().at("db/cache.db");
  ASSERT_EQ(database->Execute("INSERT INTO domain_data VALUES ('1', 's', 'a', 'x')"), 0);
  // SQLite refuses a BEGIN inside a transaction, so the second change has to notice the one
  // already open.
  ASSERT_EQ(database->Execute("INSERT INTO domain_data VALUES ('1', 's', 'b', 'y')"), 0);
  EXPECT_EQ(QueryOne(path, "SELECT count(*) FROM domain_data"), "0") << "nothing committed yet";
  EXPECT_EQ(database->Commit(), 0);
  EXPECT_EQ(QueryOne(path, "SELECT count(*) FROM domain_data"), "2");
}

TEST(PCDDatabaseTest, ApplySchemaVersionCodes) {
  PCDRoot pcd;
  auto database = OpenCacheSchema(pcd.root().at("db"));
  struct Row {
    int version;
    int code;
  };
  // The cache schema has a version 1, an empty version 2 and no version 3. So 2 succeeds with
  // nothing to run, 0, 3 and 100 name no version and give 5, and a negative number is a bad
  // argument, 10.
  const Row rows[] = {{-1, 10}, {0, 5}, {2, 0}, {3, 5}, {100, 5}};
  for (const Row& row : rows) {
    SCOPED_TRACE("version " + std::to_string(row.version));
    EXPECT_EQ(database->ApplySchemaVersion(row.version), row.code);
  }
  ASSERT_EQ(database->CloseDatabase(), 0);
  EXPECT_EQ(database->ApplySchemaVersion(2), 1) << "no connection";
}

// A first version that fails must not leave a schema-less database open as a
// success; only a schema that another opener made meanwhile counts.
TEST(PCDDatabaseTest, FailedSchemaVersionsCloseTheDatabase) {
  struct Row {
    const char* name;
    std::vector<const char*> version1;
    std::vector<const char*> version2;
    std::uint32_t status;
    std::string tables;
  };
  // In the first row t1 disappears again, because the failing SELECT undoes the whole version. In
  // the last row version 1 was complete before version 2 failed, so t1 stays in the file although
  // the status is 1.
  const Row rows[] = {
      {"first version fails", {"CREATE TABLE t1 (x)", "SELECT * FROM missing"}, {}, 1, ""},
      // The version commits early, as if another process had made it before
      // this one's statements failed; opening goes on with version 2.
      {"first version made meanwhile",
       {"CREATE TABLE pcd_meta (key TEXT, value TEXT)",
        "INSERT INTO pcd_meta VALUES ('schema_version', 1)",
        "INSERT INTO pcd_meta VALUES ('schema_compatibility_version', 1)", "COMMIT",
        "SELECT * FROM missing"},
       {"CREATE TABLE t2 (x)"},
       0,
       "pcd_meta,t2"},
      {"later version fails", {"CREATE TABLE t1 (x)"}, {"SELECT * FROM missing"}, 1, "t1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<const char*> v1 = row.version1;
    v1.push_back(nullptr);
    std::vector<const char*> v2 = row.version2;
    v2.push_back(nullptr);
    // An inner null ends the statements of one version and the outer null ends the versions, so a
    // v2 holding only null is a version with nothing to do. All these arrays are declared before
    // the database and therefore outlive it.
    const PCDSchemaVersion versions[] = {v1.data(), v2.data(), nullptr};
    const PCDSchema schema{versions};
    PCDRoot pcd;
    auto database = OpenCacheSchema(pcd.root().at("db"), &schema);
    EXPECT_EQ(database->Status(), row.status);
    EXPECT_EQ(database->Connection() != nullptr, row.status == 0);
    std::string tables;
    // The names come from the file by its path, since a failed opening leaves no connection to
    // ask.
    for (const auto& name : SchemaNames(pcd.root().at("db/cache.db"), "table")) {
      tables += (tables.empty() ? "" : ",") + name;
    }
    EXPECT_EQ(tables, row.tables);
  }
}

TEST(PCDDatabaseTest, QueryTextResults) {
  PCDRoot pcd;
  auto database = OpenCacheSchema(pcd.root().at("db"));
  ASSERT_EQ(database->Execute("INSERT INTO domain_data VALUES ('1', 's', 'k', 'v')"), 0);
  ASSERT_EQ(database->Execute("INSERT INTO domain_data VALUES ('1', 's', 'null', NULL)"), 0);
  struct Row {
    const char* query;
    int code;
    const char* text;  // null: *out is null
  };
  // A stored NULL reads as an empty text with code 0, and only 8 tells that the row is absent. In
  // the last query the argument is the smallest 64-bit integer, whose positive counterpart does
  // not fit, so abs prepares well and overflows when the row is computed.
  const Row rows[] = {
      {"SELECT value FROM domain_data WHERE key = 'k'", 0, "v"},
      {"SELECT value FROM domain_data WHERE key = 'null'", 0, ""},
      {"SELECT value FROM domain_data WHERE key = 'absent'", 8, nullptr},
      {"SELECT 42", 0, "42"},
      {"SELECT nothing FROM nowhere", 12, ""},  // a prepare error leaves the empty text
      {"SELECT abs(-9223372036854775807 - 1)", 12, nullptr},  // fails while stepping
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.query);
    // The marker equals no expected text and is not null, so a call that left the pointer alone
    // would fail in either branch.
    const char* text = "sentinel";
    EXPECT_EQ(database->QueryText(&text, "%s", row.query), row.code);
    if (row.text == nullptr) {
      EXPECT_EQ(text, nullptr);
    } else {
      ASSERT_NE(text, nullptr);
      EXPECT_STREQ(text, row.text);
    }
  }
  EXPECT_EQ(database->QueryText(nullptr, "SELECT 1"), 10);
}

int PrepareInto(PCDDatabase& database, SqliteStatement* statement, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int result = database.Prepare(statement, format, arguments);
  va_end(arguments);
  return result;
}

// A statement of Prepare still open when the database closes: SQLite refuses
// the close (14), and the object forgets the connection all the same. Without
// its owner the connection, with its descriptor and locks, would stay open
// for the life of the process; with it, it closes once the statement goes.
TEST(PCDDatabaseTest, CloseWithAStatementLeftClosesWhenItGoes) {
  PCDRoot pcd;
  auto database = OpenCacheSchema(pcd.root().at("db"));
  const std::string path = pcd.root().at("db/cache.db");
  SqliteStatement statement;
  ASSERT_EQ(PrepareInto(*database, &statement, "SELECT value FROM domain_data"), 0);
  ASSERT_NE(statement, nullptr);
  ASSERT_EQ(DescriptorsOn(path), 1);

  EXPECT_EQ(database->CloseDatabase(), 14);
  EXPECT_EQ(database->Status(), 1u);
  EXPECT_EQ(database->Connection(), nullptr);
  EXPECT_EQ(database->CloseDatabase(), 0) << "closed twice";
  EXPECT_EQ(DescriptorsOn(path), 1) << "closed under its open statement";
  statement.reset();
  EXPECT_EQ(DescriptorsOn(path), 0) << "the refused connection stayed open";

  ASSERT_EQ(database->Open(kCreate), 0) << "a new connection after the refused close";
  EXPECT_EQ(database->Execute("INSERT INTO domain_data VALUES ('1', 's', 'k', 'v')"), 0);
  EXPECT_EQ(database->Commit(), 0);
  EXPECT_EQ(QueryOne(path, "SELECT value FROM domain_data"), "v");
}

TEST(PCDDatabaseTest, ClosedDatabaseAnswers) {
  PCDRoot pcd;
  auto database = OpenCacheSchema(pcd.root().at("db"));
  ASSERT_EQ(database->CloseDatabase(), 0);
  EXPECT_EQ(database->Status(), 1u);
  const char* text = "sentinel";
  // A query on a closed object gives 8, the same code as an absent row, while a change gives 1.
  EXPECT_EQ(database->QueryText(&text, "SELECT value FROM domain_data"), 8);
  EXPECT_EQ(database->Execute("INSERT INTO domain_data VALUES ('1', 's', 'k', 'v')"), 1);
  EXPECT_EQ(database->Commit(), 0);
  EXPECT_EQ(database->CloseDatabase(), 0);
}

// Statements kept on the connection: a change opens the transaction as a
// printf-style one does, each use starts reset and without the last use's
// bindings, and the kept statements never keep the connection from closing
// or from opening again; a closed database answers as Prepare does.
TEST(PCDDatabaseTest, KeptStatements) {
  static const char kInsert[] = "INSERT INTO domain_data VALUES ('1', 's', ?1, 'v')";
  static const char kEcho[] = "SELECT ?1";
  static const char kBroken[] = "SELECT nothing FROM nowhere";
  PCDRoot pcd;
  auto database = OpenCacheSchema(pcd.root().at("db"));
  const std::string path = pcd.root().at("db/cache.db");
  sqlite3* db = database->Connection();

  PCDKeptUse use;
  ASSERT_EQ(database->UseKept(kInsert, &use), 0);
  EXPECT_EQ(sqlite3_get_autocommit(db), 0) << "the change opened no transaction";
  ASSERT_EQ(use.BindText(1, "a"), 0);
  EXPECT_EQ(use.Run(), 0);
  use.End();
  EXPECT_EQ(QueryOne(path, "SELECT count(*) FROM domain_data"), "0") << "nothing committed yet";
  ASSERT_EQ(database->Commit(), 0);
  EXPECT_NE(sqlite3_get_autocommit(db), 0);
  EXPECT_EQ(QueryOne(path, "SELECT group_concat(key) FROM domain_data"), "a");

  const auto echo = [&] {
    PCDKeptUse kept;
    EXPECT_EQ(database->UseKept(kEcho, &kept), 0);
    if (!kept) return std::string("<none>");
    EXPECT_EQ(sqlite3_step(kept.get()), SQLITE_ROW);
    const unsigned char* text = sqlite3_column_text(kept.get(), 0);
    return text != nullptr ? std::string(reinterpret_cast<const char*>(text)) : "NULL";
  };
  {
    PCDKeptUse first;
    ASSERT_EQ(database->UseKept(kEcho, &first), 0);
    ASSERT_EQ(first.BindText(1, "bound"), 0);
    ASSERT_EQ(sqlite3_step(first.get()), SQLITE_ROW);
    // Ended while on its row: the next use starts afresh.
  }
  EXPECT_EQ(echo(), "NULL") << "a binding outlived its use";
  EXPECT_EQ(database->UseKept(kBroken, &use), 12);
  EXPECT_FALSE(use);

  for (int reopen = 0; reopen < 2; ++reopen) {
    SCOPED_TRACE("open " + std::to_string(reopen + 2));
    ASSERT_EQ(database->Open(kCreate), 0);
    ASSERT_EQ(database->UseKept(kInsert, &use), 0);
    ASSERT_EQ(use.BindText(1, reopen == 0 ? "b" : "c"), 0);
    EXPECT_EQ(use.Run(), 0);
    use.End();
    ASSERT_EQ(database->Commit(), 0);
    EXPECT_EQ(echo(), "NULL");
  }
  EXPECT_EQ(QueryOne(path, "SELECT group_concat(key) FROM domain_data"), "a,b,c");
  // SQLite answers busy to the close of a connection with a statement left.
  EXPECT_EQ(database->CloseDatabase(), 0);
  EXPECT_EQ(database->UseKept(kEcho, &use), 8);
  EXPECT_EQ(database->UseKept(kInsert, &use), 1);
  EXPECT_FALSE(use);
}

TEST(PCDDatabaseTest, OpenRefusesWhatIsNotAFileOrAFolder) {
  PCDRoot pcd;
  const std::string base = pcd.root().makeDir("base");
  pcd.root().makeDir("base/folder/cache.db");
  pcd.root().makeDir("elsewhere");
  ::symlink(pcd.root().at("elsewhere").c_str(), pcd.root().at("base/linked").c_str());
  pcd.root().writeFile("base/file", "");
  pcd.root().writeFile("base/garbage/cache.db", std::string(4096, 'x'));
  struct Row {
    const char* folder;
    std::uint32_t status;
    PCDOpenRefusal refusal;
  };
  const Row rows[] = {
      {"folder", 1, PCDOpenRefusal::kNone},  // a folder at the database path
      {"linked", 4, PCDOpenRefusal::kNone},  // the database folder is a link
      {"file", 4, PCDOpenRefusal::kNone},    // a file stands where the folder goes
      // Not a database: told as such, and no schema statement is tried on it.
      {"garbage", 4, PCDOpenRefusal::kNotADatabase},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.folder);
    auto database = OpenCacheSchema(base + "/" + row.folder);
    EXPECT_EQ(database->Status(), row.status);
    EXPECT_EQ(database->Connection(), nullptr);
    EXPECT_EQ(database->Refusal(), row.refusal);
  }
  EXPECT_EQ(tavi_test::ReadFileText(pcd.root().at("base/garbage/cache.db")),
            std::string(4096, 'x'));
  EXPECT_FALSE(tavi_test::Exists(pcd.root().at("elsewhere/cache.db")));
}

}  // namespace
