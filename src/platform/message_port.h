// Named local message ports (CFMessagePort local and remote ports) on an
// abstract AF_UNIX socket.
//
// Wire format: a port named N is the abstract socket address "\0" + N (no
// terminator), of type SOCK_SEQPACKET. A sender connects, sends one message of
// exactly 4 bytes, the message id as a little-endian signed 32-bit integer,
// and waits for the answer, an empty message. Messages of another length are
// dropped without an answer. Sends use MSG_NOSIGNAL.
//
// The owner accepts a message only from its own process, or from a peer whose
// uid (SO_PEERCRED) is the owner's real uid, effective uid or 0: the real uid
// counts because a folder lookup may have switched the effective uid at the
// moment the message arrives. Other peers are disconnected unread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

class LocalMessagePort {
 public:
  // Null when the name is in use (by any process) or the socket cannot be
  // made. The port exists until invalidate() or destruction.
  static std::unique_ptr<LocalMessagePort> create(const std::string& name);
  ~LocalMessagePort();
  LocalMessagePort(const LocalMessagePort&) = delete;
  LocalMessagePort& operator=(const LocalMessagePort&) = delete;

  // Readable when a sender waits; -1 once invalidated.
  int pollFd() const { return fd_; }
  // Receives every waiting message, calls handler(message id) for each one
  // from an accepted peer and answers it. The handler may invalidate the
  // port. Only the owning thread calls this.
  void dispatchPending(const std::function<void(std::int32_t messageId)>& handler);
  // Frees the name at once; later senders find no port.
  void invalidate();
  bool isValid() const { return fd_ >= 0; }

 private:
  explicit LocalMessagePort(int fd) : fd_(fd) {}
  void handleConnection(int connection,
                        const std::function<void(std::int32_t messageId)>& handler);
  int fd_;
};

enum class PortSendResult { Sent, NoSuchPort, SendTimeout, ReceiveTimeout, Failed };

// Sends one message and waits for its answer (which is discarded). Any thread.
PortSendResult sendToMessagePort(const std::string& name, std::int32_t messageId,
                                 double sendTimeoutSeconds, double receiveTimeoutSeconds);

}  // namespace platform
