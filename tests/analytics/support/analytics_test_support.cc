/*
 * Builds the surroundings an analytics test runs in and reads back what the code under test left
 * there. Set-up resets the service framework, fills a temporary root with key, bundle and signed
 * dispatch table, fixes platform facts such as the clock, and last hooks a capture target into the
 * log registry. Tear-down unhooks it and resets the framework again. The readers open the queue's
 * SQLite file directly, or search the captured lines or the log file.
 */
#include "analytics/support/analytics_test_support.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include "analytics/ingest_api_key.h"
#include "logging/log_target_registry.h"
#include "logging/log_testing.h"
#include "platform/testing.h"
#include "services/service_testing.h"

namespace tavi_test {

std::string SpanWithIsStage(const char* isStage) {
  std::string span =
      "<DispatchTable version=\"1.0\">\n"
      "  <Table scope=\"GM\">\n"
      "    <IngestAnalytics>https://ingest.example.test</IngestAnalytics>\n";
  // Null leaves the element out, while an empty string still writes an empty one.
  if (isStage != nullptr) span += std::string("    <IsStage>") + isStage + "</IsStage>\n";
  span +=
      "  </Table>\n"
      "</DispatchTable>";
  return span;
}

// home_ is built from root_, so root_ must stay declared before it: members are initialised in
// declaration order.
AnalyticsFixture::AnalyticsFixture() : home_(root_.setConsoleUser("host", ::geteuid())) {}

AnalyticsFixture::~AnalyticsFixture() = default;

void AnalyticsFixture::SetUp() {
  ASSERT_TRUE(tavi_test::ResetServiceFramework());
  tavi_test::InstallTestKey(root_);
  tavi_test::PrepareMainBundle(root_);
  WriteDispatchTable(SpanWithIsStage("false"));
  // The host's installer makes the maker's folder; the queue makes the rest.
  root_.makeDir("Users/host/Library/Application Support/Velmo");
  ::setenv("LANGUAGE", "de", 1);
  ::unsetenv("KVXIngestAPIKey");
  // What earlier cases of the process built from their settings and roots.
  tavi_test::forgetIngestApiKey();
  tavi_test::resetClientLogChannels();
  tavi_test::setOSVersions(platform::OSVersion{7, 3, 0}, std::nullopt);
  tavi_test::setExecutablePath(std::string("/opt/host/bin/host-tool"));
  tavi_test::setClock(platform::TimeOfDay{kStartSeconds, 0});
  tavi::LogTargetRegistry::getInstance()->addTarget(&capture_);
}

void AnalyticsFixture::TearDown() {
  // The registry was given the address of a member, so the target has to come out before the
  // fixture is destroyed.
  tavi::LogTargetRegistry::getInstance()->removeTarget(&capture_);
  EXPECT_TRUE(tavi_test::ResetServiceFramework()) << "a logging service instance outlived the test";
  ::unsetenv("LANGUAGE");
  ::unsetenv("KVXIngestAPIKey");
}

void AnalyticsFixture::WriteDispatchTable(const std::string& span) {
  root_.writeFile("Applications/dispatchtable.xml", tavi_test::SignedTableFile(span));
}

void AnalyticsFixture::RemoveDispatchTable() {
  ::unlink(tavi_test::TableNextToHost(root_).c_str());
}

std::string AnalyticsFixture::QueuePath() const {
  return home_ + "/Library/Application Support/Velmo/TAVI/qelanalytics.db";
}

std::vector<QueuedRow> AnalyticsFixture::QueuedRows() const {
  std::vector<QueuedRow> rows;
  // A missing file is a valid answer, no rows; a file that is there but cannot be opened fails the
  // test.
  if (::access(QueuePath().c_str(), F_OK) != 0) return rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(QueuePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    ADD_FAILURE() << "queue not readable";
    return rows;
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT `index`, analytics_type, data, client FROM qel_analytics "
                         "ORDER BY `index`",
                         -1, &statement, nullptr) == SQLITE_OK) {
    auto text = [&](int column) {
      // The text belongs to the statement and is gone after the next step, so it is copied. NULL
      // becomes an empty string.
      const unsigned char* value = sqlite3_column_text(statement, column);
      return value != nullptr ? std::string(reinterpret_cast<const char*>(value)) : std::string();
    };
    while (sqlite3_step(statement) == SQLITE_ROW) {
      rows.push_back(QueuedRow{sqlite3_column_int64(statement, 0), text(1), text(2), text(3)});
    }
  }
  // The statement goes first, because sqlite3_close refuses a connection that still has one.
  // Finalizing a null statement, as after a failed prepare, does nothing.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

std::string AnalyticsFixture::LogsFolder() const { return home_ + "/Library/Logs"; }

std::string AnalyticsFixture::LogFileText() const {
  return tavi_test::ReadFileText(LogsFolder() + "/tavilib.log");
}

bool AnalyticsFixture::HasAnalyticsLine(std::int32_t level, const std::string& message) const {
  for (const auto& line : capture_.lines()) {
    if (line.level == level && line.message == message) return true;
  }
  return false;
}

std::string AnalyticsFixture::DescribeAnalyticsLines() const {
  std::string text;
  for (const auto& line : capture_.lines()) {
    text += std::to_string(line.level) + " [" + line.component + "] " + line.message + "\n";
  }
  return text;
}

}  // namespace tavi_test
