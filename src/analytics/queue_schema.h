// The statements of the event queue "qelanalytics.db". Every outside value
// (event text, type, client, times, limits, indexes) is a "?" parameter, so
// these templates are also what a failing statement logs.
#pragma once

#include <cstddef>
#include <string>

namespace velmo::qel::analytics::schema {

inline constexpr char kDatabaseFolder[] = "/Velmo/TAVI";
inline constexpr char kDatabaseFileName[] = "/qelanalytics.db";

inline constexpr char kCountMetadataTable[] =
    "select count(*) from sqlite_master where name='qel_metadata'";
inline constexpr char kCountDataTable[] =
    "select count(*) from sqlite_master where name='qel_analytics'";

inline constexpr char kCreateMetadataTable[] =
    "CREATE TABLE IF NOT EXISTS `qel_metadata` ( `name` varchar(100), `value` TEXT );";
// The version row is written once: a schema pass that runs again (its count
// query failed on a busy file) must not add a second one.
inline constexpr char kInsertSchemaVersion[] =
    "INSERT OR REPLACE INTO `qel_metadata` (`name`, `value`) SELECT 'SchemaVersion', '1.0' "
    "WHERE NOT EXISTS (SELECT 1 FROM `qel_metadata` WHERE `name` = 'SchemaVersion')";
inline constexpr char kCreateDataTable[] =
    "CREATE TABLE IF NOT EXISTS `qel_analytics` (`index` INTEGER PRIMARY KEY AUTOINCREMENT, "
    "`analytics_type` TEXT, `data` TEXT, `datetime` INTEGER, `client` TEXT, `failure_count` "
    "INTEGER DEFAULT 0, `seentime` INTEGER DEFAULT 0); ";

inline constexpr char kBeginCreate[] = "BEGIN TRANSACTION \"CREATE DB\"";
inline constexpr char kEndCreate[] = "END TRANSACTION \"CREATE DB\"";
inline constexpr char kRollbackCreate[] = "ROLLBACK TRANSACTION \"CREATE DB\"";

// IMMEDIATE takes the write lock at once, so two fetchers queue inside SQLite
// instead of both reading and then meeting at the lock upgrade.
inline constexpr char kBeginFetch[] = "BEGIN IMMEDIATE TRANSACTION \"QUEUE FETCH\"";
inline constexpr char kEndFetch[] = "END TRANSACTION \"QUEUE FETCH\"";
inline constexpr char kRollbackFetch[] = "ROLLBACK TRANSACTION \"QUEUE FETCH\"";

// Parameters: analytics type, event text, time text, client.
inline constexpr char kInsertEvent[] =
    "INSERT INTO `qel_analytics` (`analytics_type`, `data`, `datetime`, `client`) "
    "VALUES (?, ?, ?, ?)";
// Parameters: lease cutoff, analytics type, limit.
inline constexpr char kSelectPending[] =
    "SELECT * FROM `qel_analytics` WHERE (`seentime` < ? OR `seentime` IS NULL) "
    "AND `analytics_type` = ? ORDER BY `index` LIMIT ?";
inline constexpr char kPurgeFailed[] = "DELETE FROM `qel_analytics` WHERE `failure_count` > 50";

// Statements over a list of indexes end in "`index` IN (?, ..., ?)" with one
// parameter per index; these are their heads.
// Parameters: now, then the indexes.
inline constexpr char kMarkSeenHead[] = "UPDATE `qel_analytics` SET `seentime` = ? WHERE ";
inline constexpr char kDeleteHead[] = "DELETE FROM `qel_analytics` WHERE ";
inline constexpr char kCountFailureHead[] =
    "UPDATE `qel_analytics` SET `failure_count` = `failure_count` + 1 WHERE ";

// head + "`index` IN (?, ?, ...)" with `count` parameters (count >= 1).
std::string WithIndexList(const char* head, std::size_t count);

}  // namespace velmo::qel::analytics::schema
