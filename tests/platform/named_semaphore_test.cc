/*
 * Checks named semaphores against the real files under /dev/shm: how a name becomes a system name,
 * how open creates or finds a semaphore, how waits and posts move its value, and which existing
 * files are refused. Most tests first build a TempRoot, whose directory puts a suffix into the
 * system name, so short names like "/TimedWait" do not collide between runs. The value works as a
 * lock, 1 for free and 0 for held, so a test sets up contention by taking the initial 1. The two
 * tests about file owners are skipped unless run as root.
 */
#include "platform/named_semaphore.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "platform/testing.h"
#include "support/temp_root.h"

namespace {

using platform::NamedSemaphore;
using platform::SemaphoreWait;
using namespace std::chrono_literals;

// glibc keeps the semaphore "/X.5.9" in the file /dev/shm/sem.X.5.9, so the leading slash is cut
// off before the prefix goes on.
std::string FileOf(const NamedSemaphore& semaphore) {
  return "/dev/shm/sem." + semaphore.systemName().substr(1);
}

// Works out the expected suffix from the directory itself: device 5 and inode 9 give ".5.9". It
// follows the directory's identity, not the spelling of its path.
std::string RootSuffix(const std::string& root) {
  struct stat info {};
  EXPECT_EQ(::stat(root.c_str(), &info), 0);
  return "." + std::to_string(static_cast<unsigned long long>(info.st_dev)) + "." +
         std::to_string(static_cast<unsigned long long>(info.st_ino));
}

TEST(NamedSemaphoreName, ExactOutsideSandboxSuffixedInside) {
  std::string root;
  {
    tavi_test::TempRoot sandbox;
    root = sandbox.path();
    EXPECT_EQ(platform::namedSemaphoreSystemName("/AnalyticsQueueSemaphore"),
              "/AnalyticsQueueSemaphore" + RootSuffix(root));
    // A second root never shares the name: parallel test runs stay apart.
    tavi_test::TempRoot other;
    // The newer sandbox is now the current one, while RootSuffix still reads the first. Both
    // directories exist at this moment, so they cannot share an inode number on one device.
    EXPECT_NE(platform::namedSemaphoreSystemName("/AnalyticsQueueSemaphore"),
              "/AnalyticsQueueSemaphore" + RootSuffix(root));
  }
  ::unsetenv("KVX_PLATFORM_ROOT");
  EXPECT_EQ(platform::namedSemaphoreSystemName("/PcfClientSemaphore"), "/PcfClientSemaphore");

  // A usable name is a slash, then at least one character, with no second slash. The sandbox
  // variable is still unset here, so a row accepted by mistake would create a machine-wide
  // semaphore.
  struct Row {
    const char* name;
  } rows[] = {{""}, {"/"}, {"NoSlash"}, {"/two/parts"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(platform::namedSemaphoreSystemName(row.name).has_value());
    EXPECT_EQ(NamedSemaphore::open(row.name), nullptr);
  }
}

TEST(NamedSemaphoreName, MissingSandboxRootOpensNothing) {
  // A name outside the sandbox would be shared with the real family.
  ::setenv("KVX_PLATFORM_ROOT", "/nonexistent/tavi-semaphore-root", 1);
  // Without a directory there is no device and inode to build the suffix from. The answer is then
  // no name at all, not the bare "/X".
  EXPECT_FALSE(platform::namedSemaphoreSystemName("/X").has_value());
  EXPECT_EQ(NamedSemaphore::open("/X"), nullptr);
  ::unsetenv("KVX_PLATFORM_ROOT");
}

TEST(NamedSemaphore, CreatedPrivateWithValueOneAndSharedByName) {
  tavi_test::TempRoot root;
  auto first = NamedSemaphore::open("/CreatedPrivate");
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->created());
  // A new semaphore starts free: the creator still has to wait on it like everyone else, and gets
  // no hold from creating it.
  EXPECT_EQ(first->value(), 1);
  struct stat info {};
  ASSERT_EQ(::stat(FileOf(*first).c_str(), &info), 0);
  // A world-writable name would let any local user stall the family.
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  auto second = NamedSemaphore::open("/CreatedPrivate");
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(second->created());
  // Taken through one handle, the count reads 0 through the other, and a post through the second
  // frees it for the first. A post is not tied to the handle that took the semaphore.
  ASSERT_TRUE(first->tryWait());
  EXPECT_EQ(second->value(), 0);
  EXPECT_FALSE(second->tryWait());
  EXPECT_TRUE(second->post());
  EXPECT_EQ(first->value(), 1);
}

TEST(NamedSemaphore, ClosingNeverUnlinksAndKeepsTheValue) {
  tavi_test::TempRoot root;
  std::string file;
  {
    auto semaphore = NamedSemaphore::open("/NeverUnlinked");
    ASSERT_NE(semaphore, nullptr);
    file = FileOf(*semaphore);
    // The handle goes out of scope while the value is 0. Closing does not post, so the reopened
    // semaphore below is still held, with nobody left who would release it.
    ASSERT_TRUE(semaphore->tryWait());
  }
  EXPECT_EQ(::access(file.c_str(), F_OK), 0);
  auto again = NamedSemaphore::open("/NeverUnlinked");
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(again->created());
  EXPECT_EQ(again->value(), 0);
}

TEST(NamedSemaphore, PostIfZeroNeverLiftsAboveOne) {
  tavi_test::TempRoot root;
  auto semaphore = NamedSemaphore::open("/PostIfZero");
  ASSERT_NE(semaphore, nullptr);
  // The rows share one semaphore and depend on their order. The first takes it (1 to 0) and
  // postIfZero brings it back to 1. The second finds that 1 and must add nothing: a plain post
  // would make it 2 and let two holders in at once.
  struct Row {
    const char* what;
    bool takeFirst;
    bool posts;
    int after;
  } rows[] = {
      {"held: the release frees it", true, true, 1},
      // A forced entrant releasing after the old holder already did.
      {"already free: nothing to add", false, false, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.takeFirst) {
      ASSERT_TRUE(semaphore->tryWait());
    }
    EXPECT_EQ(semaphore->postIfZero(), row.posts);
    EXPECT_EQ(semaphore->value(), row.after);
  }
}

TEST(NamedSemaphore, TimedWaitAcquiresFreeAndTimesOutHeld) {
  tavi_test::TempRoot root;
  auto semaphore = NamedSemaphore::open("/TimedWait");
  ASSERT_NE(semaphore, nullptr);
  // The first wait takes the only unit, so the next three find 0. A zero or negative time-out
  // amounts to a single try: it gives up on a held semaphore, but the last line shows that it
  // still takes a free one.
  EXPECT_EQ(semaphore->timedWait(20ms), SemaphoreWait::Acquired);
  EXPECT_EQ(semaphore->timedWait(20ms), SemaphoreWait::TimedOut);
  EXPECT_EQ(semaphore->timedWait(0ms), SemaphoreWait::TimedOut);
  EXPECT_EQ(semaphore->timedWait(-5ms), SemaphoreWait::TimedOut);
  semaphore->post();
  EXPECT_EQ(semaphore->timedWait(0ms), SemaphoreWait::Acquired);
}

// An empty handler is needed: SIG_IGN would discard the signal without interrupting the wait, and
// the default action would end the process.
void IgnoreSignal(int) {}

TEST(NamedSemaphore, SignalsDuringTheWaitAreNotFailures) {
  // An interrupted wait reported as a failure would make a caller run
  // without the lock.
  tavi_test::TempRoot root;
  struct sigaction action {};
  action.sa_handler = IgnoreSignal;  // no SA_RESTART: the wait sees EINTR
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  auto semaphore = NamedSemaphore::open("/Interrupted");
  ASSERT_NE(semaphore, nullptr);
  ASSERT_TRUE(semaphore->tryWait());

  std::atomic<bool> done{false};
  // Not atomic, because it is read only after join(), which orders the waiter's write before the
  // read. Starting at Failed means the check cannot pass on a value nobody wrote.
  SemaphoreWait result = SemaphoreWait::Failed;
  std::thread waiter([&] {
    result = semaphore->timedWait(60s);
    done = true;
  });
  // Up to 20 signals, 2 ms apart, so that they do not all arrive before the waiter has blocked.
  // The loop stops early if the wait returns, which at this point could only be a wrong result, as
  // nothing has posted yet.
  for (int i = 0; i < 20 && !done; ++i) {
    ::pthread_kill(waiter.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(2ms);
  }
  // This post is what ends the wait. The 60 s are only an upper bound, far beyond the roughly 40
  // ms of signalling.
  semaphore->post();
  waiter.join();
  EXPECT_EQ(result, SemaphoreWait::Acquired);
  ::sigaction(SIGUSR1, &previous, nullptr);
}

TEST(NamedSemaphore, AnotherProcessSeesTheSameSemaphore) {
  tavi_test::TempRoot root;
  auto semaphore = NamedSemaphore::open("/CrossProcess");
  ASSERT_NE(semaphore, nullptr);
  // The pipe carries one byte from the child once it has tried to take the semaphore. Reading the
  // value before that byte arrives would race with the child.
  int toParent[2];
  ASSERT_EQ(::pipe(toParent), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto own = NamedSemaphore::open("/CrossProcess");
    // The child reports through the pipe because a failed expectation in a forked process would
    // never reach the parent's results. 'y' needs all three: opened, found existing, and taken.
    char ok = (own && !own->created() && own->tryWait()) ? 'y' : 'n';
    if (::write(toParent[1], &ok, 1) != 1) ::_exit(2);
    ::pause();  // holds it until killed
    ::_exit(0);
  }
  char answer = 0;
  ASSERT_EQ(::read(toParent[0], &answer, 1), 1);
  EXPECT_EQ(answer, 'y');
  EXPECT_EQ(semaphore->value(), 0);
  EXPECT_FALSE(semaphore->tryWait());
  // The dead holder never posts: only the caller's policy can recover.
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The child has been reaped, yet the value is still 0: the system does not post on behalf of a
  // dead process. postIfZero then lifts it to 1, and the next wait takes it.
  EXPECT_EQ(semaphore->timedWait(10ms), SemaphoreWait::TimedOut);
  EXPECT_TRUE(semaphore->postIfZero());
  EXPECT_EQ(semaphore->timedWait(10ms), SemaphoreWait::Acquired);
  ::close(toParent[0]);
  ::close(toParent[1]);
}

TEST(NamedSemaphore, RootCreatorGivesTheSemaphoreAway) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  tavi_test::TempRoot root;
  const uid_t user = 54321;
  // The process is really root throughout; simulatedEuid changes only what the layer believes.
  // That is why the "not root" row still expects owner 0: the file is made with the real uid and
  // not handed over.
  struct Row {
    const char* what;
    const char* name;
    bool precreate;       // someone else made it first
    uid_t simulatedEuid;  // the layer's effective user
    uid_t owner;
  } rows[] = {
      {"root creates: given to the user", "/GivenAway", false, 0, user},
      {"existing name: left as it is", "/Existing", true, 0, 0},
      {"not root: kept", "/NotRoot", false, 1000, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::unique_ptr<NamedSemaphore> earlier;
    // Opened without options, so the file stays root's, and the open below finds it instead of
    // creating it.
    if (row.precreate) earlier = NamedSemaphore::open(row.name);
    // The pretended id covers just the one open and is put back before the assertions, so a
    // failing row cannot leave it set.
    tavi_test::setSimulatedEffectiveUserId(row.simulatedEuid);
    auto semaphore = NamedSemaphore::open(row.name, {.ownerWhenCreatedByRoot = user, .guardedUser = user});
    tavi_test::setSimulatedEffectiveUserId(0);
    ASSERT_NE(semaphore, nullptr);
    struct stat info {};
    ASSERT_EQ(::stat(FileOf(*semaphore).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, row.owner);
  }
}

// Any local user may create a name first and keep taking it: a semaphore is
// used only when its file belongs to root or to the user whose files it
// guards, and no one else may write it. (Made here by root and then handed
// over; tests/analytics and tests/config make them as another uid for real.)
TEST(NamedSemaphore, OnlyRootsOrTheGuardedUsersOwnSemaphoreIsUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the files over";
  tavi_test::TempRoot root;
  const uid_t alice = 54321;
  const uid_t mallory = 54322;
  using Reason = platform::NamedSemaphoreRefusal::Reason;
  struct Row {
    const char* what;
    uid_t owner;
    mode_t mode;
    std::optional<uid_t> guarded;  // none: this process's user (root)
    Reason reason;
  } rows[] = {
      {"root's, private", 0, 0600, alice, Reason::kNone},
      {"the guarded user's own", alice, 0600, alice, Reason::kNone},
      {"another user's", mallory, 0600, alice, Reason::kForeign},
      {"another user's, for root's files", alice, 0600, std::nullopt, Reason::kForeign},
      {"root's, but anyone may write it", 0, 0666, alice, Reason::kForeign},
      {"the user's, group-writable", alice, 0620, alice, Reason::kForeign},
      {"the user's, readable by all", alice, 0644, alice, Reason::kNone},
  };
  int number = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row needs a fresh name, since closing a semaphore leaves its file, with the changed
    // owner and mode, in place.
    const std::string name = "/Owner" + std::to_string(++number);
    std::string file;
    {
      auto made = NamedSemaphore::open(name);
      ASSERT_NE(made, nullptr);
      file = FileOf(*made);
    }
    // A group of -1 tells chown to leave the group alone, so the rows differ only in owner and
    // mode.
    ASSERT_EQ(::chown(file.c_str(), row.owner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(file.c_str(), row.mode), 0);
    platform::NamedSemaphoreRefusal refusal;
    auto semaphore = NamedSemaphore::open(name, {.guardedUser = row.guarded}, &refusal);
    EXPECT_EQ(refusal.reason, row.reason);
    EXPECT_EQ(semaphore != nullptr, row.reason == Reason::kNone);
    if (row.reason == Reason::kForeign) {
      EXPECT_EQ(refusal.owner, row.owner);
      EXPECT_EQ(refusal.mode, row.mode);
      // Spells the mode as octal digits by hand: 0620 is 400 in decimal, and 400 / 64 = 6, 400 / 8
      // % 8 = 2, 400 % 8 = 0 give "0620".
      EXPECT_EQ(refusal.describe(), "its file belongs to uid " + std::to_string(row.owner) +
                                        " with mode 0" + std::to_string(row.mode / 64) +
                                        std::to_string(row.mode / 8 % 8) +
                                        std::to_string(row.mode % 8));
    }
  }
}

TEST(NamedSemaphore, AnOpenThatFailsSaysWhy) {
  ::setenv("KVX_PLATFORM_ROOT", "/nonexistent/tavi-semaphore-root", 1);
  platform::NamedSemaphoreRefusal refusal;
  EXPECT_EQ(NamedSemaphore::open("/X", {}, &refusal), nullptr);
  EXPECT_EQ(refusal.reason, platform::NamedSemaphoreRefusal::Reason::kCannotOpen);
  // The caller sees EINVAL here, not the ENOENT that a stat of the missing directory gives.
  EXPECT_EQ(refusal.error, EINVAL);
  EXPECT_EQ(refusal.describe(), "it cannot be opened (errno " + std::to_string(EINVAL) + ")");
  ::unsetenv("KVX_PLATFORM_ROOT");
}

TEST(NamedSemaphoreName, EachUsersOwnNameCarriesTheUidBeforeTheSandboxSuffix) {
  tavi_test::TempRoot root;
  // perUserSemaphoreName adds only the uid, even inside a sandbox; the suffix comes from
  // namedSemaphoreSystemName afterwards. Uid 0 gets its number like any other user.
  EXPECT_EQ(platform::perUserSemaphoreName("/AnalyticsQueueSemaphore", 501),
            "/AnalyticsQueueSemaphore.501");
  EXPECT_EQ(platform::namedSemaphoreSystemName(
                platform::perUserSemaphoreName("/AnalyticsQueueSemaphore", 0)),
            "/AnalyticsQueueSemaphore.0" + RootSuffix(root.path()));
}

}  // namespace
