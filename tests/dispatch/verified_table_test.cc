// The table verified last, reused while its file keeps its identity: a
// reused table answers and logs exactly as a fresh load, any change of the
// file (rewritten, touched, replaced) is read and verified again, the search
// order of the locations stays, and a forked child goes on using it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dispatch/dispatch_client.h"
#include "dispatch/dispatch_table_file.h"
#include "dispatch/dispatch_testing.h"
#include "dispatch/support/dispatch_test_support.h"
#include "dispatch/verified_table_cache.h"
#include "platform/testing.h"
#include "support/child_process.h"
#include "support/temp_root.h"
#include "tavi/dispatch.h"

namespace {

using tavi_test::SignedTableFile;

constexpr char kMakerTable[] = "Library/Application Support/Velmo/TAVI/Nuvapp/P7/dispatchtable.xml";

// A GM table whose "IsStage" is `stage`, with a scope the loader skips (and
// logs) between its two tables.
std::string Span(const std::string& stage) {
  return "<DispatchTable version=\"1.0\">\n"
         "  <Table scope=\"GM\"><IsStage>" +
         stage +
         "</IsStage></Table>\n"
         "  <Table scope=\"XX\"><Other>x</Other></Table>\n"
         "  <Table scope=\"PR\"><Licensing>https://licensing.example.test/pr</Licensing></Table>\n"
         "</DispatchTable>";
}

// The lines as one comparable text each.
std::vector<std::string> Flat(const std::vector<tavi_test::LogLine>& lines) {
  std::vector<std::string> flat;
  for (const auto& line : lines)
    flat.push_back(line.level + "|" + line.component + "|" + line.message);
  return flat;
}

class VerifiedTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tavi_test::InstallTestKey(root);
    tavi_test::PrepareMainBundle(root);
    tavi_test::forgetVerifiedDispatchTable();
  }
  void TearDown() override { tavi_test::forgetVerifiedDispatchTable(); }

  std::string writeSettled(const std::string& relative, const std::string& text) {
    const std::string path = root.writeFile(relative, text);
    tavi_test::WaitUntilSettled(path);
    return path;
  }

  // One session as the analytics client makes it: "IsStage" by the two-call
  // protocol. The value, or "(no session)".
  static std::string Stage(int scope = DISPATCH_SCOPE_GM) {
    DispatchClient* session = DispatchLibCreateSession(nullptr, scope);
    if (session == nullptr) return "(no session)";
    std::uint32_t length = 0xFFFFFFFFu;
    std::string value;
    if (DispatchLibGetEndpointAddr(session, "IsStage", nullptr, &length) == 0 &&
        static_cast<std::int32_t>(length) > 0) {
      value.assign(length, '\0');
      char* buffer = value.data();
      EXPECT_EQ(DispatchLibGetEndpointAddr(session, "IsStage", &buffer, &length), 0);
    }
    DispatchLibReleaseSession(&session);
    return value;
  }

  // Stage() with the lines it logged and the signature checks it made.
  struct Observed {
    std::string stage;
    std::vector<std::string> lines;
    std::uint64_t checks = 0;
  };
  Observed observe() {
    capture.clear();
    const std::uint64_t before = tavi_test::dispatchTableSignatureChecks();
    Observed observed;
    observed.stage = Stage();
    observed.checks = tavi_test::dispatchTableSignatureChecks() - before;
    observed.lines = Flat(capture.lines());
    return observed;
  }

  tavi_test::TempRoot root;
  tavi_test::DispatchLogCapture capture;
};

// At each location the table is found in, the second session takes the kept
// table: no signature check, and line for line what the first one logged
// (the search lines, the skipped scope, the session's own lines).
TEST_F(VerifiedTableTest, ReusedTableLogsExactlyWhatAFreshLoadLogs) {
  const struct {
    const char* file;    // relative to the root
    const char* logged;  // the path as the load logs it, relative to the root
  } rows[] = {
      {"Applications/dispatchtable.xml", "Applications/Host.app/..//dispatchtable.xml"},
      {"P7/dispatchtable.xml", "Applications/Host.app/..//../P7/dispatchtable.xml"},
      {kMakerTable, kMakerTable},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    for (const char* placed :
         {"Applications/dispatchtable.xml", "P7", "Library/Application Support/Velmo/TAVI"}) {
      tavi_test::RemoveTree(root.at(placed));
    }
    writeSettled(row.file, SignedTableFile(Span("false")));
    tavi_test::forgetVerifiedDispatchTable();

    const Observed fresh = observe();
    const Observed reused = observe();
    EXPECT_EQ(fresh.stage, "false");
    EXPECT_EQ(fresh.checks, 1u);
    EXPECT_EQ(reused.stage, "false");
    EXPECT_EQ(reused.checks, 0u);
    EXPECT_EQ(reused.lines, fresh.lines);
    const auto log = capture.lines();
    EXPECT_TRUE(tavi_test::HasLine(log, "DEBUG", "Unrecognized dispatch table scope -[XX]"));
    EXPECT_TRUE(tavi_test::HasLine(log, "INFO",
                                   "Dispatch table loaded from path: " + root.at(row.logged) + " "))
        << tavi_test::Describe(log);
  }
}

// The kept table belongs to the file it came from: a table that appears at
// an earlier location is the one used.
TEST_F(VerifiedTableTest, EarlierLocationStillComesFirst) {
  writeSettled(kMakerTable, SignedTableFile(Span("maker")));
  EXPECT_EQ(observe().stage, "maker");
  EXPECT_EQ(observe().checks, 0u);
  root.writeFile("P7/dispatchtable.xml", SignedTableFile(Span("sibling")));
  EXPECT_EQ(observe().stage, "sibling");
  root.writeFile("Applications/dispatchtable.xml", SignedTableFile(Span("local")));
  EXPECT_EQ(observe().stage, "local");
  tavi_test::RemoveTree(root.at("Applications/dispatchtable.xml"));
  EXPECT_EQ(observe().stage, "sibling");
}

void RewriteInPlace(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

struct Change {
  const char* name;
  // Changes the table file at the path; the stage a session then answers.
  std::function<void(tavi_test::TempRoot&, const std::string&)> apply;
  const char* stage;
};

// Each change after the table was kept: the next session reads and checks
// the file again, and answers what the file now holds.
TEST_F(VerifiedTableTest, ChangedFileIsReadAndVerifiedAgain) {
  const std::string original = SignedTableFile(Span("false"));
  const Change rows[] = {
      {"rewritten in place with the same size",
       [](tavi_test::TempRoot&, const std::string& path) {
         const std::string text = SignedTableFile(Span("fals2"));
         ASSERT_EQ(text.size(), SignedTableFile(Span("false")).size());
         RewriteInPlace(path, text);
       },
       "fals2"},
      {"rewritten in place, same size, signature no longer matching",
       [](tavi_test::TempRoot&, const std::string& path) {
         std::string text = SignedTableFile(Span("false"));
         text.replace(text.find(">false<"), 7, ">fals3<");
         RewriteInPlace(path, text);
       },
       "(no session)"},
      {"modification time touched, bytes unchanged",
       [](tavi_test::TempRoot&, const std::string& path) {
         struct stat status;
         ASSERT_EQ(::stat(path.c_str(), &status), 0);
         timespec times[2] = {status.st_atim, status.st_mtim};
         times[1].tv_sec -= 60;
         ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
       },
       "false"},
      {"replaced by rename (a new inode)",
       [](tavi_test::TempRoot& root, const std::string& path) {
         const std::string next =
             root.writeFile("Applications/next.xml", SignedTableFile(Span("renamed")));
         ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
       },
       "renamed"},
  };
  for (const Change& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = writeSettled("Applications/dispatchtable.xml", original);
    tavi_test::forgetVerifiedDispatchTable();
    ASSERT_EQ(observe().checks, 1u);
    const Observed kept = observe();
    ASSERT_EQ(kept.checks, 0u);
    ASSERT_EQ(kept.stage, "false");

    DispatchTableFile before;
    ASSERT_TRUE(before.open(path.c_str()));
    row.apply(root, path);
    DispatchTableFile after;
    ASSERT_TRUE(after.open(path.c_str()));
    EXPECT_FALSE(before.identity() == after.identity());

    const Observed changed = observe();
    EXPECT_EQ(changed.checks, 1u);
    EXPECT_EQ(changed.stage, row.stage) << tavi_test::Describe(capture.lines());
    if (std::string(row.stage) == "(no session)") {
      EXPECT_TRUE(
          tavi_test::HasLine(capture.lines(), "INFO", "(re)load Local Dispatch Table status-[9]."));
    }
  }
}

// A table read while its file's change time has not yet fallen behind the
// clock is not kept: a change within the same clock tick could leave the
// identity as it was.
TEST(SettledIdentity, ChangeTimeMustBeBehindTheClock) {
  const struct {
    const char* name;
    timespec changed;
    timespec before;
    bool settled;
  } rows[] = {
      {"changed a tick before", {100, 500}, {100, 4000500}, true},
      {"changed in an earlier second", {99, 999999999}, {100, 0}, true},
      {"changed at the clock's time", {100, 500}, {100, 500}, false},
      {"changed after the clock was read", {100, 501}, {100, 500}, false},
      {"whole seconds, one second behind", {100, 0}, {101, 500}, false},
      {"whole seconds, two seconds behind", {100, 0}, {102, 0}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    DispatchTableFileIdentity identity;
    identity.changed = row.changed;
    EXPECT_EQ(IsSettledIdentity(identity, row.before), row.settled);
  }
}

// While another thread takes the kept table's lock over and over, forked
// children still open sessions on the kept table.
TEST_F(VerifiedTableTest, ForkedChildKeepsUsingTheTable) {
  const std::string path =
      writeSettled("Applications/dispatchtable.xml", SignedTableFile(Span("false")));
  ASSERT_EQ(observe().checks, 1u);
  DispatchTableFile file;
  ASSERT_TRUE(file.open(path.c_str()));
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    while (!stop.load()) {
      std::shared_ptr<const VerifiedDispatchTable> kept =
          FindVerifiedDispatchTable(file.identity());
      if (kept != nullptr) KeepVerifiedDispatchTable(kept);
    }
  });
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE("child " + std::to_string(i));
    tavi_test::ChildProcess child([](tavi_test::ChildProcess& self) {
      ::alarm(10);  // a lock left held would stop the child for ever
      const std::uint64_t before = tavi_test::dispatchTableSignatureChecks();
      const std::string stage = Stage();
      self.report(stage == "false" && tavi_test::dispatchTableSignatureChecks() == before ? "y"
                                                                                          : "n");
      return 0;
    });
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.readAllReports(), "y");
    EXPECT_TRUE(child.succeeded());
    if (HasFailure()) break;
  }
  stop = true;
  busy.join();
}

// Sessions on several threads while the file is replaced again and again:
// each session answers one whole table, never a mixture, and the last
// replacement is what the sessions answer at the end.
TEST_F(VerifiedTableTest, SessionsDuringReplacementsSeeWholeTables) {
  const std::string path =
      root.writeFile("Applications/dispatchtable.xml", SignedTableFile(Span("A")));
  const std::string texts[] = {SignedTableFile(Span("A")), SignedTableFile(Span("B"))};
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        DispatchClient* session = DispatchLibCreateSession(nullptr, DISPATCH_SCOPE_GM);
        if (session == nullptr) {
          ++mixed;
          continue;
        }
        const EndpointMap& gm = session->gm();
        const auto stage = gm.find("IsStage");
        if (gm.size() != 1 || stage == gm.end() || (stage->second != "A" && stage->second != "B") ||
            session->pr().size() != 1) {
          ++mixed;
        }
        DispatchLibReleaseSession(&session);
      }
    });
  }
  for (int i = 1; i <= 40; ++i) {
    const std::string next = root.writeFile("Applications/next.xml", texts[i % 2]);
    ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(mixed.load(), 0);
  EXPECT_EQ(Stage(), "A");
}

}  // namespace
