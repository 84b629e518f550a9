// Detached worker threads. Any thread may start one.
#pragma once

#include <pthread.h>

using ThreadFunction = void* (*)(void*);

// One per started thread; owned (and freed) by the new thread.
struct ThreadRecord {
  pthread_t* handle = nullptr;
  ThreadFunction function = nullptr;
  void* argument = nullptr;
};

// The single argument of a new thread.
struct ThreadStartBlock {
  ThreadRecord* record = nullptr;
  ThreadFunction function = nullptr;
  void* argument = nullptr;
};

// Runs function(argument) on a new detached thread inside an autorelease
// pool. Non-null when a thread was started (only to be compared with null:
// never dereferenced, joined or freed); null for a null function or a failed
// creation, leaving nothing allocated.
pthread_t* StartDetachedThread(ThreadFunction function, void* argument);
// Allocates the handle and the start block and creates the thread; true when
// the thread was created (on false nothing of them is left allocated). The
// handle's value is stored in `startedHandle` (when given) before the thread
// starts, so the caller never reads the record the thread may have freed.
bool CreateDetachedThread(ThreadRecord* record, pthread_t** startedHandle = nullptr);
// The start routine of every started thread.
void* ThreadEntry(void* startBlock);
// Frees the record's handle if there is one.
void DeleteThreadHandle(ThreadRecord* record);
