/*
 * Carries single 32-bit numbers between local processes over Unix sequenced-packet sockets with
 * abstract names. The owner creates a listening port and calls dispatchPending to take what has
 * arrived. A sender opens one connection per message, sends four bytes and waits for the owner's
 * answer, which goes out after the handler has returned.
 */
#include "platform/message_port.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/unique_fd.h"

namespace platform {
namespace {

constexpr int kBacklog = 8;
// How long the owner waits for the 4 bytes of a peer that has connected.
constexpr int kMessageWaitMilliseconds = 1000;

// An abstract name starts with a zero byte, left by the memset, and has no terminator: the length
// alone says where it ends. With sun_path at offset 2, "job" gives 2 + 1 + 3 = 6. Such a name
// leaves no file behind. An empty or overlong name is refused.
bool abstractAddress(const std::string& name, sockaddr_un* address, socklen_t* length) {
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  if (name.empty() || name.size() + 1 > sizeof(address->sun_path)) return false;
  std::memcpy(address->sun_path + 1, name.data(), name.size());
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return true;
}

// These are the ids the kernel recorded at connect, not something the peer sends. An abstract name
// has no file mode to limit who connects, so this test decides it: this process, the same real or
// effective user, or root.
bool peerAccepted(int connection) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  if (credentials.pid == ::getpid()) return true;
  return credentials.uid == ::getuid() || credentials.uid == ::geteuid() || credentials.uid == 0;
}

// 1.25 becomes 1 second and 250000 microseconds. Zero and negative times become 1 microsecond.
timeval toTimeval(double seconds) {
  if (seconds < 0) seconds = 0;
  timeval value{};
  value.tv_sec = static_cast<time_t>(seconds);
  value.tv_usec = static_cast<suseconds_t>((seconds - static_cast<double>(value.tv_sec)) * 1e6);
  // A zero timeval means "no time-out" to the kernel.
  if (value.tv_sec == 0 && value.tv_usec == 0) value.tv_usec = 1;
  return value;
}

// An expired SO_SNDTIMEO or SO_RCVTIMEO shows up as EAGAIN, or as EINPROGRESS from a connect.
bool isTimeout(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS || error == ETIMEDOUT;
}

}  // namespace

// Null also when another socket already holds the name. Each early return closes the socket
// through UniqueFd; release() hands it to the port at the end.
std::unique_ptr<LocalMessagePort> LocalMessagePort::create(const std::string& name) {
  sockaddr_un address;
  socklen_t length = 0;
  if (!abstractAddress(name, &address, &length)) return nullptr;
  UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return nullptr;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) return nullptr;
  if (::listen(fd.get(), kBacklog) != 0) return nullptr;
  return std::unique_ptr<LocalMessagePort>(new LocalMessagePort(fd.release()));
}

LocalMessagePort::~LocalMessagePort() { invalidate(); }

// Can be called repeatedly: the -1 keeps the destructor from closing a number that may since
// belong to another file.
void LocalMessagePort::invalidate() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void LocalMessagePort::dispatchPending(
    const std::function<void(std::int32_t messageId)>& handler) {
  // The descriptor is tested on each turn because a handler may invalidate the port while messages
  // are being dispatched.
  while (fd_ >= 0) {
    int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EINTR) continue;
      return;  // nothing more waiting (the listening socket is non-blocking)
    }
    handleConnection(connection, handler);
  }
}

void LocalMessagePort::handleConnection(
    int connection, const std::function<void(std::int32_t messageId)>& handler) {
  UniqueFd peer(connection);
  if (!peerAccepted(peer.get())) return;
  // A silent peer holds up the dispatching thread for up to this wait, and the connections behind
  // it as well.
  pollfd wait{peer.get(), POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&wait, 1, kMessageWaitMilliseconds);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return;
  unsigned char bytes[8];
  // MSG_TRUNC makes recv return the packet's full length, so a longer packet is refused instead of
  // being read in part.
  ssize_t got = ::recv(peer.get(), bytes, sizeof(bytes), MSG_DONTWAIT | MSG_TRUNC);
  if (got != 4) return;
  // Low byte first, whatever the machine's byte order, matching the sender: bytes 5, 1, 0, 0 give
  // 261.
  std::uint32_t raw = static_cast<std::uint32_t>(bytes[0]) |
                      (static_cast<std::uint32_t>(bytes[1]) << 8) |
                      (static_cast<std::uint32_t>(bytes[2]) << 16) |
                      (static_cast<std::uint32_t>(bytes[3]) << 24);
  // Runs before the answer is sent, so the sender's receive time-out has to cover the handler's
  // work too.
  if (handler) handler(static_cast<std::int32_t>(raw));
  ::send(peer.get(), "", 0, MSG_NOSIGNAL | MSG_DONTWAIT);
}

PortSendResult sendToMessagePort(const std::string& name, std::int32_t messageId,
                                 double sendTimeoutSeconds, double receiveTimeoutSeconds) {
  sockaddr_un address;
  socklen_t length = 0;
  if (!abstractAddress(name, &address, &length)) return PortSendResult::NoSuchPort;
  UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return PortSendResult::Failed;
  // Set before connect, because the send time-out also limits a connect that waits on a full
  // backlog.
  timeval sendTimeout = toTimeval(sendTimeoutSeconds);
  timeval receiveTimeout = toTimeval(receiveTimeoutSeconds);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof(sendTimeout));
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &receiveTimeout, sizeof(receiveTimeout));
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
    // An abstract name nobody listens on gives ECONNREFUSED.
    if (errno == ECONNREFUSED || errno == ENOENT) return PortSendResult::NoSuchPort;
    return isTimeout(errno) ? PortSendResult::SendTimeout : PortSendResult::Failed;
  }
  std::uint32_t raw = static_cast<std::uint32_t>(messageId);
  unsigned char bytes[4] = {static_cast<unsigned char>(raw), static_cast<unsigned char>(raw >> 8),
                            static_cast<unsigned char>(raw >> 16),
                            static_cast<unsigned char>(raw >> 24)};
  if (::send(fd.get(), bytes, sizeof(bytes), MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(bytes))) {
    return isTimeout(errno) ? PortSendResult::SendTimeout : PortSendResult::Failed;
  }
  unsigned char answer[1];
  ssize_t got;
  do {
    got = ::recv(fd.get(), answer, sizeof(answer), 0);
  } while (got < 0 && errno == EINTR);
  // The answer is an empty packet, so a return of 0 is the normal case here.
  if (got >= 0) return PortSendResult::Sent;
  return isTimeout(errno) ? PortSendResult::ReceiveTimeout : PortSendResult::Failed;
}

}  // namespace platform
