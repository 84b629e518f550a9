// The connector over the libcurl transport against servers and proxies that
// the tests run on 127.0.0.1: statuses, the bytes on the wire, time-outs,
// cancellation (in the process and through the cancel port), proxies and
// their authentication, and TLS verification.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>

#include "analytics/http_connector.h"
#include "analytics/support/completion_recorder.h"
#include "support/child_process.h"
#include "platform/message_port.h"
#include "support/loopback_server.h"
#include "support/temp_root.h"
#include "support/test_certificates.h"

namespace {

using analytics_test::CompletionRecorder;
using analytics_test::SendAndWait;
using tavi_test::HttpResponse;
using tavi_test::LoopbackServer;
using tavi_test::RecordedRequest;
using tavi_test::Reply;
using velmo::qel::analytics::CancelPortName;
using velmo::qel::analytics::HTTPConnector;
using velmo::qel::analytics::HTTPHeaderMap;

// Sets just the bytes of the reply; the other fields keep their defaults, so it is neither held
// nor withheld as in Never() and StartHeldRequest().
Reply Respond(const std::string& bytes) { return Reply{bytes}; }

// The script keeps its own copy of the bytes, so a caller may pass a temporary. It looks at
// neither the request nor the counter, so a retry gets the same answer as the first request.
LoopbackServer::Script Always(const std::string& bytes) {
  return [bytes](const RecordedRequest&, int) { return Respond(bytes); };
}

// The server still reads and records the request; it just sends nothing back. That lets a test
// tell a wait for the answer from a failure to connect.
LoopbackServer::Script Never() {
  return [](const RecordedRequest&, int) {
    Reply reply;
    reply.never = true;
    return reply;
  };
}

// Members are destroyed in reverse order, recorder_ first, while an attempt holds a plain pointer
// to it. Tests that start one with sendAsync() therefore call waitIdle() before they read the
// result or return.
class ConnectorWireTest : public ::testing::Test {
 protected:
  // A server whose reply of that status waits for release(), and a request
  // of connector_ that has reached it; null when it did not get there.
  std::unique_ptr<LoopbackServer> StartHeldRequest(int status) {
    // Holding the reply keeps the attempt open for as long as the test needs, so a cancel message
    // can be sent while it surely is in progress, with no sleeps.
    auto server = std::make_unique<LoopbackServer>([status](const RecordedRequest&, int) {
      Reply reply{HttpResponse(status)};
      reply.waitForRelease = true;
      return reply;
    });
    // sendAsync() returns 0 when the attempt has started. The || matters: waitForRequests() is
    // reached only after such a start, as otherwise no request would come.
    if (connector_.sendAsync(server->url(), "/p", "POST", {}, "", 0, &recorder_, 60,
                             &CompletionRecorder::callback) != 0 ||
        !server->waitForRequests(1)) {
      return nullptr;
    }
    // The caller owns the server and must keep it until it has called release() and then
    // waitIdle(); without the release the reply stays held.
    return server;
  }

  // Declared before connector_, so the root exists before the connector is built and outlives it.
  // TlsTest puts its trust store here.
  tavi_test::TempRoot root_;
  // This string does not show up on the wire: ExactRequestBytes uses this connector and finds
  // "NXQLib Agent" as the User-Agent.
  HTTPConnector connector_{"VELMO_ANALYTICS_CLIENT_MAC_1.0"};
  CompletionRecorder recorder_;
};

TEST_F(ConnectorWireTest, OnlyA2xxStatusCountsAsSuccess) {
  // A 2xx status maps to 0 and the others to the status itself, so 404 gives 404. The 600 row
  // shows that a number above the usual 5xx range is passed on unchanged too.
  const struct {
    int status;
    int result;
  } rows[] = {{200, 0}, {204, 0}, {302, 302}, {404, 404}, {503, 503}, {600, 600}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.status);
    // The relative Location points back to this same server, so following it would show up below
    // as a second request.
    std::string extra = row.status == 302 ? "Location: /elsewhere\r\n" : "";
    // A new server and recorder for each row keep the request count and the result from carrying
    // over; the connector is shared by the rows.
    LoopbackServer server(Always(HttpResponse(row.status, extra)));
    CompletionRecorder recorder;
    EXPECT_EQ(SendAndWait(connector_, recorder, server.url(), "/v1/in"), row.result);
    // A redirect is not followed.
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

// The request as the server reads it, byte for byte: the fixed fields in
// order, the caller's content-type in place of the fixed one, each name
// once, the padded Content-Length, no Expect or Accept of libcurl's own.
TEST_F(ConnectorWireTest, ExactRequestBytes) {
  LoopbackServer server(Always(HttpResponse(200)));
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  const std::string body = "{\"events\":1}";
  // Guards the literal 12 in the expected bytes below: if the body is edited, this fails first and
  // names the cause.
  ASSERT_EQ(body.size(), 12u);
  // The lower-case name must replace the fixed Content-Type regardless of case, and keep the
  // caller's spelling and the fixed field's position. x-api-key matches no fixed field, so it goes
  // after them.
  HTTPHeaderMap headers{{"content-type", "application/json"}, {"x-api-key", "k3y"}};
  EXPECT_EQ(SendAndWait(connector_, recorder_, server.url(), "/v1/ingest?x=1", "POST", headers, body), 0);
  ASSERT_EQ(server.requests().size(), 1u);
  // Compares the whole request, so an added, missing or reordered field fails. Content-Length has
  // four spaces before 12, and Proxy-Connection is sent although the request goes straight to the
  // server.
  EXPECT_EQ(server.requests()[0].raw,
            "POST /v1/ingest?x=1 HTTP/1.1\r\n"
            "Host: " + host + "\r\n"
            "User-Agent: NXQLib Agent\r\n"
            "content-type: application/json\r\n"
            "Content-Length:    12\r\n"
            "Proxy-Connection: keep-alive\r\n"
            "x-api-key: k3y\r\n"
            "\r\n" + body);

  // The server keeps its list across requests, so this one is at index 1. With no headers and no
  // body given, the fixed Content-Type stays and the length is a plain 0 without padding.
  CompletionRecorder empty;
  EXPECT_EQ(SendAndWait(connector_, empty, server.url(), "/q", "GET"), 0);
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[1].raw,
            "GET /q HTTP/1.1\r\n"
            "Host: " + host + "\r\n"
            "User-Agent: NXQLib Agent\r\n"
            "Content-Type: text/xml; charset=utf-8\r\n"
            "Content-Length: 0\r\n"
            "Proxy-Connection: keep-alive\r\n"
            "\r\n");
}

TEST_F(ConnectorWireTest, ResponseFieldsAndABoundedBody) {
  std::string fields;
  // Builds "X-F0: v0" to "X-F24: v24", enough fields to show that the callback's map is not cut
  // short after a few.
  for (int i = 0; i < 25; ++i) fields += "X-F" + std::to_string(i) + ": v" + std::to_string(i) + "\r\n";
  // 3 * 1024 * 1024 / 2 is 1572864 bytes, one and a half MiB, so half a MiB lies beyond what is
  // kept.
  const std::string big(3 * 1024 * 1024 / 2, 'b');
  LoopbackServer server(Always(HttpResponse(200, fields, big)));
  // Dropping the end of the body is not an error: the result is still 0.
  EXPECT_EQ(SendAndWait(connector_, recorder_, server.url(), "/p"), 0);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(recorder_.headers["X-F" + std::to_string(i)], "v" + std::to_string(i));
  // The field still gives the full 1572864, so a receiver can tell from it that the kept body is
  // shorter than what was sent.
  EXPECT_EQ(recorder_.headers["Content-Length"], std::to_string(big.size()));
  // A large body is read to its end but only its first MiB is kept.
  EXPECT_EQ(recorder_.body.size(), platform::http::kMaxKeptBodyBytes);
}

TEST_F(ConnectorWireTest, ServerThatNeverAnswersTimesOut) {
  LoopbackServer server(Never());
  // The last argument is the time-out; 2 is the result for an attempt that ran out of time.
  EXPECT_EQ(SendAndWait(connector_, recorder_, server.url(), "/p", "POST", {}, "x", 1), 2);
  // The request did arrive, so the time ran out in the wait for the answer and not while
  // connecting.
  EXPECT_EQ(server.requests().size(), 1u);
}

// libcurl itself takes a time-out of 0 as no limit. Here 0 and negative values must instead end
// the attempt at once with 2, the same result as a real time-out.
TEST_F(ConnectorWireTest, TimeOutOfZeroOrLessSendsNothing) {
  LoopbackServer server(Always(HttpResponse(200)));
  for (int timeout : {0, -5}) {
    SCOPED_TRACE(timeout);
    CompletionRecorder recorder;
    EXPECT_EQ(SendAndWait(connector_, recorder, server.url(), "/p", "POST", {}, "", timeout), 2);
  }
  // The server was ready to answer 200, so an empty list shows that the attempt ended before a
  // request was sent.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ConnectorWireTest, ConnectionRefusedGivesSixtyFive) {
  std::string url = "http://127.0.0.1:" + std::to_string(tavi_test::ClosedLoopbackPort());
  // 65 sets a refused connection apart from a time-out (2) and from a host name that does not
  // resolve (66).
  EXPECT_EQ(SendAndWait(connector_, recorder_, url, "/p"), 65);
}

TEST_F(ConnectorWireTest, CancelWhileWaitingForTheAnswer) {
  LoopbackServer server(Never());
  ASSERT_EQ(connector_.sendAsync(server.url(), "/p", "POST", {}, "", 0, &recorder_, 60,
                                 &CompletionRecorder::callback),
            0);
  // Without this wait the cancel could come before the request was sent, which is the case of the
  // next test.
  ASSERT_TRUE(server.waitForRequests(1));
  // cancel() returns 1 when there is an attempt to end and 0 when there is none, as the second
  // call shows once waitIdle() has returned.
  EXPECT_EQ(connector_.cancel(), 1);
  connector_.waitIdle();
  EXPECT_EQ(recorder_.result, 5);
  EXPECT_EQ(connector_.cancel(), 0);
}

// A listening socket whose accept queue is full drops the handshake, so the
// connection is never made: the cancel still ends the request.
TEST_F(ConnectorWireTest, CancelBeforeTheConnectionIsMade) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed port lets the kernel choose a free one at bind(); getsockname() then writes the
  // chosen port back into the same structure for the fillers and the URL.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t length = sizeof(address);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  // Fill the queue (a backlog of 0 still holds one).
  int fillers[2];
  // Non-blocking, because the connect() that finds the queue full would otherwise hang the test
  // while the kernel repeats the handshake.
  for (int& filler : fillers) {
    filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  }
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  ASSERT_EQ(connector_.sendAsync(url, "/p", "POST", {}, "", 0, &recorder_, 60,
                                 &CompletionRecorder::callback),
            0);
  // There is no request to wait for here, so the cancel follows sendAsync() directly. It must
  // return 1 already: an attempt counts as running from the moment sendAsync() has returned 0.
  EXPECT_EQ(connector_.cancel(), 1);
  connector_.waitIdle();
  EXPECT_EQ(recorder_.result, 5);
  for (int filler : fillers) ::close(filler);
  ::close(listener);
}

// A cancel that arrives as one request ends never ends the next one. The
// cancel hook holds the cancelling thread right after it has read which
// request is in progress (the first, held by its server), while the first
// request ends and, in the second row, the next one starts and reaches its
// server; only then does the cancel act. It ends nothing (1 all the same:
// a request was in progress when it was called), and the next request gets
// its server's 200.
TEST_F(ConnectorWireTest, CancelRacingTheEndOfARequestNeverEndsTheNextOne) {
  for (const bool nextStartedFirst : {false, true}) {
    SCOPED_TRACE(nextStartedFirst ? "next request under way" : "idle between the two");
    auto held = [](const RecordedRequest&, int) {
      Reply reply{HttpResponse(200)};
      reply.waitForRelease = true;
      return reply;
    };
    LoopbackServer first(held), next(held);
    std::binary_semaphore readTheRequest(0), act(0);
    CompletionRecorder firstRecorder, nextRecorder;
    ASSERT_EQ(connector_.sendAsync(first.url(), "/first", "POST", {}, "", 0, &firstRecorder, 60,
                                   &CompletionRecorder::callback),
              0);
    ASSERT_TRUE(first.waitForRequests(1));
    // No ASSERT from here until the hook is gone: the canceller waits on `act`.
    tavi_test::setConnectorCancelHook([&] {
      readTheRequest.release();
      act.acquire();
    });
    int cancelled = -1;
    std::thread canceller([&] { cancelled = connector_.cancel(); });
    readTheRequest.acquire();

    first.release();
    connector_.waitIdle();
    EXPECT_EQ(firstRecorder.result, 0);
    auto startNext = [&] {
      EXPECT_EQ(connector_.sendAsync(next.url(), "/next", "POST", {}, "", 0, &nextRecorder, 60,
                                     &CompletionRecorder::callback),
                0);
      EXPECT_TRUE(next.waitForRequests(1));
    };
    if (nextStartedFirst) startNext();
    act.release();
    canceller.join();
    tavi_test::setConnectorCancelHook(nullptr);
    EXPECT_EQ(cancelled, 1);
    if (!nextStartedFirst) startNext();
    // Still under way, held by its server.
    EXPECT_TRUE(connector_.isBusy());
    next.release();
    connector_.waitIdle();
    EXPECT_EQ(nextRecorder.calls, 1);
    EXPECT_EQ(nextRecorder.result, 0);
  }
}

// Another process of the same user sends message 1 to "Cancel Port<pid>":
// the attempt ends with 5. The reply would have been a 200.
TEST_F(ConnectorWireTest, CancelMessageFromAnotherProcessOfTheSameUser) {
  auto server = StartHeldRequest(200);
  ASSERT_NE(server, nullptr);
  // Taken in the parent, since the name contains the process id: asking for it inside the child
  // would name the child's own port.
  const std::string name = CancelPortName();
  // The exit code carries the outcome back, as an EXPECT that failed in the child would not be
  // counted by the parent.
  tavi_test::ChildProcess child([&](tavi_test::ChildProcess&) {
    return platform::sendToMessagePort(name, 1, 1.0, 1.0) == platform::PortSendResult::Sent ? 0 : 1;
  });
  ASSERT_TRUE(child.started());
  EXPECT_TRUE(child.succeeded());
  // Released only after the child has finished. In the other order the 200 could complete the
  // attempt before the message arrived, and the result would be 0.
  server->release();
  connector_.waitIdle();
  EXPECT_EQ(recorder_.result, 5);
}

// The same message from a process of another user is not accepted: once the
// sender is done, the server's 200 still arrives.
TEST_F(ConnectorWireTest, CancelMessageFromAnotherUserIsIgnored) {
  // Only a privileged process can switch to another user id, which the child has to do.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to send as another user";
  auto server = StartHeldRequest(200);
  ASSERT_NE(server, nullptr);
  const std::string name = CancelPortName();
  tavi_test::ChildProcess child([&](tavi_test::ChildProcess&) {
    // The group is changed first, because after setuid() the child has lost the right to change
    // it. Exit code 10 tells a failed switch apart from a missing port, which gives 11.
    if (::setgid(65532) != 0 || ::setuid(65532) != 0) return 10;
    platform::PortSendResult sent = platform::sendToMessagePort(name, 1, 1.0, 1.0);
    // The port exists (so the message did reach it) but gives no answer.
    return sent == platform::PortSendResult::NoSuchPort ? 11 : 0;
  });
  ASSERT_TRUE(child.started());
  EXPECT_TRUE(child.succeeded());
  server->release();
  connector_.waitIdle();
  // A 0 shows that the attempt ran to its 200; had the message been accepted, it would be 5 as in
  // the test above.
  EXPECT_EQ(recorder_.result, 0);
}

// A message other than 1 is ignored, and the port exists only during an
// attempt.
TEST_F(ConnectorWireTest, CancelPortExistsOnlyDuringAnAttempt) {
  const std::string name = CancelPortName();
  EXPECT_EQ(platform::sendToMessagePort(name, 1, 1.0, 1.0), platform::PortSendResult::NoSuchPort);
  auto server = StartHeldRequest(204);
  ASSERT_NE(server, nullptr);
  // Sent means that the port took the message, so the 0 below shows that its number was looked at
  // and not that it got lost.
  EXPECT_EQ(platform::sendToMessagePort(name, 2, 1.0, 1.0), platform::PortSendResult::Sent);
  server->release();
  connector_.waitIdle();
  EXPECT_EQ(recorder_.result, 0);
  // Needs the waitIdle() above: until the attempt has ended, the port may still be there.
  EXPECT_EQ(platform::sendToMessagePort(name, 1, 1.0, 1.0), platform::PortSendResult::NoSuchPort);
}

// These tests choose the proxy through environment variables, which belong to the whole process,
// so each sets its variable before the attempt that should use it.
class ProxyTest : public ConnectorWireTest {};

// Kept apart from the connector, so that the expected credentials do not come from the code under
// test. Uses the standard alphabet with padding; empty text gives an empty string.
std::string Base64(const std::string& text) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size() because size() - 2 would wrap around for texts shorter than two
  // bytes. Zero, one or two bytes remain after the loop.
  for (; i + 2 < text.size(); i += 3) {
    // The casts keep bytes of 0x80 and above, which NtlmChallenge() has, from being sign-extended
    // into the other bits. "Man" gives 0x4D616E, split into 19, 22, 5 and 46: "TWFu".
    unsigned v = (static_cast<unsigned char>(text[i]) << 16) | (static_cast<unsigned char>(text[i + 1]) << 8) |
                 static_cast<unsigned char>(text[i + 2]);
    out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], digits[v & 63]};
  }
  // One byte left gives two digits and two pads: "M" becomes "TQ==".
  if (i + 1 == text.size()) {
    unsigned v = static_cast<unsigned char>(text[i]) << 16;
    out += {digits[v >> 18], digits[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == text.size()) {
    // Two bytes left give three digits and one pad: "Ma" becomes "TWE=". "alice:pw", with eight
    // bytes, ends this way.
    unsigned v = (static_cast<unsigned char>(text[i]) << 16) | (static_cast<unsigned char>(text[i + 1]) << 8);
    out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], '='};
  }
  return out;
}

TEST_F(ProxyTest, BasicProxyGetsTheCredentialsOnTheRetry) {
  // For Basic the domain before the backslash is dropped, so both users must lead to the same
  // credentials.
  const struct {
    const char* user;
    const char* expected;
  } rows[] = {{"alice", "alice:s3cret"}, {"CORP\\alice", "alice:s3cret"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.user);
    LoopbackServer proxy([](const RecordedRequest& request, int) {
      if (request.field("Proxy-Authorization").empty()) {
        return Respond(HttpResponse(407, "Proxy-Authenticate: Basic realm=\"corp\"\r\n", "no"));
      }
      return Respond(HttpResponse(200, "", "through"));
    });
    ::setenv("http_proxy", proxy.url().c_str(), 1);
    HTTPConnector connector("agent");
    ASSERT_TRUE(connector.setProxyCredentials(row.user, "s3cret"));
    CompletionRecorder recorder;
    // The target is never contacted: the proxy answers in its place, so the body "through" shows
    // which way the request went.
    EXPECT_EQ(SendAndWait(connector, recorder, "http://127.0.0.1:1", "/v1/in"), 0);
    EXPECT_EQ(recorder.body, "through");
    std::vector<RecordedRequest> seen = proxy.requests();
    ASSERT_EQ(seen.size(), 2u);
    // A proxy gets the full URL in the request line, where a direct request has just the path.
    EXPECT_EQ(seen[0].requestLine, "POST http://127.0.0.1:1/v1/in HTTP/1.1");
    // Credentials that are set are still held back until the proxy asks for them.
    EXPECT_EQ(seen[0].fieldCount("Proxy-Authorization"), 0);
    EXPECT_EQ(seen[1].field("Proxy-Authorization"), "Basic " + Base64(row.expected));
    // libcurl adds a Proxy-Connection field of its own for an HTTP proxy; together with the
    // connector's fixed one that could make two.
    EXPECT_EQ(seen[1].fieldCount("Proxy-Connection"), 1);
  }
}

TEST_F(ProxyTest, ProxyThatKeepsAskingGivesOneNinetyOneOrOneNinety) {
  for (bool withUser : {true, false}) {
    SCOPED_TRACE(withUser ? "with a user" : "without a user");
    LoopbackServer proxy(Always(HttpResponse(407, "Proxy-Authenticate: Basic realm=\"corp\"\r\n")));
    ::setenv("http_proxy", proxy.url().c_str(), 1);
    HTTPConnector connector("agent");
    if (withUser) {
      ASSERT_TRUE(connector.setProxyCredentials("alice", "pw"));
    }
    CompletionRecorder recorder;
    // A refusal gives 191 if credentials were set and 190 if not. Both cases take two requests:
    // the attempt is repeated once even with nothing to offer, and then stops.
    EXPECT_EQ(SendAndWait(connector, recorder, "http://127.0.0.1:1", "/p"), withUser ? 191 : 190);
    EXPECT_EQ(proxy.requests().size(), 2u);
  }
}

// A minimal NTLM type-2 message (challenge) as a proxy sends it.
std::string NtlmChallenge() {
  // The length is given because the text contains a zero byte, at which a plain C string would
  // end. The same holds for the pieces below.
  std::string m("NTLMSSP\0", 8);
  m += std::string("\x02\x00\x00\x00", 4);          // type 2
  m += std::string("\x00\x00\x00\x00\x28\x00\x00\x00", 8);  // empty target name at 40
  m += std::string("\x01\x82\x00\x00", 4);          // flags: unicode, NTLM
  m += std::string("\x01\x23\x45\x67\x89\xab\xcd\xef", 8);  // server challenge
  // Brings the message to 8 + 4 + 8 + 4 + 8 + 8 = 40 bytes, so the empty target name at offset 40
  // begins exactly at its end.
  m += std::string(8, '\0');
  return Base64(m);
}

// The proxy side of the NTLM handshake: a plain request gets a bare NTLM
// challenge, the type-1 message a type-2 challenge, and the type-3 message
// `final`.
LoopbackServer::Script NtlmProxy(int finalStatus) {
  // Keeps no state: the step is read from the request's own field, so a new connector starts the
  // handshake afresh.
  return [finalStatus](const RecordedRequest& request, int) {
    std::string authorization = request.field("Proxy-Authorization");
    // rfind(text, 0) == 0 tests for a prefix. The signature and the first type byte are 9 bytes,
    // which encode to exactly 12 characters, so type 1 and type 3 differ only in the last one, B
    // or D.
    if (authorization.rfind("NTLM TlRMTVNTUAAB", 0) == 0) {
      return Respond(HttpResponse(407, "Proxy-Authenticate: NTLM " + NtlmChallenge() + "\r\n"));
    }
    if (authorization.rfind("NTLM TlRMTVNTUAAD", 0) == 0) {
      return Respond(finalStatus == 407 ? HttpResponse(407, "Proxy-Authenticate: NTLM\r\n")
                                        : HttpResponse(finalStatus, "", "in"));
    }
    // Offers Basic as well, so the test also shows that NTLM is chosen when both are possible.
    return Respond(HttpResponse(407, "Proxy-Authenticate: NTLM\r\nProxy-Authenticate: Basic realm=\"r\"\r\n"));
  };
}

TEST_F(ProxyTest, NtlmProxyTakesThreeRequests) {
  // The handshake runs to its third request even without a user; only the result differs, 190
  // instead of 191.
  const struct {
    const char* name;
    int finalStatus;
    bool withUser;
    int result;
  } rows[] = {
      {"407, 407, 200", 200, true, 0},
      {"407, 407, 407 with a user", 407, true, 191},
      {"407, 407, 407 without a user", 407, false, 190},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LoopbackServer proxy(NtlmProxy(row.finalStatus));
    ::setenv("http_proxy", proxy.url().c_str(), 1);
    HTTPConnector connector("agent");
    if (row.withUser) {
      ASSERT_TRUE(connector.setProxyCredentials("CORP\\alice", "pw"));
    }
    CompletionRecorder recorder;
    EXPECT_EQ(SendAndWait(connector, recorder, "http://127.0.0.1:1", "/p", "POST", {}, "body"), row.result);
    std::vector<RecordedRequest> seen = proxy.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].fieldCount("Proxy-Authorization"), 0);
    EXPECT_EQ(seen[1].field("Proxy-Authorization").rfind("NTLM TlRMTVNTUAAB", 0), 0u);
    EXPECT_EQ(seen[2].field("Proxy-Authorization").rfind("NTLM TlRMTVNTUAAD", 0), 0u);
    // The handshake's legs share one connection, as NTLM needs.
    EXPECT_EQ(seen[1].connection, seen[2].connection);
    // The request body must be complete on the last leg, as that is the one the proxy accepts.
    EXPECT_EQ(seen[2].body, "body");
  }
}

// Which scheme the retry answers, for the challenges a proxy may write: the
// strongest of NTLM, Digest and Basic among every Proxy-Authenticate field;
// with none of them (no field, Negotiate or Bearer alone, a name that is not
// a scheme) nothing is retried and the result is 5.
TEST_F(ProxyTest, TheRetryAnswersTheStrongestOfferedScheme) {
  const struct {
    const char* name;
    const char* challenge;  // the 407's Proxy-Authenticate fields, whole lines
    const char* answered;   // the retry's Proxy-Authorization prefix; null: no retry
  } rows[] = {
      {"Basic", "Proxy-Authenticate: Basic realm=\"p\"\r\n", "Basic "},
      {"Digest", "Proxy-Authenticate: Digest realm=\"p\", nonce=\"n1\"\r\n", "Digest "},
      {"NTLM", "Proxy-Authenticate: NTLM\r\n", "NTLM TlRMTVNTUAAB"},
      {"names and fields in any case", "proxy-authenticate: ntlm\r\n", "NTLM TlRMTVNTUAAB"},
      {"Digest over Basic, two fields",
       "Proxy-Authenticate: Basic realm=\"p\"\r\n"
       "Proxy-Authenticate: Digest realm=\"p\", nonce=\"n1\"\r\n",
       "Digest "},
      {"NTLM over Digest, two fields",
       "Proxy-Authenticate: Digest realm=\"p\", nonce=\"n1\"\r\nProxy-Authenticate: NTLM\r\n",
       "NTLM TlRMTVNTUAAB"},
      {"NTLM over Basic, one field", "Proxy-Authenticate: Basic realm=\"p\", NTLM\r\n",
       "NTLM TlRMTVNTUAAB"},
      {"a comma inside a quoted realm starts no challenge",
       "Proxy-Authenticate: Basic realm=\"a, NTLM\", Digest realm=\"b\", nonce=\"n1\"\r\n",
       "Digest "},
      {"Basic beside Negotiate", "Proxy-Authenticate: Negotiate\r\nProxy-Authenticate: Basic\r\n",
       "Basic "},
      {"Negotiate alone", "Proxy-Authenticate: Negotiate\r\n", nullptr},
      {"Bearer alone", "Proxy-Authenticate: Bearer realm=\"p\"\r\n", nullptr},
      {"no challenge", "", nullptr},
      {"an empty field", "Proxy-Authenticate: \r\n", nullptr},
      {"a parameter, not a scheme", "Proxy-Authenticate: NTLM=x\r\n", nullptr},
      {"a longer name", "Proxy-Authenticate: Basically realm=\"p\"\r\n", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string challenge = row.challenge;
    LoopbackServer proxy([challenge](const RecordedRequest& request, int) {
      if (request.field("Proxy-Authorization").empty()) {
        return Respond(HttpResponse(407, challenge, "no"));
      }
      return Respond(HttpResponse(200, "", "through"));
    });
    ::setenv("http_proxy", proxy.url().c_str(), 1);
    HTTPConnector connector("agent");
    ASSERT_TRUE(connector.setProxyCredentials("CORP\\alice", "pw"));
    CompletionRecorder recorder;
    EXPECT_EQ(SendAndWait(connector, recorder, "http://127.0.0.1:1", "/p"), row.answered ? 0 : 5);
    std::vector<RecordedRequest> seen = proxy.requests();
    ASSERT_EQ(seen.size(), row.answered ? 2u : 1u);
    if (row.answered) {
      EXPECT_EQ(seen[1].field("Proxy-Authorization").rfind(row.answered, 0), 0u);
    }
  }
}

// For an https URL the proxy's 407 answers the CONNECT: its fields arrive,
// and the retry's 407 gives 191.
TEST_F(ProxyTest, ConnectAnsweredWithProxyAuthenticationRequired) {
  LoopbackServer proxy(Always(
      HttpResponse(407, "Proxy-Authenticate: Basic realm=\"corp\"\r\nX-Proxy: said-no\r\n")));
  ::setenv("https_proxy", proxy.url().c_str(), 1);
  HTTPConnector connector("agent");
  ASSERT_TRUE(connector.setProxyCredentials("alice", "pw"));
  EXPECT_EQ(SendAndWait(connector, recorder_, "https://127.0.0.1:1", "/p"), 191);
  std::vector<RecordedRequest> seen = proxy.requests();
  ASSERT_EQ(seen.size(), 2u);
  // CONNECT names just host and port. The tunnel is refused, so no TLS starts and the path "/p" is
  // never sent.
  EXPECT_EQ(seen[0].requestLine, "CONNECT 127.0.0.1:1 HTTP/1.1");
  EXPECT_EQ(seen[1].field("Proxy-Authorization"), "Basic " + Base64("alice:pw"));
  EXPECT_EQ(recorder_.headers["X-Proxy"], "said-no");
}

// Which proxy a request takes, from the environment at each attempt.
TEST_F(ProxyTest, ProxiesFromTheEnvironment) {
  // Both servers answer 200, so the body alone tells which of them was asked.
  LoopbackServer proxy(Always(HttpResponse(200, "", "proxy")));
  LoopbackServer origin(Always(HttpResponse(200, "", "origin")));
  const struct {
    const char* name;
    const char* variable;
    std::string value;
    const char* noProxy;
    const char* answeredBy;
  } rows[] = {
      {"none set", nullptr, "", nullptr, "origin"},
      {"http_proxy", "http_proxy", proxy.url(), nullptr, "proxy"},
      {"upper-case HTTP_PROXY is not read", "HTTP_PROXY", proxy.url(), nullptr, "origin"},
      {"all_proxy", "all_proxy", proxy.url(), nullptr, "proxy"},
      {"ALL_PROXY", "ALL_PROXY", proxy.url(), nullptr, "proxy"},
      {"https_proxy does not serve http", "https_proxy", proxy.url(), nullptr, "origin"},
      {"no_proxy lists the host", "http_proxy", proxy.url(), "127.0.0.1", "origin"},
      {"a socks proxy does not count", "http_proxy",
       "socks5://127.0.0.1:" + std::to_string(proxy.port()), nullptr, "origin"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Variables from earlier rows and tests remain set in the process, and a leftover no_proxy or
    // all_proxy would change the outcome, so all six are cleared first.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "https_proxy", "no_proxy"}) {
      ::unsetenv(name);
    }
    if (row.variable != nullptr) ::setenv(row.variable, row.value.c_str(), 1);
    if (row.noProxy != nullptr) ::setenv("no_proxy", row.noProxy, 1);
    CompletionRecorder recorder;
    // The same connector serves every row, so a proxy remembered from one attempt would fail a
    // later row.
    EXPECT_EQ(SendAndWait(connector_, recorder, origin.url(), "/p"), 0);
    EXPECT_EQ(recorder.body, row.answeredBy);
  }
}

// Certificates are made for each test; the trust store is the file under the
// test's own root.
class TlsTest : public ConnectorWireTest {
 protected:
  // Runs before each test body, so the trust store is in place before the first attempt. With no
  // issuer given, the authority signs itself.
  void SetUp() override {
    tavi_test::CertificateSpec authority;
    authority.commonName = "tavi test authority";
    authority.isAuthority = true;
    trusted_ = tavi_test::MakeCertificate(authority, nullptr);
    root_.writeFile("etc/ssl/certs/ca-certificates.crt", trusted_.certificatePem);
  }
  tavi_test::Credential trusted_;
};

TEST_F(TlsTest, CertificateVerdicts) {
  tavi_test::CertificateSpec otherAuthority;
  otherAuthority.commonName = "someone else";
  otherAuthority.isAuthority = true;
  // This authority is not written to the trust store, so a leaf it issues leads to no known root.
  const tavi_test::Credential untrusted = tavi_test::MakeCertificate(otherAuthority, nullptr);

  const struct {
    const char* name;
    std::string altName;
    const tavi_test::Credential* issuer;
    // Days relative to now: -1 to 30 is valid at present, -30 to -1 ended yesterday.
    long from, to;
    int result;
  } rows[] = {
      {"valid", "IP:127.0.0.1", &trusted_, -1, 30, 0},
      {"self-signed", "IP:127.0.0.1", nullptr, -1, 30, 97},
      {"unknown issuer", "IP:127.0.0.1", &untrusted, -1, 30, 98},
      {"expired", "IP:127.0.0.1", &trusted_, -30, -1, 99},
      {"name mismatch", "DNS:other.example", &trusted_, -1, 30, 70},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    tavi_test::CertificateSpec leaf;
    // The common name matches no host in any row, so the alternative name alone decides whether
    // the certificate fits 127.0.0.1.
    leaf.commonName = "server";
    leaf.subjectAltName = row.altName;
    leaf.validFromDays = row.from;
    leaf.validToDays = row.to;
    // A null issuer makes the leaf sign itself, which gives 97 and not the 98 of an unknown
    // issuer.
    tavi_test::Credential credential = tavi_test::MakeCertificate(leaf, row.issuer);
    tavi_test::SslContext context = tavi_test::MakeServerContext(credential);
    // The server gets a plain pointer to the context, which is declared before it and so outlives
    // it.
    LoopbackServer server(Always(HttpResponse(200, "", "secure")), context.get());
    CompletionRecorder recorder;
    EXPECT_EQ(SendAndWait(connector_, recorder, server.url(), "/p"), row.result);
    // After a rejected certificate the HTTP request must not have been sent at all.
    EXPECT_EQ(server.requests().size(), row.result == 0 ? 1u : 0u);
  }
}

// A host name that does not resolve gives 66. The lookup runs in a child in
// a network namespace of its own with no interface up, so no packet can
// leave the machine.
TEST(ConnectorNameLookupTest, UnresolvableHostGivesSixtySix) {
  tavi_test::ChildProcess child([](tavi_test::ChildProcess& self) {
    // Done in the child so that the test process keeps its network, and before the connector
    // exists, since threads started later inherit the new namespace. Where it is not permitted,
    // the child reports "skip" and exits normally.
    if (::unshare(CLONE_NEWNET) != 0) {
      self.report("skip");
      return 0;
    }
    tavi_test::TempRoot root;
    HTTPConnector connector("agent");
    CompletionRecorder recorder;
    int result = SendAndWait(connector, recorder, "http://tavi-no-such-host.invalid", "/p", "POST", {}, "", 10);
    // The child has its own copy of memory, so the result goes back as text and is compared in the
    // parent.
    self.report(std::to_string(result));
    return 0;
  });
  ASSERT_TRUE(child.started());
  std::string report = child.readAllReports();
  ASSERT_TRUE(child.succeeded());
  if (report == "skip") GTEST_SKIP() << "no network namespace available";
  EXPECT_EQ(report, "66");
}

}  // namespace
