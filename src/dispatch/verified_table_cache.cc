#include "dispatch/verified_table_cache.h"

#include <pthread.h>

#include <utility>

#include "platform/mutex.h"
#include "platform/never_destroyed.h"

namespace {

struct KeptTable {
  Mutex mutex;
  std::shared_ptr<const VerifiedDispatchTable> table TAVI_GUARDED_BY(mutex);
};

KeptTable& Kept();

// fork() copies the mutex as it stands: held by a thread that does not exist
// in the child, it would stay held there for ever. The forking thread takes
// it around the fork, and both sides give it back.
void TakeBeforeFork() TAVI_NO_THREAD_SAFETY_ANALYSIS { Kept().mutex.lock(); }
void GiveBackAfterFork() TAVI_NO_THREAD_SAFETY_ANALYSIS { Kept().mutex.unlock(); }

// Never destroyed: a detached thread may still open a session while the
// process exits.
KeptTable& Kept() {
  static NeverDestroyed<KeptTable> kept;
  static const bool forkHandlers =
      pthread_atfork(TakeBeforeFork, GiveBackAfterFork, GiveBackAfterFork) == 0;
  (void)forkHandlers;
  return *kept;
}

}  // namespace

std::shared_ptr<const VerifiedDispatchTable> FindVerifiedDispatchTable(
    const DispatchTableFileIdentity& identity) {
  KeptTable& kept = Kept();
  MutexLock hold(kept.mutex);
  if (kept.table == nullptr || !(kept.table->identity == identity)) return nullptr;
  return kept.table;
}

void KeepVerifiedDispatchTable(std::shared_ptr<const VerifiedDispatchTable> table) {
  KeptTable& kept = Kept();
  {
    MutexLock hold(kept.mutex);
    kept.table.swap(table);
  }
  // `table` now holds the one kept before: it is freed here, outside the lock.
}

void ForgetVerifiedDispatchTable() { KeepVerifiedDispatchTable(nullptr); }
