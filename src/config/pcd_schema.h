// The schemas of the two PCD databases, "pcd.db" (master) and "cache.db",
// and the schema kinds that choose default and target versions.
//
// A schema is a null-terminated list of versions, version n at index n - 1;
// each version is a null-terminated list of SQL statements that
// PCDDatabase::ApplySchemaVersion runs in order inside one transaction. The
// statements hold no "%" and are run as they stand. Everything here is
// constant data, safe from any thread.
#pragma once

#include <cstdint>

namespace tavi::config {

// One version: SQL statements, ending with a null entry.
using PCDSchemaVersion = const char* const*;

struct PCDSchema {
  // Versions ending with a null entry; a null entry before the version asked
  // for means that version has no statement list.
  const PCDSchemaVersion* versions;
};

// The master database: payloads, collections, constraints, their data and
// domain_data, with the triggers that keep them consistent (foreign keys are
// recorded but never enforced). Version 2 is empty.
extern const PCDSchema kPCDMasterSchema;
// The cache database: pcd_meta and domain_data only. Version 2 is empty.
extern const PCDSchema kPCDCacheSchema;

struct PCDSchemaVersions {
  // Stands for the schema version and the compatibility version when the
  // database does not record them.
  int defaultVersion;
  int targetVersion;
};

// Kind 0 -> {0, 2}; 1 -> {0, 1}; 2 -> {1, 3}; any other kind -> {0, 2}.
PCDSchemaVersions PCDSchemaKindVersions(std::uint32_t schemaKind);

}  // namespace tavi::config
