#include "config/support/pcd_fixture.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "platform/testing.h"

namespace tavi_test {

// Only Application Support is made here; the "Velmo" folder below it is just a name until
// MakeMaster or the layer creates it.
PCDRoot::PCDRoot() {
  support_ = root_.makeDir("Library/Application Support") + "/Velmo";
  tavi_test::setSimulatedEffectiveUserId(0);
}

void PCDRoot::MakeMaster(const std::string& sql) const {
  platform::createDirectoryWithIntermediates(pcdFolder());
  { std::ofstream(masterPath(), std::ios::binary | std::ios::trunc); }
  if (!sql.empty()) RunSQL(masterPath(), sql);
}

void PCDRoot::OpenToEveryUser() const {
  for (const std::string& folder :
       {root_.path(), root_.at("Library"), root_.at("Library/Application Support")}) {
    ::chmod(folder.c_str(), 0755);
  }
}

bool RunSQL(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE a wrong path fails here instead of leaving a new empty database
  // behind.
  bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
  char* message = nullptr;
  if (ok && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::fprintf(stderr, "RunSQL: %s\n", message != nullptr ? message : "?");
    ok = false;
  }
  sqlite3_free(message);
  // Also reached after a failed open, since SQLite usually hands out a handle even then and it has
  // to be closed; a null handle is ignored.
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
        // SQLite owns this text and may drop it at the next step, so it is copied into the vector
        // at once.
        const unsigned char* text = sqlite3_column_text(statement, 0);
        values.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
      }
    }
    // Must come before the close: sqlite3_close refuses a connection that still has an open
    // statement.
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
  // Masks out the file type, so 0100644 gives 0644. A symbolic link is reported itself, not its
  // target.
  return ::lstat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

bool Exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

int DescriptorsOn(const std::string& path) {
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) return -1;
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    struct stat open {};
    if (::stat(entry.path().c_str(), &open) == 0 && open.st_dev == file.st_dev &&
        open.st_ino == file.st_ino) {
      ++count;
    }
  }
  return count;
}

}  // namespace tavi_test
