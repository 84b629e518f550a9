// A level-triggered wake-up that any thread may raise and one loop polls
// (an eventfd). Once raised it stays raised until cleared.
#pragma once

#include "platform/unique_fd.h"

namespace platform {

class WakeupSignal {
 public:
  WakeupSignal();
  WakeupSignal(const WakeupSignal&) = delete;
  WakeupSignal& operator=(const WakeupSignal&) = delete;

  // False when the eventfd could not be made; then raise() does nothing and
  // pollFd() is -1.
  bool valid() const { return static_cast<bool>(fd_); }
  int pollFd() const { return fd_.get(); }
  void raise();  // any thread
  void clear();

 private:
  UniqueFd fd_;
};

}  // namespace platform
