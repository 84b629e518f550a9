// UniqueFd closes exactly once, whichever way its descriptor leaves it.
#include "foundation/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace {

// F_GETFD only reads the descriptor's flags, so probing changes nothing, and it fails once the
// number is closed.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int OpenNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

// The system hands out the lowest free number, so a closed descriptor's number may come back with
// the next open. Each closed check therefore runs before anything else is opened.
TEST(UniqueFdTest, ClosesOnceOnEveryWayOut) {
  int fd = OpenNull();
  ASSERT_GE(fd, 0);
  { UniqueFd owner(fd); }
  EXPECT_FALSE(IsOpen(fd)) << "scope end";

  fd = OpenNull();
  UniqueFd first(fd);
  UniqueFd second(std::move(first));
  EXPECT_FALSE(first);
  EXPECT_EQ(second.get(), fd);
  UniqueFd third;
  third = std::move(second);
  EXPECT_TRUE(IsOpen(fd)) << "moves do not close";
  EXPECT_TRUE(third.closeChecked());
  EXPECT_FALSE(IsOpen(fd));
  EXPECT_TRUE(third.closeChecked()) << "nothing held: nothing to fail";

  fd = OpenNull();
  // Opened while fd is still open, so the two numbers differ and can be probed separately.
  int other = OpenNull();
  UniqueFd replaced(fd);
  replaced.reset(other);
  EXPECT_FALSE(IsOpen(fd)) << "reset closes the old descriptor";
  EXPECT_TRUE(IsOpen(other));
  const int released = replaced.release();
  EXPECT_EQ(released, other);
  EXPECT_FALSE(replaced);
  EXPECT_TRUE(IsOpen(other)) << "release gives it up unclosed";
  ::close(other);
}

TEST(UniqueFdTest, CheckedCloseReportsAFailedClose) {
  int fd = OpenNull();
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::close(fd), 0);
  UniqueFd stale(fd);  // already closed behind its back: close fails (EBADF)
  EXPECT_FALSE(stale.closeChecked());
  // The failed close still empties the owner, so its destructor does not close the same number
  // again.
  EXPECT_FALSE(stale);
}

}  // namespace
