/*
 * Each raise() adds one to a non-blocking eventfd counter, and one read in clear() takes the whole
 * sum and zeroes it, so several raises need only one clear.
 */
#include "platform/wakeup_signal.h"

#include <sys/eventfd.h>

#include <cstdint>

namespace platform {

WakeupSignal::WakeupSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void WakeupSignal::raise() {
  if (!static_cast<bool>(fd_)) return;
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(fd_.get(), &one, sizeof(one));
}

void WakeupSignal::clear() {
  if (!static_cast<bool>(fd_)) return;
  std::uint64_t value = 0;
  [[maybe_unused]] ssize_t got = ::read(fd_.get(), &value, sizeof(value));
}

}  // namespace platform
