// The line the file target writes, byte for byte: other programs read these
// files, so every separator, label and cut matters.
#include "logging/log_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "logging/log_level.h"
#include "logging/log_target_default.h"
#include "logging/log_target_registry.h"
#include "logging/log_time.h"
#include "logging/logger.h"
#include "platform/system_info.h"
#include "support/logging_fixture.h"

namespace {

using tavi_test::ReadLines;

// The text expected for the test clock: month, day, two-digit year, then hours, minutes, seconds
// and milliseconds. The 042 at the end comes from 42000 microseconds.
constexpr char kStamp[] = "12/19/26 14:35:25:042";

// Sets up one file target under the name "LINE_FORMAT" and registers it, so loggers made with that
// name write to its file. Level 0 lets even the level 0 line through. The registry is given a
// plain pointer while the fixture keeps ownership.
class LogLineTest : public tavi_test::LoggingTest {
 protected:
  void SetUp() override {
    LoggingTest::SetUp();
    target_ = std::make_unique<tavi::LogTargetDefault>("LINE_FORMAT");
    ASSERT_TRUE(target_->configure("tavilib.log", nullptr));
    target_->setLevel(0);
    ASSERT_TRUE(tavi::LogTargetRegistry::getInstance()->addTarget(target_.get()));
  }
  // The target leaves the registry before it is destroyed, or the registry would keep a pointer to
  // a dead object. The base fixture is torn down last, the reverse of SetUp.
  void TearDown() override {
    tavi::LogTargetRegistry::getInstance()->removeTarget(target_.get());
    target_.reset();
    LoggingTest::TearDown();
  }
  std::vector<std::string> lines() const { return ReadLines(inLogs("tavilib.log")); }
  // Matches the written field because the tests log from the same thread that calls this.
  static std::string threadId() { return std::to_string(platform::kernelThreadId()); }

  std::unique_ptr<tavi::LogTargetDefault> target_;
};

// Ten fields give nine separators, and empty fields keep theirs, so a reader can count positions.
// Levels that aren't one of the named ones, such as 0, 35 and 99, are labelled ALL.
TEST_F(LogLineTest, EveryLevelHasItsLabelAndNineSeparators) {
  struct Row {
    std::int32_t level;
    const char* label;
  } rows[] = {{10, "TRACE"}, {20, "DEBUG"}, {30, "INFO"}, {40, "WARN"}, {50, "ERROR"},
              {60, "FATAL"}, {70, "NONE"},  {0, "ALL"},   {35, "ALL"},  {99, "ALL"}};
  tavi::Logger logger("LINE_FORMAT");
  // The level is also passed as the message argument, which ties each line to its row.
  for (const Row& row : rows) logger.log(row.level, "", "", "level %d", row.level);
  std::vector<std::string> written = lines();
  ASSERT_EQ(written.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].label + std::string(" ") + std::to_string(rows[i].level));
    EXPECT_EQ(written[i], std::string(kStamp) + " | [" + rows[i].label + "] |  |  |  |  |  |  | " +
                              threadId() + " | level " + std::to_string(rows[i].level));
  }
}

// The component is the sixth field and the two tags are the seventh and eighth. A call with a
// single tag fills the seventh and leaves the eighth empty.
TEST_F(LogLineTest, ContextFieldsStandInTheirPlaces) {
  tavi::Logger logger("LINE_FORMAT");
  ASSERT_TRUE(logger.setComponent("AnalyticsClientLib"));
  logger.info("%s", "plain");
  logger.warn("first", "%s", "tagged");
  logger.log(tavi::ERROR, "one", "two", "%s", "both tags");
  std::string tid = threadId();
  EXPECT_THAT(lines(),
              ::testing::ElementsAre(
                  std::string(kStamp) + " | [INFO] |  |  |  | AnalyticsClientLib |  |  | " + tid +
                      " | plain",
                  std::string(kStamp) + " | [WARN] |  |  |  | AnalyticsClientLib | first |  | " +
                      tid + " | tagged",
                  std::string(kStamp) + " | [ERROR] |  |  |  | AnalyticsClientLib | one | two | " +
                      tid + " | both tags"));
}

// What reaches the message field for a given text; the row names the rule.
TEST_F(LogLineTest, MessageFieldRules) {
  std::string long5000(5000, 'x');
  struct Row {
    const char* name;
    std::int32_t level;
    // Goes through "%s" as an argument, so percent signs in it are plain text.
    std::string text;
    const char* label;
    // At most 4094 characters are kept. A text with "eyJ" and a later ".eyJ" is replaced as a
    // whole and labelled WARN whatever its level: "t=eyJa.eyJb" matches, while "x.eyJ" does not,
    // because its only "eyJ" is the one after the dot.
    std::string message;
  } rows[] = {
      {"percent kept through %s", 30, "100% done %d %s", "INFO", "100% done %d %s"},
      {"cut at 4094 characters", 30, long5000, "INFO", std::string(4094, 'x')},
      {"4094 characters kept whole", 30, std::string(4094, 'w'), "INFO", std::string(4094, 'w')},
      {"4095 characters cut by one", 30, std::string(4095, 'v'), "INFO", std::string(4094, 'v')},
      {"bearer token redacted as WARN", 30, "Bearer eyJhbGci.eyJzdWIi.sig", "WARN",
       "Found access/device token. Log skipped."},
      {"token in an ERROR line still labelled WARN", 50, "t=eyJa.eyJb", "WARN",
       "Found access/device token. Log skipped."},
      {"eyJ without a later .eyJ kept", 30, "eyJ alone .eyX", "INFO", "eyJ alone .eyX"},
      {"a single .eyJ kept", 30, "part.eyJonly", "INFO", "part.eyJonly"},
      {".eyJ only before the first eyJ kept", 30, "x.eyJ", "INFO", "x.eyJ"},
      {"empty message", 30, "", "INFO", ""},
  };
  tavi::Logger logger("LINE_FORMAT");
  for (const Row& row : rows) logger.log(row.level, "", "", "%s", row.text.c_str());
  std::vector<std::string> written = lines();
  ASSERT_EQ(written.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(written[i], std::string(kStamp) + " | [" + rows[i].label + "] |  |  |  |  |  |  | " +
                              threadId() + " | " + rows[i].message);
  }
}

// The level test uses the line's own level, before any redaction: a DEBUG
// line with a token stays out of an INFO target instead of turning into WARN.
TEST_F(LogLineTest, RedactedDebugLineIsStillBelowInfo) {
  // Overrides the level 0 of SetUp. If redaction came before the level test, the two token lines
  // would count as WARN (40) and pass 30.
  target_->setLevel(tavi::INFO);
  tavi::Logger logger("LINE_FORMAT");
  logger.debug("%s", "eyJa.eyJb");
  logger.trace("%s", "eyJa.eyJb");
  logger.info("%s", "kept");
  std::vector<std::string> written = lines();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_THAT(written[0], ::testing::EndsWith(" | kept"));
}

TEST_F(LogLineTest, TargetLevelFiltersAndKeepsItsOwnLevel) {
  target_->setLevel(tavi::INFO);
  tavi::Logger logger("LINE_FORMAT");
  logger.trace("%s", "t");
  logger.debug("%s", "d");
  logger.info("%s", "i");
  logger.fatal("", "%s", "f");
  std::vector<std::string> written = lines();
  // The threshold is inclusive: INFO passes an INFO target, while TRACE and DEBUG do not.
  ASSERT_EQ(written.size(), 2u);
  EXPECT_THAT(written[0], ::testing::EndsWith(" | i"));
  EXPECT_THAT(written[1], ::testing::EndsWith(" | f"));
}

// A caller-given time (milliseconds) is used as it is; 0 means the clock.
TEST_F(LogLineTest, GivenTimeAndClockTime) {
  std::string line;
  // 1797690925007 ms is 14:35:25 UTC on 19 December 2026 plus 7 ms, so the stamp ends in 007 and
  // not in the test clock's 042.
  target_->formatLogLine(1797690925007ull, tavi::INFO, "", "", "", "", "", "", "m", line);
  EXPECT_EQ(line, "12/19/26 14:35:25:007 | [INFO] |  |  |  |  |  |  | " + threadId() + " | m");
  // Thirteen days and one hour later is 1 January 2027, 15:35:25, which carries the date over the
  // year's end. 999999 microseconds are cut to 999 ms; rounding up would need a fourth digit.
  tavi_test::setClock({tavi_test::kDecember19 + 86400 * 13 + 3600, 999999});
  // Null context fields give the same empty fields as the empty strings above, and the reused
  // string holds just the new line.
  target_->formatLogLine(0, tavi::INFO, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "m",
                         line);
  EXPECT_EQ(line, "01/01/27 15:35:25:999 | [INFO] |  |  |  |  |  |  | " + threadId() + " | m");
}

// The field is left empty on 10.4 and 10.5 and filled from 10.6 on, as well as when no system
// version is known. An empty field still keeps its separators, so the message stays in tenth
// place.
TEST(LogLineThreadIdTest, SystemVersionDecidesTheThreadIdField) {
  struct Row {
    const char* name;
    std::optional<platform::OSVersion> version;
    bool shown;
  } rows[] = {
      {"no version (Linux)", std::nullopt, true},
      {"10.5.8", platform::OSVersion{10, 5, 8}, false},
      {"10.4.11", platform::OSVersion{10, 4, 11}, false},
      {"10.6.0", platform::OSVersion{10, 6, 0}, true},
      {"11.0.1", platform::OSVersion{11, 0, 1}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    tavi_test::TempRoot root;
    tavi_test::setClock({tavi_test::kDecember19, 42000});
    // The version has to be in place before the target below is built and asked about the thread
    // id.
    tavi_test::setOSVersions(std::nullopt, row.version);
    tavi::LogTargetDefault target("THREAD_ID");
    EXPECT_EQ(target.showsThreadId(), row.shown);
    std::string line;
    target.formatLogLine(0, tavi::INFO, "", "", "", "C", "", "", "m", line);
    std::string tid = row.shown ? std::to_string(platform::kernelThreadId()) : "";
    EXPECT_EQ(line, std::string(kStamp) + " | [INFO] |  |  |  | C |  |  | " + tid + " | m");
  }
}

// Builds the va_list that FormatMessageV takes. The attribute has the compiler check the arguments
// from the fourth on against the format, which is the third.
[[gnu::format(printf, 3, 4)]] int Format(char* buffer, std::size_t size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int count = tavi::FormatMessageV(buffer, size, format, arguments);
  va_end(arguments);
  return count;
}

// The result is the full length of the formatted text, even where less was kept, so a caller can
// detect a cut. A buffer of size n holds up to n - 2 characters and a terminator: 4096 keeps 4094,
// and 5 keeps "123" of "12345" while returning 5.
TEST(FormatMessageVTest, KeepsAtMostSizeMinusTwoCharacters) {
  std::string text(5000, 'y');
  char buffer[4096];
  // The filler makes untouched bytes visible after the call.
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(Format(buffer, sizeof buffer, "%s", text.c_str()), 5000);
  EXPECT_EQ(std::strlen(buffer), 4094u);
  EXPECT_EQ(buffer[4095], '#');  // the last byte is never touched

  char small[8];
  std::memset(small, '#', sizeof small);
  // Size 1 leaves no room under the n - 2 rule: nothing is written, not even a terminator, and the
  // result is 0. Size 2 has room for the terminator alone, yet reports the full 3.
  EXPECT_EQ(Format(small, 1, "%s", "abc"), 0);
  EXPECT_EQ(small[0], '#');
  EXPECT_EQ(Format(small, 2, "%s", "abc"), 3);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(Format(small, 5, "%d", 12345), 5);
  EXPECT_STREQ(small, "123");
}

}  // namespace

// The format alone, without a target, file or clock: what each part becomes.
TEST(FormatLogLineTest, PartsBecomeFields) {
  // Runs FormatLogLine on hand-filled parts with "|" as separator. Milliseconds are padded to
  // three digits (7 becomes 007), and null texts or a missing thread id become empty fields. Each
  // CR and each LF turns into one space, so CR LF gives two; separators inside a message are left
  // alone.
  struct Row {
    const char* name;
    tavi::LogLineParts parts;
    const char* expected;
  } rows[] = {
      {"null fields, no thread id",
       {"S", 7, tavi::ERROR, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, std::nullopt,
        nullptr},
       "S:007|[ERROR]||||||||"},
      {"every field",
       {"S", 999, tavi::TRACE, "a", "b", "c", "Comp", "t", "t2", 42, "msg"},
       "S:999|[TRACE]|a|b|c|Comp|t|t2|42|msg"},
      {"unknown level",
       {"S", 0, 35, "", "", "", "", "", "", std::nullopt, "m"},
       "S:000|[ALL]||||||||m"},
      {"bearer token redacted at WARN",
       {"S", 1, tavi::DEBUG, "", "", "", "", "", "", std::nullopt, "x eyJa.eyJb"},
       "S:001|[WARN]||||||||Found access/device token. Log skipped."},
      // A line break in the message or the component forged a whole line of
      // any level on the next line of the file.
      {"line breaks in the message",
       {"S", 2, tavi::INFO, "", "", "", "C", "", "", std::nullopt,
        "ok\n12/19/26 14:35:25:000|[FATAL]||||||||forged\r\nend\r"},
       "S:002|[INFO]||||C||||ok 12/19/26 14:35:25:000|[FATAL]||||||||forged  end "},
      {"line breaks in the component",
       {"S", 3, tavi::INFO, "", "", "", "Comp\n[FATAL]\r", "", "", std::nullopt, "m"},
       "S:003|[INFO]||||Comp [FATAL] ||||m"},
  };
  // Starts non-empty and is reused for all rows, so a formatter that appended instead of replacing
  // would fail at once.
  std::string line = "stale text";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    tavi::FormatLogLine(row.parts, "|", line);
    EXPECT_EQ(line, row.expected);
  }
}
