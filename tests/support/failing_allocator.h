// Replaces the global allocation functions with ones that can be told to
// fail the Nth allocation of the calling thread (once), for tests that prove
// an allocation failure never escapes as an exception. Include it in exactly
// one file of a test program: it defines the replacements.
//
//   Arm(3);          // the fourth allocation from now throws std::bad_alloc
//   ... code under test ...
//   Disarm();
//   if (!tFailed) ...  // the code made fewer allocations than that
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define TAVI_LSAN_DISABLE() __lsan_disable()
#define TAVI_LSAN_ENABLE() __lsan_enable()
#else
#define TAVI_LSAN_DISABLE() (void)0
#define TAVI_LSAN_ENABLE() (void)0
#endif

namespace {

// -1: disarmed. Otherwise the number of allocations still to let through.
thread_local long tFailAfter = -1;
thread_local long tNothrowArrayFailAfter = -1;
thread_local bool tFailed = false;

bool ShouldFail(long& countdown) {
  if (countdown < 0) return false;
  if (countdown-- > 0) return false;
  tFailed = true;
  return true;
}

void* Allocate(std::size_t size) { return std::malloc(size != 0 ? size : 1); }

void* AllocateOrThrow(std::size_t size) {
  if (ShouldFail(tFailAfter)) throw std::bad_alloc();
  void* memory = Allocate(size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

void Arm(long failAfter) {
  tFailed = false;
  tFailAfter = failAfter;
}
void Disarm() { tFailAfter = -1; }

}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (ShouldFail(tFailAfter)) return nullptr;
  return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (ShouldFail(tFailAfter) || ShouldFail(tNothrowArrayFailAfter)) return nullptr;
  return Allocate(size);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
