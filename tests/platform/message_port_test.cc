#include "platform/message_port.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/temp_root.h"

namespace {

// Every test its own name: the abstract namespace is machine-wide.
std::string UniqueName(const char* what) {
  return std::string("tavi test port ") + what + " " + std::to_string(::getpid());
}

// Runs the owner's side until `stop` is set.
class Dispatcher {
 public:
  explicit Dispatcher(platform::LocalMessagePort* port) : thread_([this, port] {
      while (!stop_) {
        port->dispatchPending([this](std::int32_t id) { seen_.push_back(id); });
        ::usleep(1000);
      }
    }) {}
  ~Dispatcher() {
    stop_ = true;
    thread_.join();
  }
  std::vector<std::int32_t> stopAndTake() {
    stop_ = true;
    thread_.join();
    thread_ = std::thread([] {});
    return seen_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::int32_t> seen_;
  std::thread thread_;
};

TEST(MessagePortTest, MessageIdsArriveAndAreAnswered) {
  const std::string name = UniqueName("ids");
  auto port = platform::LocalMessagePort::create(name);
  ASSERT_NE(port, nullptr);
  Dispatcher dispatcher(port.get());
  for (std::int32_t id : {1, 2, -7, 0x01020304}) {
    EXPECT_EQ(platform::sendToMessagePort(name, id, 1.0, 1.0), platform::PortSendResult::Sent) << id;
  }
  EXPECT_EQ(dispatcher.stopAndTake(), (std::vector<std::int32_t>{1, 2, -7, 0x01020304}));
}

// The wire format: 4 bytes, little-endian; a message of another length is
// dropped without reaching the handler.
TEST(MessagePortTest, WireFormatIsFourLittleEndianBytes) {
  const std::string name = UniqueName("wire");
  auto port = platform::LocalMessagePort::create(name);
  ASSERT_NE(port, nullptr);
  Dispatcher dispatcher(port.get());
  auto sendRaw = [&](const std::string& bytes) {
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    char answer[4];
    ssize_t got = ::recv(fd, answer, sizeof(answer), 0);
    ::close(fd);
    return got;
  };
  EXPECT_EQ(sendRaw(std::string("\x01\x00\x00\x00", 4)), 0);  // the empty answer
  sendRaw(std::string("\x01\x00\x00", 3));
  sendRaw(std::string("\x01\x00\x00\x00\x00", 5));
  EXPECT_EQ(sendRaw(std::string("\x00\x01\x00\x00", 4)), 0);
  EXPECT_EQ(dispatcher.stopAndTake(), (std::vector<std::int32_t>{1, 256}));
}

TEST(MessagePortTest, NameTakenOnceAndFreedByInvalidate) {
  const std::string name = UniqueName("once");
  auto port = platform::LocalMessagePort::create(name);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(platform::LocalMessagePort::create(name), nullptr);
  port->invalidate();
  EXPECT_FALSE(port->isValid());
  EXPECT_EQ(platform::sendToMessagePort(name, 1, 1.0, 1.0), platform::PortSendResult::NoSuchPort);
  auto again = platform::LocalMessagePort::create(name);
  EXPECT_NE(again, nullptr);
  again.reset();
  EXPECT_EQ(platform::sendToMessagePort(name, 1, 1.0, 1.0), platform::PortSendResult::NoSuchPort);
}

TEST(MessagePortTest, NoSuchPortAndAnOwnerThatNeverAnswers) {
  EXPECT_EQ(platform::sendToMessagePort(UniqueName("nobody"), 1, 1.0, 1.0),
            platform::PortSendResult::NoSuchPort);
  const std::string name = UniqueName("silent");
  auto port = platform::LocalMessagePort::create(name);
  ASSERT_NE(port, nullptr);
  // Nobody dispatches: the sender gives up after its receive time-out.
  EXPECT_EQ(platform::sendToMessagePort(name, 1, 0.2, 0.2), platform::PortSendResult::ReceiveTimeout);
}

// The handler may invalidate the port it is called from; later messages
// find no port.
TEST(MessagePortTest, HandlerMayInvalidateThePort) {
  const std::string name = UniqueName("invalidate");
  auto port = platform::LocalMessagePort::create(name);
  ASSERT_NE(port, nullptr);
  std::atomic<int> calls{0};
  std::thread owner([&] {
    while (port->isValid()) {
      port->dispatchPending([&](std::int32_t) {
        ++calls;
        port->invalidate();
      });
      ::usleep(1000);
    }
  });
  EXPECT_EQ(platform::sendToMessagePort(name, 1, 1.0, 1.0), platform::PortSendResult::Sent);
  owner.join();
  EXPECT_EQ(platform::sendToMessagePort(name, 1, 1.0, 1.0), platform::PortSendResult::NoSuchPort);
  EXPECT_EQ(calls.load(), 1);
}

// A port lives for one attempt, and a message belongs to the port it
// reached: one still waiting when its port is invalidated reaches no later
// port of the same name (its sender learns that it was not answered), while
// a message sent to the later port does.
TEST(MessagePortTest, AMessageWaitingOnAnInvalidatedPortReachesNoLaterPort) {
  const std::string name = UniqueName("later");
  auto earlier = platform::LocalMessagePort::create(name);
  ASSERT_NE(earlier, nullptr);
  std::atomic<int> sent{-1};
  std::thread sender(
      [&] { sent = static_cast<int>(platform::sendToMessagePort(name, 1, 1.0, 1.0)); });
  // The sender's connection waits on the earlier port, undispatched.
  pollfd waiting{earlier->pollFd(), POLLIN, 0};
  EXPECT_EQ(::poll(&waiting, 1, 5000), 1);
  earlier->invalidate();
  sender.join();
  EXPECT_NE(sent.load(), static_cast<int>(platform::PortSendResult::Sent));

  auto later = platform::LocalMessagePort::create(name);
  ASSERT_NE(later, nullptr);
  Dispatcher dispatcher(later.get());
  EXPECT_EQ(platform::sendToMessagePort(name, 2, 1.0, 1.0), platform::PortSendResult::Sent);
  EXPECT_EQ(dispatcher.stopAndTake(), (std::vector<std::int32_t>{2}));
}

// Only the port's own user (or root) is heard: a message from a process of
// another user reaches no handler, and the port goes on serving its own.
TEST(MessagePortTest, AMessageFromAnotherUserReachesNoHandler) {
  if (::geteuid() != 0) GTEST_SKIP() << "sending as another user needs root";
  const std::string name = UniqueName("other user");
  auto port = platform::LocalMessagePort::create(name);
  ASSERT_NE(port, nullptr);
  // Forked before the dispatcher's thread starts: the child has one thread.
  tavi_test::ChildProcess child([&](tavi_test::ChildProcess&) {
    constexpr gid_t kNobodyGroup = 65534;
    constexpr uid_t kNobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobodyGroup) != 0 || ::setuid(kNobody) != 0) {
      return 2;
    }
    // An unheard peer's connection is closed without a word, which the
    // sender cannot tell from the empty answer: only the handler tells.
    static_cast<void>(platform::sendToMessagePort(name, 9, 1.0, 1.0));
    return 0;
  });
  ASSERT_TRUE(child.started());
  Dispatcher dispatcher(port.get());
  const int status = child.wait();
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "this machine does not let root become nobody";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(platform::sendToMessagePort(name, 1, 1.0, 1.0), platform::PortSendResult::Sent);
  EXPECT_EQ(dispatcher.stopAndTake(), (std::vector<std::int32_t>{1}));
}

}  // namespace
