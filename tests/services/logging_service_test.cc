// The logging service: level mapping, message rules, instances, the shared
// channel and its file, and the settings read once per process.
#include "services/logging_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "logging/log_paths.h"
#include "logging/log_target_base.h"
#include "logging/logger.h"
#include "platform/preferences.h"
#include "services/service_handle.h"
#include "services/service_testing.h"
#include "services/support/service_test.h"
#include "tavi/services.h"

namespace {

using tavi_test::ServiceTest;
using ::testing::HasSubstr;
using ::testing::Not;

using LoggingHandle = ServiceHandle<_KVXLoggingService>;

LoggingHandle DefaultInstance() {
  return LoggingHandle::Adopt(_KVXLoggingService::GetInstance(nullptr));
}

class LoggingServiceTest : public ServiceTest {
 protected:
  std::string LogFileText() const {
    std::string folder;
    EXPECT_TRUE(tavi::GetLogsFolder(folder));
    return tavi_test::ReadFileText(folder + "/" + _KVXLoggingService::kLogFileName);
  }

  // The one captured line of `component`; fails unless there is exactly one.
  tavi_test::CaptureTarget::Line OnlyLineOf(const std::string& component) const {
    std::vector<tavi_test::CaptureTarget::Line> found;
    for (const auto& line : capture_.lines()) {
      if (line.component == component) found.push_back(line);
    }
    EXPECT_EQ(found.size(), 1u) << "lines of " << component;
    return found.empty() ? tavi_test::CaptureTarget::Line{} : found.front();
  }
};

TEST_F(LoggingServiceTest, ServiceLevelsMapOntoFrameworkLevels) {
  struct Row {
    int serviceLevel;
    int frameworkLevel;
  };
  const Row rows[] = {{0, 30}, {1, 50}, {2, 50}, {3, 40}, {4, 30}, {5, 20}, {6, 30}, {-1, 30}};
  LoggingHandle service = DefaultInstance();
  for (const Row& row : rows) {
    SCOPED_TRACE("service level " + std::to_string(row.serviceLevel));
    std::string component = "Level" + std::to_string(row.serviceLevel);
    KVXLoggingServiceLog(service.get(), component.c_str(), row.serviceLevel, "a tag", "row %d",
                         row.serviceLevel);
    auto line = OnlyLineOf(component);
    EXPECT_EQ(line.level, row.frameworkLevel);
    EXPECT_EQ(line.message, "row " + std::to_string(row.serviceLevel));
    EXPECT_EQ(line.tag, "") << "the service's tag is not passed on";
  }
}

TEST_F(LoggingServiceTest, MessageTextRules) {
  struct Row {
    const char* name;
    std::string argument;  // formatted through "%s"
    bool written;
    std::string expected;
  };
  const std::string longText(3000, 'x');
  const Row rows[] = {
      {"marker anywhere drops the message", "key{|}LCvalue", false, ""},
      {"marker at the start", "{|}LC", false, ""},
      {"lower-case letters are not the marker", "key{|}lcvalue", true, "key{|}lcvalue"},
      {"a percent sign reaches the log unchanged", "100% %d %s done", true, "100% %d %s done"},
      {"a long message is cut at 2047 characters", longText, true, std::string(2047, 'x')},
  };
  LoggingHandle service = DefaultInstance();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    capture_.clear();
    service->Log("Rules", KVX_LOG_LEVEL_ERROR, nullptr, "%s", row.argument.c_str());
    std::vector<std::string> messages = MessagesOf("Rules");
    if (row.written) {
      EXPECT_EQ(messages, std::vector<std::string>{row.expected});
    } else {
      EXPECT_TRUE(messages.empty());
    }
  }
}

// The marker is looked for in the formatted text, so one made by the
// arguments is found as well; the file never sees it either.
TEST_F(LoggingServiceTest, MarkerMadeByFormattingIsDropped) {
  KVXLoggingServiceLog(nullptr, "Rules", KVX_LOG_LEVEL_ERROR, nullptr, "%s%s", "{|", "}LC");
  KVXLoggingServiceLog(nullptr, "Rules", KVX_LOG_LEVEL_ERROR, nullptr, "kept line");
  EXPECT_EQ(MessagesOf("Rules"), std::vector<std::string>{"kept line"});
  EXPECT_THAT(LogFileText(), Not(HasSubstr("}LC")));
}

TEST_F(LoggingServiceTest, ComponentIsSetForEveryMessage) {
  LoggingHandle service = DefaultInstance();
  service->Log("First", KVX_LOG_LEVEL_INFORMATIONAL, nullptr, "one");
  service->Log(nullptr, KVX_LOG_LEVEL_INFORMATIONAL, nullptr, "two");
  auto lines = capture_.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2].component, "First");
  EXPECT_EQ(lines.back().component, "") << "a null component sets an empty one";
  EXPECT_EQ(lines.back().message, "two");
}

// Lines go to "tavilib.log" in the user's logs folder through the
// registered default target, with the component as a context field.
TEST_F(LoggingServiceTest, WritesTavilibLogInTheLogsFolder) {
  KVXLoggingServiceLog(nullptr, "PCDService", KVX_LOG_LEVEL_ERROR, nullptr, "store %d failed", 7);
  std::string text = LogFileText();
  EXPECT_THAT(text, HasSubstr("[ERROR]"));
  EXPECT_THAT(text, HasSubstr(" | PCDService | "));
  EXPECT_THAT(text, HasSubstr("store 7 failed\n"));
}

TEST_F(LoggingServiceTest, InstancesByNameShareOneChannel) {
  LoggingHandle first = DefaultInstance();
  LoggingHandle second = DefaultInstance();
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(first->GetRetainCount(), 2);
  EXPECT_EQ(first->GetType(), KVX_LOGGING_SERVICE_TYPE);

  LoggingHandle named = LoggingHandle::Adopt(_KVXLoggingService::GetInstance("Installer"));
  EXPECT_NE(named.get(), first.get());
  EXPECT_EQ(named->GetName(), "Installer");
  EXPECT_EQ(_KVXLoggingService::GetInstanceCount(), 2u);
  ASSERT_NE(named->GetLogger(), nullptr);
  EXPECT_EQ(named->GetLogger(), first->GetLogger());
  EXPECT_EQ(named->GetTarget(), first->GetTarget());

  // The channel stays while any instance exists.
  first.reset();
  second.reset();
  named->Log("Named", KVX_LOG_LEVEL_WARNING, nullptr, "still written");
  EXPECT_THAT(LogFileText(), HasSubstr("still written"));
}

// When the map becomes empty the channel stays for the life of the process:
// a host that logs through the default service without holding it built and
// tore down the whole channel for every message (about 58 system calls).
TEST_F(LoggingServiceTest, ChannelOutlivesTheLastInstance) {
  tavi::LogTargetBase* target = nullptr;
  {
    LoggingHandle service = DefaultInstance();
    target = service->GetTarget();
  }
  EXPECT_EQ(_KVXLoggingService::GetInstanceCount(), 0u);
  tavi::Logger stray(_KVXLoggingService::kChannelName);
  stray.error("", "%s", "after the last release");
  EXPECT_THAT(LogFileText(), HasSubstr("after the last release"));
  KVXLoggingServiceLog(nullptr, "Later", KVX_LOG_LEVEL_ERROR, nullptr, "through a new instance");
  EXPECT_THAT(LogFileText(), HasSubstr("through a new instance"));
  LoggingHandle again = DefaultInstance();
  EXPECT_EQ(again->GetTarget(), target) << "the same channel, not a new one";
}

// Two threads logging through one instance with different components: each
// line must carry its own message's component. Without the service's lock
// the component of one message could be written with another's text.
TEST_F(LoggingServiceTest, ConcurrentMessagesKeepTheirComponents) {
  LoggingHandle service = DefaultInstance();
  constexpr int kThreads = 4;
  constexpr int kMessages = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&service, t] {
      std::string component = "Thread" + std::to_string(t);
      for (int i = 0; i < kMessages; ++i) {
        service->Log(component.c_str(), KVX_LOG_LEVEL_INFORMATIONAL, nullptr, "%s/%d",
                     component.c_str(), i);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  int checked = 0;
  for (const auto& line : capture_.lines()) {
    if (line.component.rfind("Thread", 0) != 0) continue;
    EXPECT_EQ(line.message.substr(0, line.message.find('/')), line.component);
    ++checked;
  }
  EXPECT_EQ(checked, kThreads * kMessages);
}

// "KVXLogLevel" and "KVXLogFormat" (environment here) as read by the first
// getter, and the level they give the service's target.
TEST_F(LoggingServiceTest, SettingsAndTheTargetLevel) {
  struct Row {
    const char* level;   // null: unset
    const char* format;  // null: unset
    int levelSetting;
    int formatSetting;
    int targetLevel;
  };
  const Row rows[] = {
      {nullptr, nullptr, 5, 0, 20},         {"debug", "clear", 5, 0, 20},
      {"Debug", "Obscured", 5, 0, 20},      {"error", "obscured", 2, 1, 50},
      {"critical", nullptr, 1, 0, 50},      {"warning", nullptr, 3, 0, 40},
      {"informational", nullptr, 4, 0, 30}, {"off", nullptr, 0, 0, 70},
      {"verbose", "plain", 5, 0, 20},       {"", "", 5, 0, 20},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("KVXLogLevel=") + (row.level ? row.level : "(unset)") +
                 " KVXLogFormat=" + (row.format ? row.format : "(unset)"));
    ASSERT_TRUE(tavi_test::ResetServiceFramework());
    if (row.level)
      ::setenv("KVXLogLevel", row.level, 1);
    else
      ::unsetenv("KVXLogLevel");
    if (row.format)
      ::setenv("KVXLogFormat", row.format, 1);
    else
      ::unsetenv("KVXLogFormat");

    LoggingHandle service = DefaultInstance();
    _KVXLoggingService::Settings settings = _KVXLoggingService::GetSettings();
    EXPECT_TRUE(settings.read);
    EXPECT_EQ(settings.level, row.levelSetting);
    EXPECT_EQ(settings.format, row.formatSetting);
    ASSERT_NE(service->GetTarget(), nullptr);
    EXPECT_EQ(service->GetTarget()->getLevel(), row.targetLevel);
  }
  ::unsetenv("KVXLogLevel");
  ::unsetenv("KVXLogFormat");
}

// A setting "off" silences the file but the service still hands lines to
// the channel (the capture target keeps everything).
TEST_F(LoggingServiceTest, LevelOffWritesNothingToTheFile) {
  ::setenv("KVXLogLevel", "off", 1);
  KVXLoggingServiceLog(nullptr, "Quiet", KVX_LOG_LEVEL_CRITICAL, nullptr, "not in the file");
  ::unsetenv("KVXLogLevel");
  EXPECT_THAT(LogFileText(), Not(HasSubstr("not in the file")));
  EXPECT_EQ(MessagesOf("Quiet"), std::vector<std::string>{"not in the file"});
}

TEST_F(LoggingServiceTest, ApplicationPreferenceComesBeforeTheEnvironment) {
  root_.writeFile(root_.runnerHome().substr(root_.path().size() + 1) + "/Library/Preferences/" +
                      platform::applicationId() + ".json",
                  R"({"KVXLogLevel": "warning"})");
  ::setenv("KVXLogLevel", "error", 1);
  LoggingHandle service = DefaultInstance();
  ::unsetenv("KVXLogLevel");
  EXPECT_EQ(_KVXLoggingService::GetSettings().level, 3);
  EXPECT_EQ(service->GetTarget()->getLevel(), 40);
}

// Marker files in the logs folder apply after the setting.
TEST_F(LoggingServiceTest, MarkerFilesLowerTheTargetLevel) {
  struct Row {
    const char* marker;
    const char* setting;
    int targetLevel;
  };
  const Row rows[] = {
      {"tavilib.debug", "error", 20},
      {"tavilib.trace", "off", 10},
      {"kdu.trace", "warning", 10},
      {"kdu.debug", "debug", 20},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.marker);
    ASSERT_TRUE(tavi_test::ResetServiceFramework());
    std::string folder;
    ASSERT_TRUE(tavi::GetLogsFolder(folder));
    std::string marker = folder + "/" + row.marker;
    root_.writeFile(marker.substr(root_.path().size() + 1), "");
    ::setenv("KVXLogLevel", row.setting, 1);
    {
      LoggingHandle service = DefaultInstance();
      EXPECT_EQ(service->GetTarget()->getLevel(), row.targetLevel);
    }
    ::unsetenv("KVXLogLevel");
    ::unlink(marker.c_str());
  }
}

// The settings are read once: an instance built after the map emptied
// keeps them even when the environment changed in between.
TEST_F(LoggingServiceTest, SettingsAreReadOncePerProcess) {
  ::setenv("KVXLogLevel", "error", 1);
  _KVXLoggingService* first = _KVXLoggingService::GetInstance(nullptr);
  _KVXLoggingService* second = _KVXLoggingService::GetInstance(nullptr);
  EXPECT_EQ(first, second);
  KVXServiceRelease(first);
  KVXServiceRelease(second);
  EXPECT_EQ(_KVXLoggingService::GetInstanceCount(), 0u);

  ::setenv("KVXLogLevel", "warning", 1);
  LoggingHandle third = DefaultInstance();
  ::unsetenv("KVXLogLevel");
  EXPECT_EQ(third->GetRetainCount(), 1);
  EXPECT_EQ(_KVXLoggingService::GetSettings().level, 2);
  EXPECT_EQ(third->GetTarget()->getLevel(), 50);
}

}  // namespace
