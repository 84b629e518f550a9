#include "foundation/threads.h"

#include <new>

#include "foundation/autorelease_pool.h"

namespace {

// The attribute object for one creation, destroyed on every path.
class DetachedAttribute {
 public:
  DetachedAttribute() {
    ready_ = pthread_attr_init(&attribute_) == 0;
    if (ready_ && pthread_attr_setdetachstate(&attribute_, PTHREAD_CREATE_DETACHED) != 0) {
      pthread_attr_destroy(&attribute_);
      ready_ = false;
    }
  }
  ~DetachedAttribute() {
    if (ready_) pthread_attr_destroy(&attribute_);
  }
  DetachedAttribute(const DetachedAttribute&) = delete;
  DetachedAttribute& operator=(const DetachedAttribute&) = delete;

  const pthread_attr_t* get() const { return ready_ ? &attribute_ : nullptr; }

 private:
  pthread_attr_t attribute_;
  bool ready_ = false;
};

}  // namespace

pthread_t* StartDetachedThread(ThreadFunction function, void* argument) {
  if (function == nullptr) return nullptr;
  ThreadRecord* record = new (std::nothrow) ThreadRecord;
  if (record == nullptr) return nullptr;
  record->function = function;
  record->argument = argument;
  pthread_t* handle = nullptr;
  if (!CreateDetachedThread(record, &handle)) {
    delete record;
    return nullptr;
  }
  // From here on the record and the handle belong to the new thread, which
  // may already have freed them: only the pointer value is handed back.
  return handle;
}

bool CreateDetachedThread(ThreadRecord* record, pthread_t** startedHandle) {
  if (record == nullptr) return false;
  ThreadStartBlock* block = new (std::nothrow) ThreadStartBlock;
  pthread_t* handle = new (std::nothrow) pthread_t();
  DetachedAttribute attribute;
  if (block == nullptr || handle == nullptr || attribute.get() == nullptr) {
    delete block;
    delete handle;
    return false;
  }
  block->record = record;
  block->function = record->function;
  block->argument = record->argument;
  record->handle = handle;
  if (startedHandle != nullptr) *startedHandle = handle;
  // The identifier goes into a local: the new thread owns (and may already
  // have freed) the handle by the time pthread_create returns.
  pthread_t id;
  if (pthread_create(&id, attribute.get(), ThreadEntry, block) != 0) {
    record->handle = nullptr;
    if (startedHandle != nullptr) *startedHandle = nullptr;
    delete block;
    delete handle;
    return false;
  }
  return true;
}

void* ThreadEntry(void* startBlock) {
  ThreadStartBlock* block = static_cast<ThreadStartBlock*>(startBlock);
  if (block == nullptr) return nullptr;
  ThreadRecord* record = block->record;
  // The thread fills its own handle: the creation wrote its id elsewhere.
  if (record != nullptr && record->handle != nullptr) *record->handle = pthread_self();
  void* pool = CreateAutoreleasePool();
  if (block->function != nullptr) block->function(block->argument);
  ReleaseAutoreleasePool(pool);
  if (record != nullptr) {
    DeleteThreadHandle(record);
    delete record;
  }
  delete block;
  return nullptr;
}

void DeleteThreadHandle(ThreadRecord* record) {
  if (record == nullptr) return;
  delete record->handle;
  record->handle = nullptr;
}
