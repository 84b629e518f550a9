// The SQL of both PCD schemas, written once. Declared types are kept as the
// stored files have them (INT beside INTEGER); every primary key is a table
// constraint named after its table; the triggers check and cascade what the
// REFERENCES clauses only record.
#include "config/pcd_schema.h"

namespace tavi::config {

namespace {

// The key column needs its own NOT NULL: SQLite lets NULL into a primary key that is not INTEGER.
// The same holds for the key columns of the tables below.
const char kCreatePcdMeta[] =
    "CREATE TABLE pcd_meta ("
    "key TEXT NOT NULL, "
    "value TEXT NOT NULL, "
    "CONSTRAINT pcd_meta PRIMARY KEY (key))";

const char kCreateZelkPayload[] =
    "CREATE TABLE zelk_payload ("
    "payloadID TEXT NOT NULL, "
    "productFamily TEXT NOT NULL, "
    "productName TEXT NOT NULL, "
    "version TEXT NOT NULL, "
    "CONSTRAINT zelk_payload PRIMARY KEY (payloadID))";

// INT and INTEGER give a column the same affinity in SQLite; they differ only for a single-column
// primary key, so the mix changes nothing here.
const char kCreateZelkCollection[] =
    "CREATE TABLE zelk_collection ("
    "collectionID TEXT NOT NULL, "
    "collectionPayloadID TEXT NOT NULL REFERENCES zelk_payload (payloadID) ON DELETE RESTRICT, "
    "tsInstalled INT, "
    "tsModified INT, "
    "CONSTRAINT zelk_collection PRIMARY KEY (collectionID))";

// One payload may belong to several collections, once in each. payloadID must stay NOT NULL: a
// single NULL would keep the NOT IN of ctd_zelk_collection from ever being true, and payloads
// without a membership would stay behind.
const char kCreateZelkCollectionPayload[] =
    "CREATE TABLE zelk_collection_payload ("
    "collectionID TEXT NOT NULL REFERENCES zelk_collection (collectionID) ON DELETE CASCADE, "
    "payloadID TEXT NOT NULL REFERENCES zelk_payload (payloadID) ON DELETE RESTRICT, "
    "installState INT NOT NULL DEFAULT 0, "
    "tsInstalled INTEGER, "
    "CONSTRAINT zelk_collection_payload PRIMARY KEY (collectionID, payloadID))";

// payloadIDb has no REFERENCES clause, so it may name a payload that is not in the database.
// constraintType is part of the key, so one pair can carry several types.
const char kCreateZelkPayloadConstraint[] =
    "CREATE TABLE zelk_payload_constraint ("
    "payloadID TEXT NOT NULL REFERENCES zelk_payload (payloadID) ON DELETE CASCADE, "
    "payloadIDb TEXT NOT NULL, "
    "constraintType INTEGER NOT NULL, "
    "CONSTRAINT zelk_payload_constraint PRIMARY KEY (payloadID, payloadIDb, constraintType))";

// The reference has no ON DELETE action; ctd_zelk_collection removes these rows.
const char kCreateCollectionData[] =
    "CREATE TABLE collection_data ("
    "collectionID TEXT NOT NULL REFERENCES zelk_collection (collectionID), "
    "domain TEXT NOT NULL, "
    "key TEXT NOT NULL, "
    "value TEXT, "
    "CONSTRAINT collection_data PRIMARY KEY (collectionID, domain, key))";

// Cleared by ctd_zelk_payload when the payload goes.
const char kCreatePayloadData[] =
    "CREATE TABLE payload_data ("
    "payloadID TEXT NOT NULL REFERENCES zelk_payload (payloadID), "
    "domain TEXT NOT NULL, "
    "key TEXT NOT NULL, "
    "value TEXT, "
    "CONSTRAINT payload_data PRIMARY KEY (payloadID, domain, key))";

// The plain functions pass domain as a number; the TEXT affinity stores 5 as '5'. They write
// subdomain for subDomain, which works because SQL column names ignore case.
const char kCreateDomainData[] =
    "CREATE TABLE domain_data ("
    "domain TEXT NOT NULL, "
    "subDomain TEXT NOT NULL, "
    "key TEXT NOT NULL, "
    "value TEXT, "
    "CONSTRAINT domain_data PRIMARY KEY (domain, subDomain, key))";

// Removing the memberships fires ctd_zelk_collection_payload, so one membership with a non-zero
// installState aborts the whole delete and the payload stays. This trigger also runs for each
// payload that ctd_zelk_collection removes.
const char kTriggerDeletePayload[] =
    "CREATE TRIGGER ctd_zelk_payload BEFORE DELETE ON zelk_payload FOR EACH ROW BEGIN "
    "DELETE FROM zelk_collection_payload WHERE payloadID = OLD.payloadID; "
    "DELETE FROM zelk_payload_constraint WHERE payloadID = OLD.payloadID; "
    "DELETE FROM payload_data WHERE payloadID = OLD.payloadID; "
    "END";

// RAISE is evaluated only when the WHERE lets a row through. With no collection 'c1', NOT EXISTS
// is true and the insert aborts with SQLITE_CONSTRAINT, the layer's 6; when it exists, the SELECT
// yields nothing and the insert goes on.
const char kTriggerInsertCollectionData[] =
    "CREATE TRIGGER cti_collection_data BEFORE INSERT ON collection_data FOR EACH ROW BEGIN "
    "SELECT RAISE(ABORT, 'cti_collection_data: collectionID is invalid.') "
    "WHERE NOT EXISTS (SELECT 1 FROM zelk_collection WHERE collectionID = NEW.collectionID); "
    "END";

// No column list, so it also runs when only value changes: the row's collection must still exist
// then.
const char kTriggerUpdateCollectionData[] =
    "CREATE TRIGGER ctu_collection_data BEFORE UPDATE ON collection_data FOR EACH ROW BEGIN "
    "SELECT RAISE(ABORT, 'ctu_collection_data: collectionID is invalid.') "
    "WHERE NOT EXISTS (SELECT 1 FROM zelk_collection WHERE collectionID = NEW.collectionID); "
    "END";

// The check of cti_collection_data, made against zelk_payload.
const char kTriggerInsertPayloadData[] =
    "CREATE TRIGGER cti_payload_data BEFORE INSERT ON payload_data FOR EACH ROW BEGIN "
    "SELECT RAISE(ABORT, 'cti_payload_data: payloadID is invalid.') "
    "WHERE NOT EXISTS (SELECT 1 FROM zelk_payload WHERE payloadID = NEW.payloadID); "
    "END";

const char kTriggerUpdatePayloadData[] =
    "CREATE TRIGGER ctu_payload_data BEFORE UPDATE ON payload_data FOR EACH ROW BEGIN "
    "SELECT RAISE(ABORT, 'ctu_payload_data: payloadID is invalid.') "
    "WHERE NOT EXISTS (SELECT 1 FROM zelk_payload WHERE payloadID = NEW.payloadID); "
    "END";

// Removes the collection's memberships, then every payload that no membership
// names any more (not only this collection's), then the collection's data.
const char kTriggerDeleteCollection[] =
    "CREATE TRIGGER ctd_zelk_collection BEFORE DELETE ON zelk_collection FOR EACH ROW BEGIN "
    "DELETE FROM zelk_collection_payload WHERE collectionID = OLD.collectionID; "
    "DELETE FROM zelk_payload WHERE payloadID NOT IN "
    "(SELECT payloadID FROM zelk_collection_payload); "
    "DELETE FROM collection_data WHERE collectionID = OLD.collectionID; "
    "END";

// The checks run in order: when both IDs are unknown, the message names collectionID.
const char kTriggerInsertCollectionPayload[] =
    "CREATE TRIGGER cti_zelk_collection_payload BEFORE INSERT ON zelk_collection_payload "
    "FOR EACH ROW BEGIN "
    "SELECT RAISE(ABORT, 'cti_zelk_collection_payload: collectionID is invalid.') "
    "WHERE NOT EXISTS (SELECT 1 FROM zelk_collection WHERE collectionID = NEW.collectionID); "
    "SELECT RAISE(ABORT, 'cti_zelk_collection_payload: payloadID is invalid.') "
    "WHERE NOT EXISTS (SELECT 1 FROM zelk_payload WHERE payloadID = NEW.payloadID); "
    "END";

// Runs for a change of installState too, so marking a payload uninstalled needs both its parents
// present.
const char kTriggerUpdateCollectionPayload[] =
    "CREATE TRIGGER ctu_zelk_collection_payload BEFORE UPDATE ON zelk_collection_payload "
    "FOR EACH ROW BEGIN "
    "SELECT RAISE(ABORT, 'ctu_zelk_collection_payload: collectionID is invalid.') "
    "WHERE NOT EXISTS (SELECT 1 FROM zelk_collection WHERE collectionID = NEW.collectionID); "
    "SELECT RAISE(ABORT, 'ctu_zelk_collection_payload: payloadID is invalid.') "
    "WHERE NOT EXISTS (SELECT 1 FROM zelk_payload WHERE payloadID = NEW.payloadID); "
    "END";

// A row with installState 1 must be updated to 0 before it can be deleted. The deletes inside the
// payload and collection triggers meet this check as well, and its ABORT undoes everything their
// outer statement did.
const char kTriggerDeleteCollectionPayload[] =
    "CREATE TRIGGER ctd_zelk_collection_payload BEFORE DELETE ON zelk_collection_payload "
    "FOR EACH ROW WHEN OLD.installState <> 0 BEGIN "
    "SELECT RAISE(ABORT, "
    "'ctd_zelk_collection_payload: Payload must be marked as uninstalled before removing'); "
    "END";

// Checks payloadID alone; payloadIDb may be unknown.
const char kTriggerInsertPayloadConstraint[] =
    "CREATE TRIGGER cti_zelk_payload_constraint BEFORE INSERT ON zelk_payload_constraint "
    "FOR EACH ROW BEGIN "
    "SELECT RAISE(ABORT, 'cti_zelk_payload_constraint: payloadID is invalid.') "
    "WHERE NOT EXISTS (SELECT 1 FROM zelk_payload WHERE payloadID = NEW.payloadID); "
    "END";

const char kTriggerUpdatePayloadConstraint[] =
    "CREATE TRIGGER ctu_zelk_payload_constraint BEFORE UPDATE ON zelk_payload_constraint "
    "FOR EACH ROW BEGIN "
    "SELECT RAISE(ABORT, 'ctu_zelk_payload_constraint: payloadID is invalid.') "
    "WHERE NOT EXISTS (SELECT 1 FROM zelk_payload WHERE payloadID = NEW.payloadID); "
    "END";

// The number 1 goes into the TEXT column and is stored as the text "1".
const char kInsertSchemaVersion[] =
    "INSERT INTO pcd_meta (key, value) VALUES ('schema_version', 1)";
// The schema check compares this number with what the layer can read; a file whose number is
// higher is refused with 13.
const char kInsertCompatibilityVersion[] =
    "INSERT INTO pcd_meta (key, value) VALUES ('schema_compatibility_version', 1)";

// Order matters: CREATE TRIGGER needs the table it is attached to, and the two inserts need
// pcd_meta. They share the version's transaction, so a failing statement leaves neither tables nor
// version rows. The null ends the list, as no count is kept.
const char* const kMasterVersion1[] = {
    kCreatePcdMeta,
    kCreateZelkPayload,
    kCreateZelkCollection,
    kCreateZelkCollectionPayload,
    kCreateZelkPayloadConstraint,
    kCreateCollectionData,
    kCreatePayloadData,
    kCreateDomainData,
    kTriggerDeletePayload,
    kTriggerInsertCollectionData,
    kTriggerUpdateCollectionData,
    kTriggerInsertPayloadData,
    kTriggerUpdatePayloadData,
    kTriggerDeleteCollection,
    kTriggerInsertCollectionPayload,
    kTriggerUpdateCollectionPayload,
    kTriggerDeleteCollectionPayload,
    kTriggerInsertPayloadConstraint,
    kTriggerUpdatePayloadConstraint,
    kInsertSchemaVersion,
    kInsertCompatibilityVersion,
    nullptr,
};

// No triggers: neither of these tables refers to another.
const char* const kCacheVersion1[] = {
    kCreatePcdMeta, kCreateDomainData, kInsertSchemaVersion, kInsertCompatibilityVersion, nullptr,
};

// Applying it runs only a BEGIN and a COMMIT; the recorded version stays 1.
const char* const kEmptyVersion[] = {nullptr};

// Version n stands at index n - 1: version 1 creates everything, version 2 is empty, and version 3
// has no list and answers 5. A new version goes before the closing null.
const PCDSchemaVersion kMasterVersions[] = {kMasterVersion1, kEmptyVersion, nullptr};
const PCDSchemaVersion kCacheVersions[] = {kCacheVersion1, kEmptyVersion, nullptr};

}  // namespace

// Holds only a pointer to static tables, so it outlives the database objects that keep its
// address.
const PCDSchema kPCDMasterSchema = {kMasterVersions};
const PCDSchema kPCDCacheSchema = {kCacheVersions};

// Both stores are opened with kind 0 and so get {0, 2} from the default. A new kind needs its own
// case, or it silently receives that pair.
PCDSchemaVersions PCDSchemaKindVersions(std::uint32_t schemaKind) {
  switch (schemaKind) {
    case 1:
      return {0, 1};
    case 2:
      return {1, 3};
    default:  // kind 0, and any kind the layer does not know
      return {0, 2};
  }
}

}  // namespace tavi::config
