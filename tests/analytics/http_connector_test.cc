// The connector's own rules, driven through a scripted transport: argument
// checks, busy, attempts and proxy authentication, result codes, the copied
// response, the request's texts and cancellation between attempts.
#include "analytics/http_connector.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <semaphore>
#include <thread>

#include "analytics/support/completion_recorder.h"
#include "analytics/support/scripted_transport.h"
#include "support/child_process.h"
#include "platform/testing.h"
#include "support/temp_root.h"

namespace {

using analytics_test::Answer;
using analytics_test::CompletionRecorder;
using analytics_test::ProxyChallenge407;
using analytics_test::ScriptedAttempt;
using analytics_test::ScriptedTransport;
using analytics_test::SendAndWait;
using platform::http::End;
using platform::http::ErrorDomain;
using platform::http::Scheme;
using velmo::qel::analytics::HTTPConnector;
using velmo::qel::analytics::HTTPHeaderMap;

// The scripted transport answers in place of a network, so nothing has to listen at this address.
// The tests see it again only as the front part of the opened URL.
constexpr const char* kBase = "http://127.0.0.1:9";
// The schemes a scripted 407 offers, as libcurl reports them.
constexpr long kBasic = CURLAUTH_BASIC;
constexpr long kDigest = CURLAUTH_DIGEST;
constexpr long kNtlm = CURLAUTH_NTLM;

// The thread sanitizer lets no child of a multi-threaded process start a
// thread.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// Compilers announce the sanitizer either by the macro above or through __has_feature. The second
// test is nested because a preprocessor without __has_feature could not parse the call in a joint
// condition.
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

class ConnectorTest : public ::testing::Test {
 protected:
  tavi_test::TempRoot root_;
};

TEST_F(ConnectorTest, MissingArgumentsGiveFourInOrderAndStartNothing) {
  struct Row {
    const char* name;
    std::string urlBase, path, method;
    bool callback;
  };
  const Row rows[] = {
      {"empty URL base", "", "/p", "POST", true},
      {"empty path", kBase, "", "POST", true},
      {"no callback", kBase, "/p", "POST", false},
      {"empty method", kBase, "/p", "", true},
      {"all missing", "", "", "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto transport = std::make_shared<ScriptedTransport>(std::vector<ScriptedAttempt>{Answer(200)});
    HTTPConnector connector("agent", transport);
    CompletionRecorder recorder;
    // The 4 is the return value of sendAsync itself. The refused request never reaches the
    // callback, which is why the recorder has to stay at zero calls.
    EXPECT_EQ(connector.sendAsync(row.urlBase, row.path, row.method, {}, "", 0, &recorder, 5,
                                  row.callback ? &CompletionRecorder::callback : nullptr),
              4);
    EXPECT_FALSE(connector.isBusy());
    // Waiting first gives meaning to the checks below: a request started by mistake would have
    // finished by now and left its traces in the recorder and the transport.
    connector.waitIdle();
    EXPECT_EQ(recorder.calls, 0);
    EXPECT_TRUE(transport->opened.empty());
  }
}

// A second request while one runs is refused with 6, before any argument
// check, and the running request is not touched.
TEST_F(ConnectorTest, BusyGivesSixAndLeavesTheRunningRequestAlone) {
  // The two semaphores hold the first request at a known point: inside reports that its attempt is
  // running, and leave lets it finish. The hook blocks, so it has to run on another thread than
  // the test's, otherwise leave would never be released.
  std::binary_semaphore inside(0), leave(0);
  ScriptedAttempt first = Answer(200, {{"X-First", "1"}}, "first");
  first.during = [&] {
    inside.release();
    leave.acquire();
  };
  auto transport = std::make_shared<ScriptedTransport>(std::vector<ScriptedAttempt>{first});
  HTTPConnector connector("agent", transport);
  CompletionRecorder recorder, other;
  ASSERT_EQ(connector.sendAsync(kBase, "/first", "POST", {}, "body", 0, &recorder, 5,
                                &CompletionRecorder::callback),
            0);
  inside.acquire();
  EXPECT_TRUE(connector.isBusy());
  EXPECT_EQ(connector.sendAsync(kBase, "/second", "GET", {{"A", "b"}}, "x", 0, &other, 5,
                                &CompletionRecorder::callback),
            6);
  // An idle connector answers these same arguments with 4, so the 6 shows which check comes first.
  EXPECT_EQ(connector.sendAsync("", "", "", {}, "", 0, &other, 5, nullptr), 6);
  // Has to precede waitIdle, or the worker would wait for the test and the test for the worker.
  leave.release();
  connector.waitIdle();
  EXPECT_EQ(recorder.calls, 1);
  EXPECT_EQ(recorder.result, 0);
  EXPECT_EQ(recorder.body, "first");
  EXPECT_EQ(other.calls, 0);
  ASSERT_EQ(transport->opened.size(), 1u);
  EXPECT_EQ(transport->opened[0].url, std::string(kBase) + "/first");
}

// The connector stays busy until its callback returns, so a request started
// from inside the callback is refused.
TEST_F(ConnectorTest, SendFromInsideTheCompletionCallbackGivesSix) {
  // The second answer is meant for the request sent after the callback has returned. The refused
  // nested request must not use it up.
  auto transport = std::make_shared<ScriptedTransport>(
      std::vector<ScriptedAttempt>{Answer(200), Answer(200)});
  HTTPConnector connector("agent", transport);
  CompletionRecorder recorder, nested;
  // Starts at a value that is not a result expected here, so a hook that never ran cannot pass for
  // a refusal.
  int nestedStart = -1;
  recorder.inside = [&] {
    nestedStart = connector.sendAsync(kBase, "/again", "POST", {}, "", 0, &nested, 5,
                                      &CompletionRecorder::callback);
  };
  EXPECT_EQ(SendAndWait(connector, recorder, kBase, "/p"), 0);
  EXPECT_EQ(nestedStart, 6);
  EXPECT_EQ(nested.calls, 0);
  // Idle again afterwards: the next request starts.
  CompletionRecorder later;
  EXPECT_EQ(SendAndWait(connector, later, kBase, "/later"), 0);
}

// One scripted request and what has to come of it. The attempts field counts those really made,
// not the length of the script: several rows keep a spare 200 at the end that would turn the
// result into 0 if the connector made one attempt too many.
struct AttemptRow {
  const char* name;
  std::vector<ScriptedAttempt> script;
  std::string proxyUser;
  int result;
  std::size_t attempts;
  // The schemes handed to the transport, in order. One entry is enough even where NTLM takes three
  // attempts, because the credentials are applied once, after the first 407, and not again for the
  // third attempt.
  std::vector<Scheme> applied;
};

// An attempt that ends with a transport error instead of a status. The connector turns the domain
// and code into its own result: Posix 111 gives 65, NetDB 6 gives 66, and an expired certificate
// in the Ssl domain gives 99.
ScriptedAttempt Failure(ErrorDomain domain, long code) {
  ScriptedAttempt attempt;
  attempt.end = End::Error;
  attempt.error = {domain, code};
  return attempt;
}

// An attempt that ends without a response and without an error, which the connector reports as a
// time-out with result 2, on the first attempt as well as on a retry.
ScriptedAttempt Unfinished() {
  ScriptedAttempt attempt;
  attempt.end = End::NotFinished;
  return attempt;
}

// Statuses 200 and 204 become 0, and the other statuses are returned as their own number, except
// 407. A 407 that offers no usable scheme ends at once with 5. One that remains after the
// credentials were applied gives 191 if a proxy user was set and 190 if not.
TEST_F(ConnectorTest, AttemptsAndProxyAuthentication) {
  // Basic gets one retry. NTLM may get a second one, which depends on the second argument of the
  // next 407: with 1 the exchange is still open and a third attempt follows, with 2 both legs were
  // already sent, so the request ends with 191 after two attempts although a 200 is still in the
  // script.
  const AttemptRow rows[] = {
      {"200 at once", {Answer(200)}, "", 0, 1, {}},
      {"204", {Answer(204)}, "", 0, 1, {}},
      {"302 is passed through, never followed", {Answer(302)}, "", 302, 1, {}},
      {"final 1xx passes through", {Answer(101)}, "", 101, 1, {}},
      {"status 600 passes through", {Answer(600)}, "", 600, 1, {}},
      {"404", {Answer(404)}, "", 404, 1, {}},
      {"503", {Answer(503)}, "", 503, 1, {}},
      {"Basic: 407 then 200", {ProxyChallenge407(kBasic), Answer(200)}, "alice", 0, 2,
       {Scheme::Basic}},
      {"Basic: 407 twice with a user", {ProxyChallenge407(kBasic), ProxyChallenge407(kBasic)},
       "alice", 191, 2, {Scheme::Basic}},
      {"Basic: 407 twice without a user", {ProxyChallenge407(kBasic), ProxyChallenge407(kBasic)},
       "", 190, 2, {Scheme::Basic}},
      {"Digest is offered", {ProxyChallenge407(kDigest), Answer(200)}, "u", 0, 2,
       {Scheme::Digest}},
      {"407 without a challenge", {ProxyChallenge407(0), Answer(200)}, "alice", 5, 1, {}},
      {"407 with an unknown scheme only", {ProxyChallenge407(CURLAUTH_NEGOTIATE), Answer(200)},
       "alice", 5, 1, {}},
      {"NTLM: challenge answered inside attempt 2, then 200",
       {ProxyChallenge407(kNtlm), Answer(200)}, "CORP\\alice", 0, 2, {Scheme::NTLM}},
      {"NTLM: no type-2 in attempt 2, third leg sent, 200",
       {ProxyChallenge407(kNtlm), ProxyChallenge407(kNtlm, 1), Answer(200)}, "CORP\\alice", 0,
       3, {Scheme::NTLM}},
      {"NTLM: 407 three times with a user",
       {ProxyChallenge407(kNtlm), ProxyChallenge407(kNtlm, 1), ProxyChallenge407(kNtlm)},
       "alice", 191, 3, {Scheme::NTLM}},
      {"NTLM: 407 three times without a user",
       {ProxyChallenge407(kNtlm), ProxyChallenge407(kNtlm, 1), ProxyChallenge407(kNtlm)}, "",
       190, 3, {Scheme::NTLM}},
      {"NTLM: both legs inside attempt 2, still 407",
       {ProxyChallenge407(kNtlm), ProxyChallenge407(kNtlm, 2), Answer(200)}, "alice", 191, 2,
       {Scheme::NTLM}},
      {"NTLM preferred over Basic", {ProxyChallenge407(kBasic | kNtlm), Answer(200)}, "u", 0, 2,
       {Scheme::NTLM}},
      {"time-out", {Unfinished()}, "", 2, 1, {}},
      {"time-out on the retry", {ProxyChallenge407(kBasic), Unfinished()}, "u", 2, 2,
       {Scheme::Basic}},
      {"refused connection", {Failure(ErrorDomain::Posix, 111)}, "", 65, 1, {}},
      {"name not resolved", {Failure(ErrorDomain::NetDB, 6)}, "", 66, 1, {}},
      {"expired certificate", {Failure(ErrorDomain::Ssl, platform::http::kSslCertificateExpired)}, "",
       99, 1, {}},
  };
  for (const AttemptRow& row : rows) {
    SCOPED_TRACE(row.name);
    auto transport = std::make_shared<ScriptedTransport>(row.script);
    HTTPConnector connector("agent", transport);
    // A row without a user never sets credentials. The scheme is applied and the retry made all
    // the same, with an empty password, so only the final code tells the two cases apart.
    if (!row.proxyUser.empty()) {
      ASSERT_TRUE(connector.setProxyCredentials(row.proxyUser, "pw"));
    }
    CompletionRecorder recorder;
    EXPECT_EQ(SendAndWait(connector, recorder, kBase, "/p", "POST", {}, "", 7), row.result);
    EXPECT_EQ(recorder.calls, 1);
    EXPECT_EQ(transport->attemptTimeouts.size(), row.attempts);
    // Every attempt has the whole time-out to itself.
    for (int timeout : transport->attemptTimeouts) EXPECT_EQ(timeout, 7);
    // One request message serves every attempt.
    EXPECT_EQ(transport->opened.size(), 1u);
    // Fatal on purpose, since the loop below indexes the transport's list by the length of the
    // expected one.
    ASSERT_EQ(transport->applied.size(), row.applied.size());
    for (std::size_t i = 0; i < row.applied.size(); ++i) {
      EXPECT_EQ(transport->applied[i].scheme, row.applied[i]);
      EXPECT_EQ(transport->applied[i].credentials.password, row.proxyUser.empty() ? "" : "pw");
    }
  }
}

TEST_F(ConnectorTest, CredentialsThatCannotBeAppliedGiveFive) {
  auto transport = std::make_shared<ScriptedTransport>(
      std::vector<ScriptedAttempt>{ProxyChallenge407(kBasic), Answer(200)});
  // The transport now refuses the credentials, so the request stops after the first attempt with
  // the same 5 as a 407 without a usable scheme, and the scripted 200 stays unused.
  transport->applySucceeds = false;
  HTTPConnector connector("agent", transport);
  ASSERT_TRUE(connector.setProxyCredentials("alice", "pw"));
  CompletionRecorder recorder;
  EXPECT_EQ(SendAndWait(connector, recorder, kBase, "/p"), 5);
  EXPECT_EQ(transport->attemptTimeouts.size(), 1u);
  // The refused attempt's body is not handed on.
  EXPECT_EQ(recorder.body, "");
}

// The split is at the first backslash, so "A\b\c" gives the domain "A" and the user "b\c". A
// backslash at either end leaves that side empty. The hasDomain flag is what separates "\alice"
// from "alice", as the domain text is empty for both.
TEST_F(ConnectorTest, ProxyUserSplitsIntoAccountDomainAndUser) {
  struct Row {
    std::string user;
    bool hasDomain;
    std::string domain, name;
  };
  const Row rows[] = {
      {"CORP\\alice", true, "CORP", "alice"},
      {"alice", false, "", "alice"},
      {"CORP\\", true, "CORP", ""},
      {"\\alice", true, "", "alice"},
      {"A\\b\\c", true, "A", "b\\c"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.user);
    platform::http::ProxyCredentials credentials = HTTPConnector::splitProxyUser(row.user, "pw");
    EXPECT_EQ(credentials.hasDomain, row.hasDomain);
    EXPECT_EQ(credentials.accountDomain, row.domain);
    EXPECT_EQ(credentials.user, row.name);
    EXPECT_EQ(credentials.password, "pw");
  }
}

// An empty user is refused, so credentials once set cannot be cleared: the
// next 407 still gets them.
TEST_F(ConnectorTest, CredentialsCannotBeCleared) {
  auto transport = std::make_shared<ScriptedTransport>(
      std::vector<ScriptedAttempt>{ProxyChallenge407(kBasic), Answer(200)});
  HTTPConnector connector("agent", transport);
  EXPECT_FALSE(connector.setProxyCredentials("", "pw"));
  EXPECT_TRUE(connector.setProxyCredentials("CORP\\alice", "secret"));
  // The refusal has no side effect: the user and password set one line earlier stay in force and
  // are the ones checked below.
  EXPECT_FALSE(connector.setProxyCredentials("", ""));
  CompletionRecorder recorder;
  EXPECT_EQ(SendAndWait(connector, recorder, kBase, "/p"), 0);
  ASSERT_EQ(transport->applied.size(), 1u);
  // The transport gets the user already split into domain and name, not the text given to
  // setProxyCredentials.
  EXPECT_EQ(transport->applied[0].credentials.accountDomain, "CORP");
  EXPECT_EQ(transport->applied[0].credentials.user, "alice");
  EXPECT_EQ(transport->applied[0].credentials.password, "secret");
}

// Header fields of every attempt reach the callback, later ones replacing
// earlier ones; more than twenty are all kept; fields that are not plain
// ASCII are skipped; the body stops at its first NUL.
TEST_F(ConnectorTest, ResponseHeadersOfEveryAttemptAndTheBody) {
  std::vector<platform::http::Field> many;
  for (int i = 0; i < 30; ++i) many.emplace_back("X-Field-" + std::to_string(i), std::to_string(i));
  many.emplace_back("X-Seen", "second");
  many.emplace_back("X-Latin", "caf\xc3\xa9");
  // The first attempt is the refused one. Its fields go into the same map as those of the second,
  // so X-Only-First survives while X-Seen ends up with the later value.
  ScriptedAttempt first = ProxyChallenge407(kBasic);
  first.response.fields.emplace_back("Proxy-Authenticate", "Basic");
  first.response.fields.emplace_back("X-Seen", "first");
  first.response.fields.emplace_back("X-Only-First", "yes");
  // The explicit length of 9 (2 for "ok", 1 for the NUL, 6 for "hidden") carries the whole text
  // into the scripted body. Without it the string would end at the NUL already here, and the test
  // would not show where the connector cuts.
  auto transport = std::make_shared<ScriptedTransport>(std::vector<ScriptedAttempt>{
      first, Answer(200, many, std::string("ok\0hidden", 9))});
  HTTPConnector connector("agent", transport);
  ASSERT_TRUE(connector.setProxyCredentials("u", "p"));
  CompletionRecorder recorder;
  EXPECT_EQ(SendAndWait(connector, recorder, kBase, "/p"), 0);
  EXPECT_EQ(recorder.headers["X-Seen"], "second");
  EXPECT_EQ(recorder.headers["X-Only-First"], "yes");
  EXPECT_EQ(recorder.headers["Proxy-Authenticate"], "Basic");
  for (int i = 0; i < 30; ++i) EXPECT_EQ(recorder.headers["X-Field-" + std::to_string(i)], std::to_string(i));
  // Uses count because operator[] would insert the missing name with an empty value. The checks
  // above can use operator[], since an inserted empty value fails their comparison.
  EXPECT_EQ(recorder.headers.count("X-Latin"), 0u);
  EXPECT_EQ(recorder.body, "ok");
}

TEST_F(ConnectorTest, CopyResponseHeadersNeedsACompleteHeaderWithFields) {
  // Has a field, but headerComplete is left at its default, so the field must not be copied.
  platform::http::Response incomplete;
  incomplete.fields = {{"A", "1"}};
  platform::http::Response empty;
  // The opposite case: the header is complete but holds no field. Both conditions are needed for a
  // copy, and on failure the caller's map keeps its old entries.
  empty.headerComplete = true;
  HTTPHeaderMap map{{"Kept", "yes"}};
  EXPECT_FALSE(HTTPConnector::copyResponseHeaders(incomplete, &map));
  EXPECT_FALSE(HTTPConnector::copyResponseHeaders(empty, &map));
  EXPECT_EQ(map, (HTTPHeaderMap{{"Kept", "yes"}}));
  std::string body = "before";
  // The body follows the same rule: with nothing to copy the call answers false and does not clear
  // the caller's string.
  EXPECT_FALSE(HTTPConnector::copyResponseBody(empty, &body));
  EXPECT_EQ(body, "before");
}

// A text that could split the request line or add a field ends the request
// with 70 before anything is sent.
TEST_F(ConnectorTest, UnsendableTextsGiveSeventyAndSendNothing) {
  struct Row {
    const char* name;
    std::string urlBase, path, method;
    HTTPHeaderMap headers;
  };
  // The rows with a NUL give the length explicitly. Built from the bare literal, the string would
  // stop before the NUL and become a valid path or value.
  const Row rows[] = {
      {"CR LF in the path", kBase, "/p\r\nX-Evil: 1", "POST", {}},
      {"LF in the URL base", std::string(kBase) + "\n", "/p", "POST", {}},
      {"NUL in the path", kBase, std::string("/p\0q", 4), "POST", {}},
      {"non-ASCII path", kBase, "/caf\xc3\xa9", "POST", {}},
      {"CR in the method", kBase, "/p", "POST\r", {}},
      {"non-ASCII method", kBase, "/p", "P\xc3\x96ST", {}},
      {"LF in a field value", kBase, "/p", "POST", {{"X-A", "1\nX-B: 2"}}},
      {"CR in a field name", kBase, "/p", "POST", {{"X-A\r", "1"}}},
      {"NUL in a field value", kBase, "/p", "POST", {{"X-A", std::string("a\0b", 3)}}},
      {"non-ASCII field value", kBase, "/p", "POST", {{"X-A", "\xff"}}},
      {"colon in a field name", kBase, "/p", "POST", {{"X-A: 1\r", "2"}}},
      {"empty field name", kBase, "/p", "POST", {{"", "2"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The 200 is there to expose a text that gets through: such a request would end with 0 instead
    // of 70.
    auto transport = std::make_shared<ScriptedTransport>(std::vector<ScriptedAttempt>{Answer(200)});
    HTTPConnector connector("agent", transport);
    CompletionRecorder recorder;
    EXPECT_EQ(SendAndWait(connector, recorder, row.urlBase, row.path, row.method, row.headers), 70);
    EXPECT_TRUE(transport->opened.empty());
    EXPECT_TRUE(transport->attemptTimeouts.empty());
  }
}

// A cancel that arrives while no attempt runs (before the first, between two)
// is kept: the next attempt ends at once with 5.
TEST_F(ConnectorTest, CancelBetweenAttemptsEndsTheNextAttempt) {
  auto transport = std::make_shared<ScriptedTransport>(
      std::vector<ScriptedAttempt>{ProxyChallenge407(kBasic), Answer(200)});
  HTTPConnector connector("agent", transport);
  // cancel answers 1 because the connector is still busy between two attempts, even though no
  // attempt is running that could be stopped.
  transport->betweenAttempts = [&] { EXPECT_EQ(connector.cancel(), 1); };
  ASSERT_TRUE(connector.setProxyCredentials("u", "p"));
  CompletionRecorder recorder;
  EXPECT_EQ(SendAndWait(connector, recorder, kBase, "/p"), 5);
  // The second attempt was begun and ended at its start, without taking an answer from the script.
  EXPECT_EQ(transport->attemptsStoppedAtStart, 1);
  // The hook is removed so that no further cancel can reach the request below.
  transport->betweenAttempts = nullptr;

  // The next request starts with the cancel cleared (and takes the 200 the
  // stopped attempt never reached).
  CompletionRecorder again;
  EXPECT_EQ(SendAndWait(connector, again, kBase, "/p"), 0);
}

TEST_F(ConnectorTest, CancelWhileIdleAnswersZeroAndIsForgotten) {
  auto transport = std::make_shared<ScriptedTransport>(std::vector<ScriptedAttempt>{Answer(200)});
  HTTPConnector connector("agent", transport);
  // With no request running there is nothing to keep the cancel for. Unlike one that arrives
  // between attempts, it must not stop the request that follows, which gets its 200.
  EXPECT_EQ(connector.cancel(), 0);
  CompletionRecorder recorder;
  EXPECT_EQ(SendAndWait(connector, recorder, kBase, "/p"), 0);
  EXPECT_EQ(connector.cancel(), 0);
}

// A worker serves the requests that follow one another and ends after a
// while without one. Whatever became of the last request's worker (still
// waiting, ended, or left behind in the parent of a fork), the next request
// is served and its callback runs once.
TEST_F(ConnectorTest, EveryRequestIsServedWhateverBecameOfTheLastWorker) {
  enum class Between { kNothing, kWorkerEnded, kForked };
  const struct {
    const char* name;
    Between between;
  } rows[] = {
      {"right after the last request", Between::kNothing},
      {"after the waiting worker has ended", Between::kWorkerEnded},
      {"in a child of fork()", Between::kForked},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The first request takes the 200 and the next one the 204, both of which give 0. In the fork
    // row the child works on its own copy of the transport, so its request takes the 204 there.
    auto transport = std::make_shared<ScriptedTransport>(
        std::vector<ScriptedAttempt>{Answer(200), Answer(204), Answer(200)});
    HTTPConnector connector("agent", transport);
    CompletionRecorder first;
    ASSERT_EQ(SendAndWait(connector, first, kBase, "/first"), 0);
    if (row.between == Between::kForked) {
      if (kThreadSanitizer) continue;
      // fork copies only the calling thread. The child inherits a connector that has already had a
      // worker, but the thread itself exists only in the parent, so the request is served only if
      // the connector starts a new one.
      tavi_test::ChildProcess child([&](tavi_test::ChildProcess& self) {
        ::alarm(10);  // a request that is never served ends the child
        CompletionRecorder next;
        const int result = SendAndWait(connector, next, kBase, "/next");
        // A failed expectation in the child would not be seen by the parent's test run, so result
        // and call count travel as text: "0 1" means result 0 and one callback.
        self.report(std::to_string(result) + " " + std::to_string(next.calls));
        return 0;
      });
      ASSERT_TRUE(child.started());
      EXPECT_EQ(child.readAllReports(), "0 1");
      EXPECT_TRUE(child.succeeded());
      continue;
    }
    // A worker waits a second for the next request.
    if (row.between == Between::kWorkerEnded) ::usleep(1500 * 1000);
    CompletionRecorder next;
    EXPECT_EQ(SendAndWait(connector, next, kBase, "/next"), 0);
    EXPECT_EQ(next.calls, 1);
    // The first recorder is checked again to show that serving the second request did not run the
    // earlier callback once more.
    EXPECT_EQ(first.calls, 1);
  }
}

// A worker thread that cannot start: 1 after a 50 ms pause, idle again, no
// callback. Thread creation is made to fail by a process limit of the child,
// which needs another user than root.
TEST_F(ConnectorTest, WorkerThatDoesNotStartGivesOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a user whose thread limit applies";
  tavi_test::ChildProcess child([](tavi_test::ChildProcess& self) {
    // Set inside the child, so that the pause can be read from the test clock as an exact number,
    // counted from second 1000.
    tavi_test::setClock({1000, 0});
    // The group has to change first, because after setuid the process no longer has the right to
    // change it. The exit codes 10 and 11 tell which step of the preparation failed.
    if (::setgid(65531) != 0 || ::setuid(65531) != 0) return 10;
    rlimit none{0, 0};
    // With a limit of zero processes the system refuses every new thread of this user. It does not
    // bind root, hence the change of user before it.
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) return 11;
    auto transport = std::make_shared<ScriptedTransport>(std::vector<ScriptedAttempt>{Answer(200)});
    HTTPConnector connector("agent", transport);
    CompletionRecorder recorder;
    int first = connector.sendAsync(kBase, "/p", "POST", {}, "", 0, &recorder, 5,
                                    &CompletionRecorder::callback);
    // Read before the second call, whose own pause would otherwise be counted as well.
    platform::TimeOfDay after = platform::currentTime();
    int second = connector.sendAsync(kBase, "/p", "POST", {}, "", 0, &recorder, 5,
                                     &CompletionRecorder::callback);
    // The report lists both start results, the pause in milliseconds, the callback count and the
    // final state. A clock at 1000 s and 50000 microseconds gives 0 * 1000 + 50000 / 1000 = 50.
    self.report(std::to_string(first) + " " + std::to_string(second) + " " +
                std::to_string((after.seconds - 1000) * 1000 + after.microseconds / 1000) + " " +
                std::to_string(recorder.calls) + " " + (connector.isBusy() ? "busy" : "idle"));
    return 0;
  });
  ASSERT_TRUE(child.started());
  std::string report = child.readAllReports();
  ASSERT_TRUE(child.succeeded()) << report;
  // The second call answers 1 too, not 6: the failed start left it idle.
  EXPECT_EQ(report, "1 1 50 0 idle");
}

}  // namespace
