// The logger and the channel registry: which targets receive which lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "logging/log_level.h"
#include "logging/log_target_registry.h"
#include "logging/logger.h"
#include "support/capture_target.h"
#include "support/logging_fixture.h"

namespace {

using tavi_test::CaptureTarget;
using ::testing::ElementsAre;

// A capture target whose init and close answer what the test asks, and that
// records the order in which targets of one channel were written.
class ScriptedTarget : public CaptureTarget {
 public:
  // `order` and `label` are kept as bare pointers, so both must outlive the target. A null `order`
  // turns the recording off; the tests that only script init or close pass null.
  ScriptedTarget(const char* channel, std::int32_t level, std::vector<std::string>* order,
                 const char* label)
      : CaptureTarget(channel, level), order_(order), label_(label) {}
  // The base class runs first and its answer is dropped: the registry sees only `initResult`,
  // while the base still does its own bookkeeping.
  bool init() override {
    CaptureTarget::init();
    return initResult;
  }
  // Works as init does: a scripted false still counts in `closes()`, which lets a test tell a
  // close that failed from one that was not called.
  bool close() override {
    CaptureTarget::close();
    return closeResult;
  }
  // The label is recorded before the base class applies its level. A line that the target filters
  // out therefore still shows in `order`, though not in `messages()`.
  bool write(std::int32_t level, const char* c1, const char* c2, const char* c3,
             const char* component, const char* tag, const char* tag2, const char* format,
             va_list arguments, std::uint64_t time) override {
    if (order_ != nullptr) order_->push_back(label_);
    return CaptureTarget::write(level, c1, c2, c3, component, tag, tag2, format, arguments, time);
  }
  // Read at the time of the call, so a test must set these answers before the addTarget or
  // removeTarget that they are meant for.
  bool initResult = true;
  bool closeResult = true;

 private:
  std::vector<std::string>* order_;
  const char* label_;
};

// The registry is one object for the process, and the tests list targets that live on their own
// stack. Each target must be taken out before its scope ends, or the registry would keep a pointer
// to a dead object. Every test also uses channel names of its own, so that lines cannot cross
// between tests.
class RegistryTest : public tavi_test::LoggingTest {
 protected:
  tavi::LogTargetRegistry* registry() { return tavi::LogTargetRegistry::getInstance(); }
};

TEST_F(RegistryTest, ChannelWithoutTargetsLogsNothing) {
  // Listed under another name, this target would catch a line that was sent to every channel
  // instead of just the logger's own.
  CaptureTarget other("OTHER_CHANNEL");
  ASSERT_TRUE(registry()->addTarget(&other));
  tavi::Logger logger("NO_TARGETS_HERE");
  logger.info("%s", "lost");
  logger.error("tag", "%d", 1);
  logger.log(tavi::FATAL, "a", "b", "%s", "lost");
  EXPECT_TRUE(other.lines().empty());
  EXPECT_TRUE(registry()->removeTarget(&other));
}

TEST_F(RegistryTest, EveryLevelCallCarriesItsLevelAndTags) {
  CaptureTarget capture("LEVELS");
  ASSERT_TRUE(registry()->addTarget(&capture));
  tavi::Logger logger("LEVELS");
  logger.trace("t%d", 1);
  logger.debug("d%d", 2);
  logger.info("i%d", 3);
  logger.warn("wtag", "w%d", 4);
  logger.error(nullptr, "e%d", 5);  // a null tag is taken as empty
  logger.fatal("ftag", "f%d", 6);
  // 35 lies between info (30) and warn (40): it must arrive as given, not rounded to a named
  // level. The null second tag must arrive as empty text.
  logger.log(35, "x", nullptr, "l%d", 7);
  std::vector<CaptureTarget::Line> lines = capture.lines();
  // Must stop the test on a mismatch: the loop below runs to `lines.size()` and indexes `expected`
  // with it, so an eighth line would read past the array.
  ASSERT_EQ(lines.size(), 7u);
  struct Expected {
    std::int32_t level;
    const char* tag;
    const char* secondTag;
    const char* message;
  } expected[] = {{10, "", "", "t1"},     {20, "", "", "d2"}, {30, "", "", "i3"},
                  {40, "wtag", "", "w4"}, {50, "", "", "e5"}, {60, "ftag", "", "f6"},
                  {35, "x", "", "l7"}};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(expected[i].message);
    EXPECT_EQ(lines[i].level, expected[i].level);
    EXPECT_EQ(lines[i].tag, expected[i].tag);
    EXPECT_EQ(lines[i].secondTag, expected[i].secondTag);
    EXPECT_EQ(lines[i].message, expected[i].message);
  }
  EXPECT_TRUE(registry()->removeTarget(&capture));
}

TEST_F(RegistryTest, NullFormatWritesNothingAtAll) {
  CaptureTarget capture("NULL_FORMAT");
  ASSERT_TRUE(registry()->addTarget(&capture));
  tavi::Logger logger("NULL_FORMAT");
  const char* volatile none = nullptr;  // kept from the compiler's format check
  logger.trace(none);
  logger.debug(none);
  logger.info(none);
  logger.warn("tag", none);
  logger.error("tag", none);
  logger.fatal("tag", none);
  logger.log(tavi::INFO, "a", "b", none);
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_TRUE(registry()->removeTarget(&capture));
}

// Two targets of one channel: both see every line, in the order of addition,
// each with the whole argument list (each formats from its own copy), and
// each filters by its own level.
TEST_F(RegistryTest, TwoTargetsOnOneChannelBothReceiveInOrder) {
  std::vector<std::string> order;
  // The levels differ so that one line passes both targets and one passes only the first: error
  // (50) is at or above WARN, debug (20) is below it.
  ScriptedTarget first("SHARED", tavi::TRACE, &order, "first");
  ScriptedTarget second("SHARED", tavi::WARN, &order, "second");
  ASSERT_TRUE(registry()->addTarget(&first));
  ASSERT_TRUE(registry()->addTarget(&second));
  tavi::Logger logger("SHARED");
  logger.error("", "%s=%d %s", "answer", 42, "end");
  logger.debug("%s", "quiet");
  // Two lines give four entries, although the second target stores only one of them: the registry
  // hands each line to both targets, and the level is judged inside the target's write.
  EXPECT_THAT(order, ElementsAre("first", "second", "first", "second"));
  EXPECT_THAT(first.messages(), ElementsAre("answer=42 end", "quiet"));
  EXPECT_THAT(second.messages(), ElementsAre("answer=42 end"));
  EXPECT_TRUE(registry()->removeTarget(&first));
  EXPECT_TRUE(registry()->removeTarget(&second));
}

TEST_F(RegistryTest, AddingTwiceListsOnceAndOneRemoveCloses) {
  CaptureTarget capture("TWICE");
  EXPECT_TRUE(registry()->addTarget(&capture));
  EXPECT_TRUE(registry()->addTarget(&capture));
  // The second add runs init again but does not raise the use count, which follows the listing and
  // not the calls. That is why a single remove brings it to 0 and closes the target.
  EXPECT_EQ(capture.inits(), 2);
  EXPECT_EQ(capture.useCount(), 1);
  tavi::Logger logger("TWICE");
  logger.info("%s", "once");
  EXPECT_THAT(capture.messages(), ElementsAre("once"));
  EXPECT_TRUE(registry()->removeTarget(&capture));
  EXPECT_EQ(capture.closes(), 1);
  EXPECT_EQ(capture.useCount(), 0);
  // The logger stays usable when its channel has lost its last target; the line just goes nowhere.
  logger.info("%s", "after removal");
  EXPECT_THAT(capture.messages(), ElementsAre("once"));
}

TEST_F(RegistryTest, FailedInitIsNotListed) {
  ScriptedTarget failing("NEVER_LISTED", 0, nullptr, "");
  failing.initResult = false;
  EXPECT_FALSE(registry()->addTarget(&failing));
  // The use count goes up only for a target that init accepted, so a refused one needs no matching
  // remove.
  EXPECT_EQ(failing.useCount(), 0);
  // Its channel has no entry: nothing to take out.
  EXPECT_TRUE(registry()->removeTarget(&failing));

  CaptureTarget listed("HALF_LISTED");
  ScriptedTarget failingToo("HALF_LISTED", 0, nullptr, "");
  failingToo.initResult = false;
  // This target gives the channel an entry, which changes the answer for the refused one: removing
  // it is true while the channel is unknown, but false once a list exists without it.
  ASSERT_TRUE(registry()->addTarget(&listed));
  EXPECT_FALSE(registry()->addTarget(&failingToo));
  tavi::Logger logger("HALF_LISTED");
  logger.info("%s", "only the listed one");
  EXPECT_TRUE(failingToo.lines().empty());
  // The channel has an entry that does not hold it.
  EXPECT_FALSE(registry()->removeTarget(&failingToo));
  EXPECT_TRUE(registry()->removeTarget(&listed));
}

TEST_F(RegistryTest, RemoveAnswersTheCloseOfTheLastListing) {
  EXPECT_FALSE(registry()->addTarget(nullptr));
  EXPECT_FALSE(registry()->removeTarget(nullptr));

  ScriptedTarget target("CLOSE_RESULT", 0, nullptr, "");
  // The target is taken out even when its close fails; the failure only becomes the answer of
  // removeTarget. The second remove below is false for a different reason.
  target.closeResult = false;
  ASSERT_TRUE(registry()->addTarget(&target));
  EXPECT_FALSE(registry()->removeTarget(&target));
  EXPECT_EQ(target.closes(), 1);
  // The empty list stays under its name: removing again is "not listed".
  EXPECT_FALSE(registry()->removeTarget(&target));
}

TEST_F(RegistryTest, UnnamedTargetServesUnnamedLogger) {
  CaptureTarget unnamed(nullptr);
  // A null channel name counts as the empty one on both sides, so this target and the logger meet
  // under the same key.
  ASSERT_TRUE(registry()->addTarget(&unnamed));
  tavi::Logger logger(nullptr);
  EXPECT_EQ(logger.getChannel(), "");
  logger.info("%s", "to the empty channel");
  EXPECT_THAT(unnamed.messages(), ElementsAre("to the empty channel"));
  EXPECT_TRUE(registry()->removeTarget(&unnamed));
}

TEST_F(RegistryTest, NullComponentKeepsThePreviousOne) {
  CaptureTarget capture("COMPONENT");
  ASSERT_TRUE(registry()->addTarget(&capture));
  tavi::Logger logger("COMPONENT");
  logger.info("%s", "none yet");
  EXPECT_TRUE(logger.setComponent("DispatchClientLib"));
  logger.info("%s", "set");
  EXPECT_FALSE(logger.setComponent(nullptr));
  logger.info("%s", "still set");
  // Each line holds the component that was set when it was logged, so the first stays empty after
  // the later call.
  std::vector<CaptureTarget::Line> lines = capture.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].component, "");
  EXPECT_EQ(lines[1].component, "DispatchClientLib");
  EXPECT_EQ(lines[2].component, "DispatchClientLib");
  EXPECT_TRUE(registry()->removeTarget(&capture));
}

// Without the registry lock a walk could meet a list that is being changed,
// or write to a target that was already taken out (and could be deleted).
TEST_F(RegistryTest, NoLineReachesATargetAfterItsRemoval) {
  CaptureTarget steady("CHURN", tavi::NONE + 1);  // keeps the channel busy, stores nothing
  ASSERT_TRUE(registry()->addTarget(&steady));
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t) {
    writers.emplace_back([&] {
      tavi::Logger logger("CHURN");
      while (!stop) logger.info("%s", "churn");
    });
  }
  for (int round = 0; round < 200; ++round) {
    // Destroyed at the end of each round while the writers keep logging, so a registry that still
    // held it would write to a dead object.
    CaptureTarget passing("CHURN");
    ASSERT_TRUE(registry()->addTarget(&passing));
    ASSERT_TRUE(registry()->removeTarget(&passing));
    // How many lines arrive while the target is listed depends on scheduling and may be zero. Only
    // growth after removeTarget has returned is an error, so the count is taken here and compared
    // after the writers had a chance to run.
    std::size_t seen = passing.lines().size();
    std::this_thread::yield();
    EXPECT_EQ(passing.lines().size(), seen) << "written after removal, round " << round;
  }
  // The writers loop until they see this, so it must come before the joins.
  stop = true;
  for (std::thread& writer : writers) writer.join();
  EXPECT_TRUE(registry()->removeTarget(&steady));
}

TEST(RegistryInstanceTest, FirstCallsFromTwoThreadsGiveOneRegistry) {
  // Each thread fills its own slot and the slots are read after both joins, so the array needs no
  // lock.
  tavi::LogTargetRegistry* seen[2] = {nullptr, nullptr};
  std::thread a([&] { seen[0] = tavi::LogTargetRegistry::getInstance(); });
  std::thread b([&] { seen[1] = tavi::LogTargetRegistry::getInstance(); });
  a.join();
  b.join();
  // Checked on its own because two null answers would pass the comparison below.
  EXPECT_NE(seen[0], nullptr);
  EXPECT_EQ(seen[0], seen[1]);
}

}  // namespace
