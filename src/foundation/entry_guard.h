// The guard of every C entry point: no exception may cross into the host.
// GuardEntry runs the body and returns its result; an exception that leaves
// the body (std::bad_alloc, in practice) becomes the entry point's failure
// result instead. Header-only.
//
//   extern "C" KVX_EXPORT int DispatchLibDoThing(Thing* thing) noexcept {
//     return GuardEntry(kFailureCode, [&] { return thing->doIt(); });
//   }
//   return GuardEntry(kFailureCode, [&] { return thing->doIt(); },
//                     [&]() noexcept { *length = 0; });  // also on an exception
//   extern "C" KVX_EXPORT void KVXThingRelease(Thing* thing) noexcept {
//     GuardEntry([&] { thing->Release(); });  // an exception is dropped
//   }
#pragma once

#include <type_traits>
#include <utility>

template <typename Result, typename Body>
[[nodiscard]] Result GuardEntry(Result failure, Body&& body) noexcept {
  static_assert(
      std::is_nothrow_copy_constructible_v<Result> || std::is_nothrow_move_constructible_v<Result>,
      "the failure result must be returned without throwing");
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return failure;
  }
}

// As above; `onException` (noexcept: it runs inside the handler) runs first
// when the body threw, to log or to reset an output.
template <typename Result, typename Body, typename OnException>
[[nodiscard]] Result GuardEntry(Result failure, Body&& body, OnException&& onException) noexcept {
  static_assert(std::is_nothrow_invocable_v<OnException>, "the handler must not throw");
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    std::forward<OnException>(onException)();
    return failure;
  }
}

// For an entry point without a result: an exception is dropped.
template <typename Body>
void GuardEntry(Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
  }
}
