// The last dispatch table this process verified, kept with the identity of
// the file it was read from (dispatch_table_file.h). A session whose table
// file still has that identity takes the kept entries instead of reading,
// parsing and verifying the file again; any other identity (the file
// rewritten, touched, replaced, or another file found) is read and verified
// anew. One table per process; failed loads are never kept.
//
// Threads: any; the kept table is immutable and shared. Its mutex (level 62
// of CONTRIBUTING.md's lock table, a leaf) is held only to compare an
// identity and to exchange the pointer, and around fork(), so that a forked
// child finds it free and goes on using the kept table.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dispatch/dispatch_client.h"
#include "dispatch/dispatch_table_file.h"

struct VerifiedDispatchTable {
  DispatchTableFileIdentity identity;
  EndpointMap gm;
  EndpointMap pr;
  // The scopes of the Table elements the loader skipped, in file order: a
  // session that reuses the table logs them as a fresh load does.
  std::vector<std::string> skippedScopes;
};

// The kept table when its identity is `identity`, else null.
std::shared_ptr<const VerifiedDispatchTable> FindVerifiedDispatchTable(
    const DispatchTableFileIdentity& identity);

// Keeps `table` in place of the one kept before.
void KeepVerifiedDispatchTable(std::shared_ptr<const VerifiedDispatchTable> table);

// Drops the kept table (tests: dispatch_testing.h).
void ForgetVerifiedDispatchTable();
