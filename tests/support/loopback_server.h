// A scripted HTTP/1.1 server (or proxy: it answers absolute-form requests and
// CONNECT the same way) on 127.0.0.1, optionally over TLS, that records every
// request it reads. Each connection gets a thread of its own; keep-alive is
// honoured until a reply asks to close.
#pragma once

#include <openssl/ssl.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavi_test {

struct RecordedRequest {
  std::string raw;          // every byte read for this request, head and body
  std::string requestLine;  // "POST /p HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;
  int connection = 0;       // 1, 2, ... in order of acceptance

  // The first field of that name (case-insensitive), "" when none.
  std::string field(const std::string& name) const;
  // How many fields carry that name (case-insensitive).
  int fieldCount(const std::string& name) const;
};

struct Reply {
  std::string bytes;            // written as is
  bool close = false;           // close the connection after writing
  bool waitForRelease = false;  // write only once release() is called
  bool never = false;           // never answer (until the server stops)
};

// "HTTP/1.1 <status> X\r\n" + extra fields + "Content-Length" + body.
std::string HttpResponse(int status, const std::string& extraFields = "",
                         const std::string& body = "");

class LoopbackServer {
 public:
  // script(request, zero-based index of the request over the server's life)
  using Script = std::function<Reply(const RecordedRequest&, int index)>;
  // tls: a server context (owned by the caller, outliving the server); null
  // for plain HTTP.
  explicit LoopbackServer(Script script, SSL_CTX* tls = nullptr);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (https:// with TLS).
  std::string url() const;
  std::vector<RecordedRequest> requests() const;
  // Waits (a few seconds at most) until n requests have been read.
  bool waitForRequests(int n) const;
  // Lets every reply that waits for release go.
  void release();

 private:
  void acceptLoop();
  void serve(int fd, int connection);

  Script script_;
  SSL_CTX* tls_;
  int listenFd_ = -1;
  int port_ = 0;
  bool stopping_ = false;
  bool released_ = false;
  int connections_ = 0;
  std::vector<RecordedRequest> requests_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A port on 127.0.0.1 that nothing listens on (bound, then closed).
int ClosedLoopbackPort();

}  // namespace tavi_test
