// Typed application preferences from the JSON store in the user's
// Preferences folder.
#include "platform/preferences.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "platform/nspath.h"
#include "platform/testing.h"
#include "support/child_process.h"
#include "support/temp_root.h"

namespace platform {
namespace {

using Type = PreferenceValue::Type;

// Each test gets its own TempRoot, and with it its own home folder, so no store carries over from
// one test to the next.
class PreferencesTest : public ::testing::Test {
 protected:
  // The file is named after the running executable, so the tests write to the very store that
  // copyAppPreference looks up for this process.
  std::string storePath() const {
    return root_.runnerHome() + "/Library/Preferences/" + applicationId() + ".json";
  }
  void writeStore(const std::string& json) {
    // writeFile takes a path relative to the root, so the root and the slash after it are cut off:
    // with root "/tmp/r", "/tmp/r/home/a.json" becomes "home/a.json". This holds only while the
    // runner's home lies below the root.
    root_.writeFile(storePath().substr(root_.path().size() + 1), json);
  }
  tavi_test::TempRoot root_;
};

TEST_F(PreferencesTest, ApplicationIdIsTheExecutablesFileName) {
  char buffer[4096] = {};
  // readlink adds no terminating zero, so the string below is built from the returned length.
  ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  ASSERT_GT(length, 0);
  EXPECT_EQ(applicationId(), nspath::lastPathComponent(std::string(buffer, length)));
  // Pins the name of the test binary itself: renaming the build target breaks this line.
  EXPECT_EQ(applicationId(), "platform_preferences_test");
}

TEST_F(PreferencesTest, TypedValues) {
  writeStore(R"({
    "str": "error", "empty": "", "float": 2.5, "exp": 1e3, "int": 3, "neg": -42,
    "max": 9223372036854775807, "uint": 9223372036854775808,
    "huge": 99999999999999999999, "hugeneg": -99999999999999999999,
    "yes": true, "no": false, "array": [1], "object": {"a": 1}, "null": null
  })");
  struct Row {
    const char* key;
    Type type;
  };
  // The type follows how the number is written, not its value: 1e3 is a float although it is
  // whole, and 99999999999999999999 stays an integer although it fits no 64-bit type. A null is a
  // present value of type Other, unlike a missing key.
  const Row rows[] = {
      {"str", Type::String},         {"empty", Type::String},
      {"float", Type::FloatNumber},  {"exp", Type::FloatNumber},
      {"int", Type::IntegerNumber},  {"neg", Type::IntegerNumber},
      {"max", Type::IntegerNumber},  {"uint", Type::IntegerNumber},
      {"huge", Type::IntegerNumber}, {"hugeneg", Type::IntegerNumber},
      {"yes", Type::Boolean},        {"no", Type::Boolean},
      {"array", Type::Other},        {"object", Type::Other},
      {"null", Type::Other},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    auto value = copyAppPreference(row.key);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type, row.type);
  }
  EXPECT_EQ(copyAppPreference("str")->string, "error");
  EXPECT_EQ(copyAppPreference("float")->floatNumber, 2.5);
  EXPECT_EQ(copyAppPreference("exp")->floatNumber, 1000.0);
  EXPECT_EQ(copyAppPreference("int")->integerNumber, 3);
  EXPECT_TRUE(copyAppPreference("int")->integerReadable);
  EXPECT_EQ(copyAppPreference("neg")->integerNumber, -42);
  // The largest 64-bit long, 2^63 - 1, must arrive exact; a detour through double would round it
  // to 2^63. The "uint" entry is one higher and no longer readable.
  EXPECT_EQ(copyAppPreference("max")->integerNumber, 9223372036854775807L);
  EXPECT_TRUE(copyAppPreference("max")->integerReadable);
  // Beyond LONG_MAX: an integer that cannot be read as long.
  EXPECT_FALSE(copyAppPreference("uint")->integerReadable);
  EXPECT_FALSE(copyAppPreference("huge")->integerReadable);
  EXPECT_FALSE(copyAppPreference("hugeneg")->integerReadable);
  EXPECT_TRUE(copyAppPreference("yes")->boolean);
  EXPECT_FALSE(copyAppPreference("no")->boolean);
  EXPECT_FALSE(copyAppPreference("absent"));
  EXPECT_FALSE(copyAppPreference("Str"));  // keys are case-sensitive
}

TEST_F(PreferencesTest, NoStoreGivesNone) {
  // Nothing has been written yet, so here there is no store at all.
  EXPECT_FALSE(copyAppPreference("KVXLogLevel"));
  // The folder without the file.
  root_.makeDir(root_.runnerHome().substr(root_.path().size() + 1) + "/Library/Preferences");
  EXPECT_FALSE(copyAppPreference("KVXLogLevel"));
}

TEST_F(PreferencesTest, BadStoresGiveNone) {
  // Some stores are cut short or are no JSON, others are valid JSON whose top level is no object.
  // The one with trailing text is refused as a whole, although a complete object with the wanted
  // key comes first.
  const char* stores[] = {"",
                          "{",
                          "{\"KVXLogLevel\": \"error\"",
                          "[\"KVXLogLevel\"]",
                          "\"KVXLogLevel\"",
                          "{\"KVXLogLevel\": \"error\"} trailing",
                          "not json"};
  for (const char* store : stores) {
    SCOPED_TRACE(store);
    writeStore(store);
    EXPECT_FALSE(copyAppPreference("KVXLogLevel"));
  }
}

// The store lies in the user's own folder, and a host running as root reads
// it: a FIFO there held the host in open() for good, /dev/zero behind a link
// was read until memory ran out. Each now gives no preference at once, in a
// process that ends by itself.
TEST_F(PreferencesTest, StoresThatAreNoRegularFileGiveNoneWithoutWaiting) {
  // mkfifo and symlink create no parent folders, so the folder has to exist before the rows run.
  root_.makeDir(root_.runnerHome().substr(root_.path().size() + 1) + "/Library/Preferences");
  const std::string store = storePath();
  const std::pair<const char*, std::function<int()>> rows[] = {
      {"a FIFO", [&] { return ::mkfifo(store.c_str(), 0600); }},
      {"a link to /dev/zero", [&] { return ::symlink("/dev/zero", store.c_str()); }},
  };
  for (const auto& [name, make] : rows) {
    SCOPED_TRACE(name);
    ::unlink(store.c_str());
    // Both calls fail if the path already exists, hence the unlink before them. In the first row
    // there is nothing to remove, and that failure is ignored.
    ASSERT_EQ(make(), 0);
    // The read runs in a child process, so one that blocks or never ends stalls the child and
    // shows up as a missed deadline below, not as a hung test run.
    tavi_test::ChildProcess reader([](tavi_test::ChildProcess& self) {
      self.report(copyAppPreference("KVXLogLevel") ? "found" : "none");
      return 0;
    });
    ASSERT_TRUE(reader.started());
    int status = 0;
    ASSERT_TRUE(reader.waitWithin(std::chrono::seconds(20), &status)) << "the read still waits";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(reader.readAllReports(), "none");
  }
}

TEST_F(PreferencesTest, ReadAtEveryCallAndPerEffectiveUser) {
  writeStore(R"({"KVXLogLevel": "error"})");
  EXPECT_EQ(copyAppPreference("KVXLogLevel")->string, "error");
  // Rewriting the store within one process shows that nothing is cached: a remembered first read
  // would still answer "error".
  writeStore(R"({"KVXLogLevel": "info"})");
  EXPECT_EQ(copyAppPreference("KVXLogLevel")->string, "info");
  // Another effective user has another store (here none).
  tavi_test::setSimulatedEffectiveUserId(98765);
  // The store written above is still there. Only the effective user has changed, and with it the
  // place where the preference is looked up.
  EXPECT_FALSE(copyAppPreference("KVXLogLevel"));
}

}  // namespace
}  // namespace platform
