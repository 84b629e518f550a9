/*
 * Gives queue tests a private root, a test clock and short waits, plus raw SQLite access that
 * bypasses the queue's own code. Set-up clears the hooks before setting its own values, and
 * tear-down clears them again so that nothing carries over to the next test. Log lines and
 * semaphore names are looked up the way the queue forms them, so tests can compare them exactly.
 */
#include "analytics/support/queue_fixture.h"

#include <unistd.h>

#include <chrono>

#include "analytics/queue_files.h"
#include "analytics/queue_testing.h"
#include "logging/log_testing.h"
#include "platform/folders.h"
#include "platform/named_semaphore.h"
#include "platform/testing.h"

namespace queue_test {

RawDb::RawDb(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    // The handle normally exists even after a failed open; it supplies the message here and is
    // closed by the destructor.
    ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db_);
  }
}

RawDb::~RawDb() { sqlite3_close_v2(db_); }

// Returns SQLite's result code without failing the test, so a case can also expect an error.
int RawDb::exec(const std::string& sql) {
  return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
}

std::vector<std::vector<std::string>> RawDb::rows(const std::string& sql) {
  std::vector<std::vector<std::string>> result;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
    return result;
  }
  while (sqlite3_step(statement) == SQLITE_ROW) {
    auto& row = result.emplace_back();
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
      row.emplace_back(text ? text : "<null>");
    }
  }
  sqlite3_finalize(statement);
  return result;
}

std::string RawDb::scalar(const std::string& sql) {
  auto all = rows(sql);
  return all.empty() || all[0].empty() ? "" : all[0][0];
}

// The leading 0 turns an empty result into 0 instead of an exception, and 42 becomes 042, still
// read as decimal 42. Meant for counts and other values not below zero.
std::int64_t RawDb::number(const std::string& sql) { return std::stoll("0" + scalar(sql)); }

void QueueFixture::SetUp() {
  tavi_test::resetQueueHooks();
  // Bounded semaphore waits stay short; a busy file answers at once, and the
  // runner's 500 ms sleeps advance the test clock instead of sleeping.
  tavi_test::setQueueSemaphoreWaitBound(std::chrono::milliseconds(200));
  tavi_test::setQueueBusyTimeout(0);
  tavi_test::setClock(platform::TimeOfDay{kStartSeconds, 0});
  // makeDir and writeFile take paths relative to the root, so the root and the slash after it are
  // cut off: /tmp/r/Users/a becomes Users/a.
  root.makeDir(velmoFolder().substr(root.path().size() + 1));
  root.writeFile((root.runnerHome() + "/Library/Logs/kdu.trace").substr(root.path().size() + 1),
                 "");
  // The lines are read back from this root's log file, at trace level.
  tavi_test::resetClientLogChannels();
}

void QueueFixture::TearDown() { tavi_test::resetQueueHooks(); }

std::string QueueFixture::supportFolder() const {
  return tavi_test::UserHome(root) + "/Library/Application Support";
}

int QueueFixture::countLines(const std::string& level, const std::string& message) const {
  int count = 0;
  // Adds 1 when both level and whole message match; part of a message does not count.
  for (const auto& line : logLines()) count += line.level == level && line.message == message;
  return count;
}

std::string QueueSemaphoreName(const char* base) {
  return platform::perUserSemaphoreName(base, velmo::qel::analytics::QueueUserId());
}

bool SemaphoreExists(const std::string& name) {
  auto systemName = platform::namedSemaphoreSystemName(name);
  // On Linux a semaphore named /abc is the file /dev/shm/sem.abc, hence the dropped first
  // character. Looking for the file neither opens nor creates the semaphore.
  return systemName && ::access(("/dev/shm/sem." + systemName->substr(1)).c_str(), F_OK) == 0;
}

}  // namespace queue_test
