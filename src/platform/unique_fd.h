// UniqueFd: an owned POSIX descriptor, closed on every way out of the scope
// that holds it. Header-only; any thread (an object itself is not shared). It
// sits in the platform layer because the platform's own sockets use it; the
// foundation's unique_fd.h offers it to everyone above.
//
//   UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
//   if (!fd) return false;
//   ... ::read(fd.get(), ...) ...
//   return fd.closeChecked();  // when a failed close means lost data
#pragma once

#include <unistd.h>

#include <utility>

class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  // Takes `fd` (a negative value holds nothing).
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }

  // Gives the descriptor up without closing it.
  [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the held descriptor (its result ignored) and takes `fd`.
  void reset(int fd = -1) noexcept {
    const int old = std::exchange(fd_, fd);
    if (old >= 0) ::close(old);
  }
  // Closes now; false when the close reported an error (data not written).
  // True when nothing was held.
  [[nodiscard]] bool closeChecked() noexcept {
    const int old = std::exchange(fd_, -1);
    return old < 0 || ::close(old) == 0;
  }

 private:
  int fd_ = -1;
};
