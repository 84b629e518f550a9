#include "config/support/pcd_fixture.h"

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "platform/files.h"
#include "platform/testing.h"

namespace tavi_test {

PCDRoot::PCDRoot() {
  support_ = root_.makeDir("Library/Application Support") + "/Velmo";
  platform::testing::setSimulatedEffectiveUserId(0);
}

void PCDRoot::MakeMaster(const std::string& sql) const {
  platform::createDirectoryWithIntermediates(pcdFolder());
  { std::ofstream(masterPath(), std::ios::binary | std::ios::trunc); }
  if (!sql.empty()) RunSQL(masterPath(), sql);
}

bool RunSQL(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
  char* message = nullptr;
  if (ok && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::fprintf(stderr, "RunSQL: %s\n", message != nullptr ? message : "?");
    ok = false;
  }
  sqlite3_free(message);
  sqlite3_close(db);
  return ok;
}

std::vector<std::string> QueryColumn(const std::string& path, const std::string& sql) {
  std::vector<std::string> values;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(statement, 0);
        values.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
      }
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return values;
}

std::string QueryOne(const std::string& path, const std::string& sql) {
  auto values = QueryColumn(path, sql);
  return values.empty() ? "<none>" : values.front();
}

std::vector<std::string> SchemaNames(const std::string& path, const std::string& type) {
  auto names = QueryColumn(path, "SELECT name FROM sqlite_master WHERE type = '" + type +
                                     "' AND name NOT LIKE 'sqlite_%' ORDER BY name");
  return names;
}

mode_t ModeOf(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

bool Exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

int RunInChild(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

Signal::Signal() {
  if (::pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
}

Signal::~Signal() {
  for (int fd : fds_) {
    if (fd >= 0) ::close(fd);
  }
}

void Signal::Send() {
  const char byte = 1;
  (void)!::write(fds_[1], &byte, 1);
}

bool Signal::Wait() {
  char byte = 0;
  return ::read(fds_[0], &byte, 1) == 1;
}

}  // namespace tavi_test
