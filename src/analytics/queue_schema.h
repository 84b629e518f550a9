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

// Created on every open, after the tables, so that files made before them
// get them too; a file whose queue table lacks the columns is used without.
// The lease index serves the fetch, which looks rows up by type and
// `seentime`; the partial index holds only the rows the purge removes, so
// the purge after every update reads none of the others.
inline constexpr char kCreateLeaseIndex[] =
    "CREATE INDEX IF NOT EXISTS `qel_analytics_lease` ON `qel_analytics` (`analytics_type`, "
    "`seentime`)";
inline constexpr char kCreatePurgeIndex[] =
    "CREATE INDEX IF NOT EXISTS `qel_analytics_purge` ON `qel_analytics` (`failure_count`) "
    "WHERE `failure_count` > 50";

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
// Parameters: lease cutoff (?1), analytics type (?2), limit (?3).
// The rows of type ?2 whose `seentime` is below ?1 or null, lowest `index`
// first, at most ?3. Read through the lease index in four disjoint parts,
// each cut to its own lowest ?3: `seentime` null, and 0 (pending while the
// cutoff is above 0), which the index yields in `index` order; above 0 and
// below 0, up to the cutoff, which hold only rows whose lease has run out
// (sorted). So a fetch never reads the rows under a lease, nor more than ?3
// of the rows never handed out.
inline constexpr char kSelectPending[] =
    "SELECT * FROM `qel_analytics` WHERE `index` IN ("
    "SELECT * FROM (SELECT `index` FROM `qel_analytics` WHERE `analytics_type` = ?2 "
    "AND `seentime` IS NULL ORDER BY `index` LIMIT ?3) UNION ALL "
    "SELECT * FROM (SELECT `index` FROM `qel_analytics` WHERE `analytics_type` = ?2 "
    "AND `seentime` = 0 AND 0 < ?1 ORDER BY `index` LIMIT ?3) UNION ALL "
    "SELECT * FROM (SELECT `index` FROM `qel_analytics` WHERE `analytics_type` = ?2 "
    "AND `seentime` > 0 AND `seentime` < ?1 ORDER BY `index` LIMIT ?3) UNION ALL "
    "SELECT * FROM (SELECT `index` FROM `qel_analytics` WHERE `analytics_type` = ?2 "
    "AND `seentime` < 0 AND `seentime` < ?1 ORDER BY `index` LIMIT ?3)"
    ") ORDER BY `index` LIMIT ?3";
// Reads only the rows of the purge index.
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
