// The master and cache schemas as the layer writes them: columns, recorded
// references, the version rows, and what every trigger does.
#include "config/pcd_schema.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "config/pcd_database.h"
#include "config/support/pcd_fixture.h"

using tavi::config::kPCDCacheSchema;
using tavi::config::kPCDMasterSchema;
using tavi::config::PCDDatabase;

namespace {

using tavi_test::PCDRoot;
using tavi_test::QueryColumn;
using tavi_test::QueryOne;
using tavi_test::SchemaNames;

// SQLite makes a missing file only when SQLITE_OPEN_CREATE is given, and each database here starts
// out missing.
const int kCreate = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

// A master database made by the layer in a folder of its own.
class MasterSchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = pcd.root().at("master");
    database = std::make_unique<PCDDatabase>(folder, "pcd.db", &kPCDMasterSchema, false, true, 0,
                                             true, kCreate);
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
    // database whose schema was not written.
    ASSERT_EQ(database->Status(), 0u);
    path = folder + "/pcd.db";
  }

  // The statement travels as the argument of "%s", so a percent sign inside the SQL is not taken
  // for a conversion. The return value is the layer's code, not SQLite's: 0 for success, 6 for a
  // change that a trigger refuses.
  int Run(const std::string& sql) { return database->Execute("%s", sql.c_str()); }
  // SQLite keeps this text only until the next call on the connection, so read it straight after
  // the failing statement, before any Query. The returned string is a copy.
  std::string Message() const { return sqlite3_errmsg(database->Connection()); }
  // Runs on the fixture's own connection and therefore sees changes not yet committed. A failure
  // comes back as its code in angle brackets, for example "<8>", so that it shows up in a
  // comparison instead of passing for an empty value.
  std::string Query(const std::string& sql) {
    const char* text = nullptr;
    const int result = database->QueryText(&text, "%s", sql.c_str());
    return result == 0 ? std::string(text) : "<" + std::to_string(result) + ">";
  }

  // Members are destroyed in reverse order, so the database goes first, while the root that holds
  // its folder still exists. Keep this one declared ahead of the database.
  PCDRoot pcd;
  std::string folder;
  std::string path;
  std::unique_ptr<PCDDatabase> database;
};

struct Column {
  std::string name;
  std::string type;
  int notNull;
  std::string defaultValue;  // "NULL" for none
  int primaryKeyIndex;       // 0 when not in the key
};

std::vector<Column> TableInfo(sqlite3* db, const std::string& table) {
  std::vector<Column> columns;
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, ("PRAGMA table_info(" + table + ")").c_str(), -1, &statement, nullptr);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    // The pointer from SQLite is valid only until the next step or finalize, hence the copy. SQL
    // NULL becomes the word "NULL", which is also what a column declared with DEFAULT NULL would
    // show.
    auto text = [&](int i) {
      const unsigned char* value = sqlite3_column_text(statement, i);
      return std::string(value != nullptr ? reinterpret_cast<const char*>(value) : "NULL");
    };
    columns.push_back({text(1), text(2), sqlite3_column_int(statement, 3), text(4),
                       sqlite3_column_int(statement, 5)});
  }
  sqlite3_finalize(statement);
  return columns;
}

TEST_F(MasterSchemaTest, TablesHaveTheStoredColumns) {
  struct Table {
    std::string name;
    std::vector<Column> columns;
  };
  // Types are compared as the text of the declaration, and columns in their declared order. INT
  // and INTEGER are thus different here: tsInstalled is INT in zelk_collection but INTEGER in
  // zelk_collection_payload, and swapping them fails the test.
  const Table tables[] = {
      {"pcd_meta", {{"key", "TEXT", 1, "NULL", 1}, {"value", "TEXT", 1, "NULL", 0}}},
      {"zelk_payload",
       {{"payloadID", "TEXT", 1, "NULL", 1},
        {"productFamily", "TEXT", 1, "NULL", 0},
        {"productName", "TEXT", 1, "NULL", 0},
        {"version", "TEXT", 1, "NULL", 0}}},
      {"zelk_collection",
       {{"collectionID", "TEXT", 1, "NULL", 1},
        {"collectionPayloadID", "TEXT", 1, "NULL", 0},
        {"tsInstalled", "INT", 0, "NULL", 0},
        {"tsModified", "INT", 0, "NULL", 0}}},
      {"zelk_collection_payload",
       {{"collectionID", "TEXT", 1, "NULL", 1},
        {"payloadID", "TEXT", 1, "NULL", 2},
        {"installState", "INT", 1, "0", 0},
        {"tsInstalled", "INTEGER", 0, "NULL", 0}}},
      {"zelk_payload_constraint",
       {{"payloadID", "TEXT", 1, "NULL", 1},
        {"payloadIDb", "TEXT", 1, "NULL", 2},
        {"constraintType", "INTEGER", 1, "NULL", 3}}},
      {"collection_data",
       {{"collectionID", "TEXT", 1, "NULL", 1},
        {"domain", "TEXT", 1, "NULL", 2},
        {"key", "TEXT", 1, "NULL", 3},
        {"value", "TEXT", 0, "NULL", 0}}},
      {"payload_data",
       {{"payloadID", "TEXT", 1, "NULL", 1},
        {"domain", "TEXT", 1, "NULL", 2},
        {"key", "TEXT", 1, "NULL", 3},
        {"value", "TEXT", 0, "NULL", 0}}},
      {"domain_data",
       {{"domain", "TEXT", 1, "NULL", 1},
        {"subDomain", "TEXT", 1, "NULL", 2},
        {"key", "TEXT", 1, "NULL", 3},
        {"value", "TEXT", 0, "NULL", 0}}},
  };
  std::vector<std::string> names;
  for (const Table& table : tables) {
    SCOPED_TRACE(table.name);
    names.push_back(table.name);
    const auto columns = TableInfo(database->Connection(), table.name);
    // The sizes must match before the loop below, which uses one index for both vectors. This also
    // catches a missing table, for which TableInfo returns nothing.
    ASSERT_EQ(columns.size(), table.columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
      SCOPED_TRACE(table.columns[i].name);
      EXPECT_EQ(columns[i].name, table.columns[i].name);
      EXPECT_EQ(columns[i].type, table.columns[i].type);
      EXPECT_EQ(columns[i].notNull, table.columns[i].notNull);
      EXPECT_EQ(columns[i].defaultValue, table.columns[i].defaultValue);
      EXPECT_EQ(columns[i].primaryKeyIndex, table.columns[i].primaryKeyIndex);
    }
  }
  // The names are compared as one ordered list, so they are sorted first. Comparing the whole list
  // also reports a table in the file that the array above does not name.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(SchemaNames(path, "table"), names);
}

TEST_F(MasterSchemaTest, ReferencesAreRecordedButNotEnforced) {
  struct Reference {
    std::string table;
    std::string from;
    std::string to;
    std::string toColumn;
    std::string onDelete;
  };
  const Reference references[] = {
      {"zelk_collection", "collectionPayloadID", "zelk_payload", "payloadID", "RESTRICT"},
      {"zelk_collection_payload", "collectionID", "zelk_collection", "collectionID", "CASCADE"},
      {"zelk_collection_payload", "payloadID", "zelk_payload", "payloadID", "RESTRICT"},
      {"zelk_payload_constraint", "payloadID", "zelk_payload", "payloadID", "CASCADE"},
      {"collection_data", "collectionID", "zelk_collection", "collectionID", "NO ACTION"},
      {"payload_data", "payloadID", "zelk_payload", "payloadID", "NO ACTION"},
  };
  for (const Reference& reference : references) {
    SCOPED_TRACE(reference.table + "." + reference.from);
    const std::string where = " FROM pragma_foreign_key_list('" + reference.table +
                              "') WHERE \"from\" = '" + reference.from + "'";
    EXPECT_EQ(Query("SELECT \"table\"" + where), reference.to);
    EXPECT_EQ(Query("SELECT \"to\"" + where), reference.toColumn);
    EXPECT_EQ(Query("SELECT on_delete" + where), reference.onDelete);
  }
  EXPECT_EQ(Query("SELECT count(*) FROM pragma_foreign_key_list('pcd_meta')"), "0");
  EXPECT_EQ(Query("SELECT count(*) FROM pragma_foreign_key_list('zelk_payload')"), "0");
  EXPECT_EQ(Query("SELECT count(*) FROM pragma_foreign_key_list('domain_data')"), "0");
  // This setting belongs to the connection, not to the file, so the check speaks for connections
  // opened by the layer. Turning it on would make the RESTRICT and CASCADE clauses take effect
  // beside the triggers.
  EXPECT_EQ(Query("PRAGMA foreign_keys"), "0");

  // RESTRICT is not carried out: a payload that a collection names goes.
  ASSERT_EQ(Run("INSERT INTO zelk_payload VALUES ('P1', 'f', 'n', '1')"), 0);
  ASSERT_EQ(Run("INSERT INTO zelk_collection VALUES ('C1', 'P1', 0, 0)"), 0);
  // With enforcement on, this statement would fail, because C1 names P1 in collectionPayloadID. No
  // membership row links the two, so no trigger objects either.
  EXPECT_EQ(Run("DELETE FROM zelk_payload WHERE payloadID = 'P1'"), 0);
  EXPECT_EQ(Query("SELECT count(*) FROM zelk_payload"), "0");
  // C1 survives with a collectionPayloadID that no longer matches a payload. Code that reads this
  // column can't assume that the payload exists.
  EXPECT_EQ(Query("SELECT count(*) FROM zelk_collection"), "1");
}

TEST_F(MasterSchemaTest, VersionRowsAreTextOne) {
  // Value and storage type are joined so that one comparison covers both: the text '1' gives
  // "1text", whereas a stored integer would give "1integer".
  EXPECT_EQ(Query("SELECT value || typeof(value) FROM pcd_meta WHERE key = 'schema_version'"),
            "1text");
  EXPECT_EQ(Query("SELECT value || typeof(value) FROM pcd_meta "
                  "WHERE key = 'schema_compatibility_version'"),
            "1text");
  EXPECT_EQ(Query("SELECT count(*) FROM pcd_meta"), "2");
}

// Each row runs one statement against a fresh P1 and C1, then compares the code, the message and
// the resulting data. As foreign keys are off, a refusal can only come from a trigger, and the
// trigger's name at the start of the message tells which one it was.
TEST_F(MasterSchemaTest, EveryTriggerChecksItsRule) {
  const std::vector<std::string> triggers = {
      "ctd_zelk_collection",
      "ctd_zelk_collection_payload",
      "ctd_zelk_payload",
      "cti_collection_data",
      "cti_payload_data",
      "cti_zelk_collection_payload",
      "cti_zelk_payload_constraint",
      "ctu_collection_data",
      "ctu_payload_data",
      "ctu_zelk_collection_payload",
      "ctu_zelk_payload_constraint",
  };
  EXPECT_EQ(SchemaNames(path, "trigger"), triggers);

  struct Row {
    std::string name;
    std::vector<std::string> setup;  // after payload P1 and collection C1
    std::string statement;
    std::string message;  // empty: the statement succeeds
    std::string check;    // a query on the outcome
    std::string expected;
  };
  // The two statements differ only in the third value, installState: 0 lets the membership be
  // deleted, 1 makes ctd_zelk_collection_payload refuse.
  const std::string uninstalled = "INSERT INTO zelk_collection_payload VALUES ('C1', 'P1', 0, 0)";
  const std::string installed = "INSERT INTO zelk_collection_payload VALUES ('C1', 'P1', 1, 0)";
  // C9 and P9 are never inserted, so they stand for unknown ids. The constraint ('P1', 'P2', 1) is
  // accepted although P2 does not exist: payloadID is checked, payloadIDb is not. Deleting a
  // payload or collection with an installed membership fails with the membership trigger's
  // message, which shows that the delete reaches the membership rows through another trigger.
  const Row rows[] = {
      {"collection data for a known collection",
       {},
       "INSERT INTO collection_data VALUES ('C1', 'd', 'k', 'v')",
       "",
       "SELECT count(*) FROM collection_data",
       "1"},
      {"collection data for an unknown collection",
       {},
       "INSERT INTO collection_data VALUES ('C9', 'd', 'k', 'v')",
       "cti_collection_data: collectionID is invalid.",
       "SELECT count(*) FROM collection_data",
       "0"},
      {"collection data moved to an unknown collection",
       {"INSERT INTO collection_data VALUES ('C1', 'd', 'k', 'v')"},
       "UPDATE collection_data SET collectionID = 'C9'",
       "ctu_collection_data: collectionID is invalid.",
       "SELECT collectionID FROM collection_data",
       "C1"},
      {"payload data for a known payload",
       {},
       "INSERT INTO payload_data VALUES ('P1', 'd', 'k', 'v')",
       "",
       "SELECT count(*) FROM payload_data",
       "1"},
      {"payload data for an unknown payload",
       {},
       "INSERT INTO payload_data VALUES ('P9', 'd', 'k', 'v')",
       "cti_payload_data: payloadID is invalid.",
       "SELECT count(*) FROM payload_data",
       "0"},
      {"payload data moved to an unknown payload",
       {"INSERT INTO payload_data VALUES ('P1', 'd', 'k', 'v')"},
       "UPDATE payload_data SET payloadID = 'P9'",
       "ctu_payload_data: payloadID is invalid.",
       "SELECT payloadID FROM payload_data",
       "P1"},
      {"membership of known collection and payload",
       {},
       uninstalled,
       "",
       "SELECT count(*) FROM zelk_collection_payload",
       "1"},
      {"membership with both unknown: the collection is tested first",
       {},
       "INSERT INTO zelk_collection_payload VALUES ('C9', 'P9', 0, 0)",
       "cti_zelk_collection_payload: collectionID is invalid.",
       "SELECT count(*) FROM zelk_collection_payload",
       "0"},
      {"membership of an unknown payload",
       {},
       "INSERT INTO zelk_collection_payload VALUES ('C1', 'P9', 0, 0)",
       "cti_zelk_collection_payload: payloadID is invalid.",
       "SELECT count(*) FROM zelk_collection_payload",
       "0"},
      {"membership moved to an unknown collection",
       {uninstalled},
       "UPDATE zelk_collection_payload SET collectionID = 'C9'",
       "ctu_zelk_collection_payload: collectionID is invalid.",
       "SELECT collectionID FROM zelk_collection_payload",
       "C1"},
      {"membership moved to an unknown payload",
       {uninstalled},
       "UPDATE zelk_collection_payload SET payloadID = 'P9'",
       "ctu_zelk_collection_payload: payloadID is invalid.",
       "SELECT payloadID FROM zelk_collection_payload",
       "P1"},
      {"installed membership removed",
       {installed},
       "DELETE FROM zelk_collection_payload",
       "ctd_zelk_collection_payload: Payload must be marked as uninstalled before removing",
       "SELECT count(*) FROM zelk_collection_payload",
       "1"},
      {"uninstalled membership removed",
       {uninstalled},
       "DELETE FROM zelk_collection_payload",
       "",
       "SELECT count(*) FROM zelk_collection_payload",
       "0"},
      {"payload of an installed membership removed",
       {installed},
       "DELETE FROM zelk_payload WHERE payloadID = 'P1'",
       "ctd_zelk_collection_payload: Payload must be marked as uninstalled before removing",
       "SELECT count(*) FROM zelk_payload",
       "1"},
      {"collection of an installed membership removed",
       {installed},
       "DELETE FROM zelk_collection WHERE collectionID = 'C1'",
       "ctd_zelk_collection_payload: Payload must be marked as uninstalled before removing",
       "SELECT count(*) FROM zelk_collection",
       "1"},
      {"constraint of a known payload",
       {},
       "INSERT INTO zelk_payload_constraint VALUES ('P1', 'P2', 1)",
       "",
       "SELECT count(*) FROM zelk_payload_constraint",
       "1"},
      {"constraint of an unknown payload",
       {},
       "INSERT INTO zelk_payload_constraint VALUES ('P9', 'P1', 1)",
       "cti_zelk_payload_constraint: payloadID is invalid.",
       "SELECT count(*) FROM zelk_payload_constraint",
       "0"},
      {"constraint moved to an unknown payload",
       {"INSERT INTO zelk_payload_constraint VALUES ('P1', 'P2', 1)"},
       "UPDATE zelk_payload_constraint SET payloadID = 'P9'",
       "ctu_zelk_payload_constraint: payloadID is invalid.",
       "SELECT payloadID FROM zelk_payload_constraint",
       "P1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Memberships go first, so the deletes of collections and payloads below find none left to
    // remove. The tables are emptied one by one, so the reset does not depend on the cascades that
    // are themselves under test.
    ASSERT_EQ(Run("DELETE FROM zelk_collection_payload"), 0);  // all uninstalled here
    ASSERT_EQ(Run("DELETE FROM zelk_collection"), 0);
    ASSERT_EQ(Run("DELETE FROM zelk_payload"), 0);
    ASSERT_EQ(Run("DELETE FROM zelk_payload_constraint"), 0);
    ASSERT_EQ(Run("DELETE FROM collection_data"), 0);
    ASSERT_EQ(Run("DELETE FROM payload_data"), 0);
    // P1 and C1 have to be present before the row's setup runs, since inserts of memberships, data
    // and constraints are checked against them.
    ASSERT_EQ(Run("INSERT INTO zelk_payload VALUES ('P1', 'fam', 'name', '1.0')"), 0);
    ASSERT_EQ(Run("INSERT INTO zelk_collection VALUES ('C1', 'P1', 0, 0)"), 0);
    for (const std::string& setup : row.setup) ASSERT_EQ(Run(setup), 0) << setup;
    const int result = Run(row.statement);
    if (row.message.empty()) {
      EXPECT_EQ(result, 0);
    } else {
      // A trigger's refusal reaches SQLite's caller as SQLITE_CONSTRAINT, which the layer answers
      // with 6.
      EXPECT_EQ(result, 6);
      EXPECT_EQ(Message(), row.message);
      // sqlite3_get_autocommit returns 0 inside a transaction. A trigger that raised with ROLLBACK
      // would end the transaction, giving 1 here, and would also throw away the rows from the
      // setup. The caller therefore still has to commit or roll back after a refusal.
      EXPECT_EQ(sqlite3_get_autocommit(database->Connection()), 0)
          << "the transaction opened for the change stays open";
    }
    // After a refusal this shows that the statement left nothing behind. For the installed
    // membership whose payload is deleted, the payload count stays 1: the failure in the
    // membership trigger stops the outer delete too.
    EXPECT_EQ(Query(row.check), row.expected);
    // A row that leaves an installed membership would make the first DELETE of the next round fail
    // with 6. On an empty table the update changes nothing and still returns 0.
    ASSERT_EQ(Run("UPDATE zelk_collection_payload SET installState = 0"), 0);
  }
}

TEST_F(MasterSchemaTest, DeletingAnUninstalledPayloadTakesItsRows) {
  // Order matters: payloads and the collection come before the memberships, constraints and data
  // that name them, because the insert triggers refuse unknown ids. Both memberships have
  // installState 0, without which the delete would be refused.
  const char* setup[] = {
      "INSERT INTO zelk_payload VALUES ('P1', 'f', 'n', '1')",
      "INSERT INTO zelk_payload VALUES ('P2', 'f', 'n', '1')",
      "INSERT INTO zelk_collection VALUES ('C1', 'P1', 0, 0)",
      "INSERT INTO zelk_collection_payload VALUES ('C1', 'P1', 0, 0)",
      "INSERT INTO zelk_collection_payload VALUES ('C1', 'P2', 0, 0)",
      "INSERT INTO zelk_payload_constraint VALUES ('P1', 'P2', 1)",
      "INSERT INTO zelk_payload_constraint VALUES ('P2', 'P1', 1)",
      "INSERT INTO payload_data VALUES ('P1', 'd', 'k', 'v')",
      "INSERT INTO payload_data VALUES ('P2', 'd', 'k', 'v')",
  };
  for (const char* statement : setup) ASSERT_EQ(Run(statement), 0) << statement;
  ASSERT_EQ(Run("DELETE FROM zelk_payload WHERE payloadID = 'P1'"), 0);
  // QueryColumn gets the file's path, not this connection, and another connection sees only what
  // has been committed.
  ASSERT_EQ(database->Commit(), 0);
  EXPECT_EQ(QueryColumn(path, "SELECT payloadID FROM zelk_payload"),
            std::vector<std::string>{"P2"});
  EXPECT_EQ(QueryColumn(path, "SELECT payloadID FROM zelk_collection_payload"),
            std::vector<std::string>{"P2"});
  // The surviving row is ('P2', 'P1', 1), which still names the deleted P1 in payloadIDb. The
  // cleanup goes by payloadID alone.
  EXPECT_EQ(QueryColumn(path, "SELECT payloadID FROM zelk_payload_constraint"),
            std::vector<std::string>{"P2"});
  EXPECT_EQ(QueryColumn(path, "SELECT payloadID FROM payload_data"),
            std::vector<std::string>{"P2"});
}

TEST_F(MasterSchemaTest, DeletingACollectionTakesEveryOrphan) {
  // The three payloads cover the cases of the sweep. P1 loses its only membership when C1 goes, P2
  // keeps the one in C2, and P3 never had any.
  const char* setup[] = {
      "INSERT INTO zelk_payload VALUES ('P1', 'f', 'n', '1')",  // only in C1
      "INSERT INTO zelk_payload VALUES ('P2', 'f', 'n', '1')",  // in C1 and C2
      "INSERT INTO zelk_payload VALUES ('P3', 'f', 'n', '1')",  // in no collection
      "INSERT INTO zelk_collection VALUES ('C1', 'P1', 0, 0)",
      "INSERT INTO zelk_collection VALUES ('C2', 'P2', 0, 0)",
      "INSERT INTO zelk_collection_payload VALUES ('C1', 'P1', 0, 0)",
      "INSERT INTO zelk_collection_payload VALUES ('C1', 'P2', 0, 0)",
      "INSERT INTO zelk_collection_payload VALUES ('C2', 'P2', 0, 0)",
      "INSERT INTO zelk_payload_constraint VALUES ('P1', 'P2', 1)",
      "INSERT INTO zelk_payload_constraint VALUES ('P3', 'P2', 1)",
      "INSERT INTO payload_data VALUES ('P1', 'd', 'k', 'v')",
      "INSERT INTO payload_data VALUES ('P2', 'd', 'k', 'v')",
      "INSERT INTO payload_data VALUES ('P3', 'd', 'k', 'v')",
      "INSERT INTO collection_data VALUES ('C1', 'd', 'k', 'v')",
      "INSERT INTO collection_data VALUES ('C2', 'd', 'k', 'v')",
  };
  for (const char* statement : setup) ASSERT_EQ(Run(statement), 0) << statement;
  // This one delete removes C1's memberships and data, then each payload left without a
  // membership. P3 goes as well although it had nothing to do with C1, so a payload inserted but
  // not yet put into a collection is lost when some other collection is deleted.
  ASSERT_EQ(Run("DELETE FROM zelk_collection WHERE collectionID = 'C1'"), 0);
  ASSERT_EQ(database->Commit(), 0);
  using Names = std::vector<std::string>;
  EXPECT_EQ(QueryColumn(path, "SELECT collectionID FROM zelk_collection"), Names{"C2"});
  // Joining the two ids gives one column per row. "C1P2" in the result would mean that the
  // membership of the deleted collection had stayed.
  EXPECT_EQ(QueryColumn(path, "SELECT collectionID || payloadID FROM zelk_collection_payload"),
            Names{"C2P2"});
  EXPECT_EQ(QueryColumn(path, "SELECT payloadID FROM zelk_payload"), Names{"P2"});
  // Both constraints belonged to swept payloads, P1 and P3, so none remains even though P2, which
  // they name, is still there.
  EXPECT_EQ(QueryColumn(path, "SELECT count(*) FROM zelk_payload_constraint"), Names{"0"});
  EXPECT_EQ(QueryColumn(path, "SELECT payloadID FROM payload_data"), Names{"P2"});
  EXPECT_EQ(QueryColumn(path, "SELECT collectionID FROM collection_data"), Names{"C2"});
}

TEST(CacheSchemaTest, HoldsOnlyMetaAndDomainData) {
  PCDRoot pcd;
  const std::string folder = pcd.root().at("cache");
  PCDDatabase database(folder, "cache.db", &kPCDCacheSchema, true, true, 0, true, kCreate);
  ASSERT_EQ(database.Status(), 0u);
  const std::string path = folder + "/cache.db";
  // The full list is compared, so a zelk_ table that found its way into the cache schema would
  // fail here. The triggers of the master schema guard tables that are absent from this one.
  EXPECT_EQ(SchemaNames(path, "table"), (std::vector<std::string>{"domain_data", "pcd_meta"}));
  EXPECT_TRUE(SchemaNames(path, "trigger").empty());
  EXPECT_EQ(
      QueryColumn(path,
                  "SELECT key || '=' || value || ':' || typeof(value) FROM pcd_meta "
                  "ORDER BY key"),
      (std::vector<std::string>{"schema_compatibility_version=1:text", "schema_version=1:text"}));
  EXPECT_EQ(TableInfo(database.Connection(), "domain_data").size(), 4u);
}

// The kind decides which versions an empty file receives.
TEST(SchemaKindTest, KindChoosesTheVersionsApplied) {
  struct Row {
    std::uint32_t kind;
    std::uint32_t status;
    std::string tables;
  };
  // Kind 7 gives the same outcome as 0 and 1, so an unusual kind is not refused as such. For kind
  // 2 the open ends with status 5 and leaves no table behind.
  const Row rows[] = {
      {0, 0, "domain_data,pcd_meta"},
      {1, 0, "domain_data,pcd_meta"},
      // Default 1: version 1 is taken as present, version 2 is empty and the
      // schema has no version 3.
      {2, 5, ""},
      {7, 0, "domain_data,pcd_meta"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("kind " + std::to_string(row.kind));
    // Every kind needs an empty file of its own. In a shared folder the tables made for kind 0
    // would still be there when kind 2 is tried.
    PCDRoot pcd;
    const std::string folder = pcd.root().at("kind");
    PCDDatabase database(folder, "cache.db", &kPCDCacheSchema, true, true, row.kind, true, kCreate);
    // The check is not fatal, because a failed open is the expected outcome for kind 2 and the
    // table list must still be compared.
    EXPECT_EQ(database.Status(), row.status);
    std::string tables;
    for (const auto& name : SchemaNames(folder + "/cache.db", "table")) {
      tables += (tables.empty() ? "" : ",") + name;
    }
    EXPECT_EQ(tables, row.tables);
  }
}

}  // namespace
