/*
 * Runs a scripted HTTP server on the loopback address with one acceptor thread and one worker
 * thread per connection. A worker gathers bytes until a full request is there, records it, asks
 * the script for a reply and writes that, looping while the connection stays open. The mutex
 * guards the recorded requests, the connection count and the stop and release flags, and the
 * condition variable announces changes to them. Reads and accepts poll in short steps, so that the
 * threads notice the stop flag and the destructor can join them.
 */
#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace tavi_test {
namespace {

// Upper limit of one poll, and so roughly how long an idle thread takes to see that the server is
// stopping.
constexpr int kPollMilliseconds = 50;

int listenOnLoopback(int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname below reads back which one it was.
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd, 16) != 0) {
    ::close(fd);
    throw std::runtime_error("bind/listen failed");
  }
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
}

// One connection's byte stream, plain or TLS.
class Stream {
 public:
  Stream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  // >0 bytes, 0 nothing yet, -1 closed or failed.
  int readSome(char* buffer, int size) {
    // TLS may already hold decrypted bytes that poll cannot see on the socket. Polling then could
    // report nothing while data is ready, so the poll is skipped.
    if (ssl_ == nullptr || SSL_pending(ssl_) == 0) {
      pollfd wait{fd_, POLLIN, 0};
      int ready = ::poll(&wait, 1, kPollMilliseconds);
      if (ready == 0) return 0;
      if (ready < 0) return -1;
    }
    if (ssl_ != nullptr) {
      int got = SSL_read(ssl_, buffer, size);
      if (got > 0) return got;
      int error = SSL_get_error(ssl_, got);
      // WANT_READ counts as nothing yet, and the caller tries again. Other errors, including an
      // orderly TLS shutdown, end the stream.
      return error == SSL_ERROR_WANT_READ ? 0 : -1;
    }
    ssize_t got = ::recv(fd_, buffer, static_cast<size_t>(size), 0);
    return got > 0 ? static_cast<int>(got) : -1;
  }
  void write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      int wrote;
      if (ssl_ != nullptr) {
        wrote = SSL_write(ssl_, bytes.data() + done, static_cast<int>(bytes.size() - done));
      } else {
        wrote = static_cast<int>(::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL));
      }
      // A failed write drops the rest without a report; the serving loop meets the closed
      // connection on its next read.
      if (wrote <= 0) return;
      done += static_cast<std::size_t>(wrote);
    }
  }

 private:
  int fd_;
  SSL* ssl_;
};

// Expects a head that still has its closing blank line. For "GET / HTTP/1.1\r\n\r\n" the request
// line ends at 14 and the scan starts at 16, where the next line end is found at once, so there
// are no fields. Lines without a colon are skipped, and bodyLength stays 0 unless a Content-Length
// field is found.
bool parseHead(const std::string& head, RecordedRequest* request, std::size_t* bodyLength) {
  std::size_t lineEnd = head.find("\r\n");
  request->requestLine = head.substr(0, lineEnd);
  std::size_t at = lineEnd + 2;
  *bodyLength = 0;
  while (at < head.size()) {
    std::size_t end = head.find("\r\n", at);
    if (end == std::string::npos || end == at) break;
    std::string line = head.substr(at, end - at);
    at = end + 2;
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    // Drops blanks after the colon only; a value made of nothing but blanks becomes empty.
    std::size_t first = value.find_first_not_of(" \t");
    value = first == std::string::npos ? "" : value.substr(first);
    if (::strcasecmp(name.c_str(), "Content-Length") == 0) *bodyLength = std::strtoul(value.c_str(), nullptr, 10);
    request->fields.emplace_back(name, value);
  }
  return true;
}

}  // namespace

std::string RecordedRequest::field(const std::string& name) const {
  for (const auto& [n, v] : fields) {
    if (::strcasecmp(n.c_str(), name.c_str()) == 0) return v;
  }
  return "";
}

int RecordedRequest::fieldCount(const std::string& name) const {
  int count = 0;
  for (const auto& entry : fields) {
    if (::strcasecmp(entry.first.c_str(), name.c_str()) == 0) ++count;
  }
  return count;
}

// extraFields is pasted in as is, so each field in it must end with its own "\r\n".
// HttpResponse(204, "A: b\r\n") gives the status line, then "A: b", then "Content-Length: 0" and
// the blank line.
std::string HttpResponse(int status, const std::string& extraFields, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\n" + extraFields +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

LoopbackServer::LoopbackServer(Script script, SSL_CTX* tls) : script_(std::move(script)), tls_(tls) {
  // OpenSSL writes with write(): a client that hung up must not end the test.
  ::signal(SIGPIPE, SIG_IGN);
  listenFd_ = listenOnLoopback(&port_);
  // Started last, because the loop uses the listening socket as soon as it runs.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // The acceptor goes first: it alone adds to workers_, so once it has ended the vector can be
  // walked without a lock. The socket is closed after that, when no thread polls it any more.
  acceptor_.join();
  for (std::thread& worker : workers_) worker.join();
  ::close(listenFd_);
}

std::string LoopbackServer::url() const {
  return std::string(tls_ != nullptr ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool LoopbackServer::waitForRequests(int n) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is checked before sleeping too, so requests recorded earlier count. The result
  // is false if n is not reached within 10 seconds.
  return changed_.wait_for(lock, std::chrono::seconds(10),
                           [&] { return static_cast<int>(requests_.size()) >= n; });
}

void LoopbackServer::release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
  }
  // released_ is never set back, so replies that ask to wait after this call go out without
  // blocking.
  changed_.notify_all();
}

void LoopbackServer::acceptLoop() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
    }
    pollfd wait{listenFd_, POLLIN, 0};
    if (::poll(&wait, 1, kPollMilliseconds) <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int connection;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      connection = ++connections_;
    }
    workers_.emplace_back([this, fd, connection] { serve(fd, connection); });
  }
}

void LoopbackServer::serve(int fd, int connection) {
  // Takes the lock for each look at the flag, so it must not be called while mutex_ is held.
  auto stopping = [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
  };
  SSL* ssl = nullptr;
  if (tls_ != nullptr) {
    ssl = SSL_new(tls_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {  // the client refused the certificate
      SSL_free(ssl);
      ::close(fd);
      return;
    }
  }
  Stream stream(fd, ssl);
  std::string pending;
  bool open = true;
  while (open && !stopping()) {
    // pending carries over between rounds, so bytes of a following request that arrived early are
    // parsed before the socket is read again.
    std::size_t headEnd = pending.find("\r\n\r\n");
    char buffer[4096];
    if (headEnd == std::string::npos) {
      int got = stream.readSome(buffer, sizeof(buffer));
      if (got < 0) break;
      // A poll that timed out gives 0 and appends nothing; the loop then checks the stop flag
      // again.
      pending.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    RecordedRequest request;
    request.connection = connection;
    std::size_t bodyLength = 0;
    parseHead(pending.substr(0, headEnd + 4), &request, &bodyLength);
    // With the blank line found at 60 and a Content-Length of 5, the request is 60 + 4 + 5 = 69
    // bytes. Whatever lies beyond that belongs to the next request.
    std::size_t total = headEnd + 4 + bodyLength;
    while (pending.size() < total && !stopping()) {
      int got = stream.readSome(buffer, sizeof(buffer));
      if (got < 0) break;
      pending.append(buffer, static_cast<std::size_t>(got));
    }
    // The connection ended or the server is stopping before the body was complete; such a request
    // is neither recorded nor answered.
    if (pending.size() < total) break;
    request.raw = pending.substr(0, total);
    request.body = pending.substr(headEnd + 4, bodyLength);
    pending.erase(0, total);
    int index;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Index and insertion share one lock, so the index given to the script is the request's
      // position in requests(), even with several connections.
      index = static_cast<int>(requests_.size());
      requests_.push_back(request);
    }
    changed_.notify_all();
    // Called without the lock, so a script may use requests() or release(). Scripts for different
    // connections can run at the same time and must guard their own shared state.
    Reply reply = script_(request, index);
    if (reply.never || reply.waitForRelease) {
      std::unique_lock<std::mutex> lock(mutex_);
      // Waiting gives up the mutex, so other connections carry on. A reply marked never can be
      // woken only by the stop flag, even after release().
      changed_.wait(lock, [&] { return stopping_ || (released_ && !reply.never); });
      if (stopping_) break;
    }
    stream.write(reply.bytes);
    if (reply.close) open = false;
  }
  if (ssl != nullptr) {
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  ::close(fd);
}

int ClosedLoopbackPort() {
  int port = 0;
  // The port was free a moment ago and nothing holds it now, so a connection to it should be
  // refused. Another process could still take it later.
  int fd = listenOnLoopback(&port);
  ::close(fd);
  return port;
}

}  // namespace tavi_test
