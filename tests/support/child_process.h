// Runs a function in a forked child and reports its result through a pipe.
// The child ends with _exit, so no destructor of the test runs twice.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace tavi_test {

class ChildProcess {
 public:
  // `body` runs in the child; it may call report() to send text back to the
  // parent. Its return value is the child's exit code.
  explicit ChildProcess(std::function<int(ChildProcess&)> body) {
    if (::pipe(toParent_) != 0 || ::pipe(toChild_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(toParent_[0]);
      ::close(toChild_[1]);
      int code = body(*this);
      ::_exit(code);
    }
    ::close(toParent_[1]);
    ::close(toChild_[0]);
  }
  ~ChildProcess() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    if (pid_ > 0) {
      ::close(toParent_[0]);
      ::close(toChild_[1]);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Child side.
  void report(const std::string& text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      ssize_t n = ::write(toParent_[1], data, left);
      if (n <= 0) return;
      data += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  // Child side: waits until the parent calls go() (false if it never does).
  bool awaitGo() {
    char c;
    return ::read(toChild_[0], &c, 1) == 1;
  }

  // Parent side.
  void go() {
    char c = 'g';
    if (::write(toChild_[1], &c, 1) != 1) return;
  }
  // Reads exactly `count` bytes of the child's reports ("" on early end).
  std::string readReport(std::size_t count) {
    std::string text;
    char buffer[256];
    while (text.size() < count) {
      std::size_t want = std::min(sizeof buffer, count - text.size());
      ssize_t n = ::read(toParent_[0], buffer, want);
      if (n <= 0) return "";
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }
  // Everything the child reported until it closed its end.
  std::string readAllReports() {
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(toParent_[0], buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }
  void kill() { ::kill(pid_, SIGKILL); }
  // The child's wait status.
  int wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return status;
  }
  // Waits at most `bound` for the child to end: true, with its wait status in
  // `status`, when it did; false when it still runs (the destructor kills
  // it). A hang check, not a measure of speed: give a bound of seconds to a
  // call that takes milliseconds.
  bool waitWithin(std::chrono::milliseconds bound, int* status = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      int got = 0;
      const pid_t ended = ::waitpid(pid_, &got, WNOHANG);
      if (ended == pid_) {
        reaped_ = true;
        if (status != nullptr) *status = got;
        return true;
      }
      if (ended < 0 && errno != EINTR) return false;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // True when the child ended with exit code 0.
  bool succeeded() {
    int status = wait();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int toParent_[2] = {-1, -1};
  int toChild_[2] = {-1, -1};
};

}  // namespace tavi_test
