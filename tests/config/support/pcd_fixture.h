// Shared by the PCD database tests: a temporary root with the local
// Application Support folder, the layer's folder names under it, raw SQLite
// access that bypasses the layer.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/other_user.h"  // BecomeUser, for children under other uids
#include "support/temp_root.h"

namespace tavi_test {

class PCDRoot {
 public:
  // Makes R/Library/Application Support and lets the layer act as root
  // (effective user 0 in the sandbox) so that it may make folders.
  PCDRoot();

  const TempRoot& root() const { return root_; }
  std::string support() const { return support_; }  // <asup>/Velmo
  std::string pcdFolder() const { return support_ + "/Velmo PCD"; }
  std::string cacheFolder() const { return pcdFolder() + "/cache"; }
  std::string masterPath() const { return pcdFolder() + "/pcd.db"; }
  std::string cachePath() const { return cacheFolder() + "/cache.db"; }

  // Makes the master's folder and a "pcd.db" holding `sql` (a zero-byte file
  // when empty).
  void MakeMaster(const std::string& sql = "") const;

  // Lets every user reach the support folder (the temporary root is made
  // 0700), for tests whose children run under other uids.
  void OpenToEveryUser() const;

 private:
  TempRoot root_;
  std::string support_;
};

// Runs `sql` on the file through a connection of its own (no layer); false
// with the message on stderr when it fails.
bool RunSQL(const std::string& path, const std::string& sql);
// The first column of each row of `sql` ("NULL" for a NULL value); empty on
// failure.
std::vector<std::string> QueryColumn(const std::string& path, const std::string& sql);
// The first column of the first row, or "<none>".
std::string QueryOne(const std::string& path, const std::string& sql);

// The names of the file's tables or triggers ("table", "trigger"), sorted.
std::vector<std::string> SchemaNames(const std::string& path, const std::string& type);

mode_t ModeOf(const std::string& path);  // permission bits (07777), 0 when missing
bool Exists(const std::string& path);    // lstat
// How many of this process's descriptors are open on the file at `path`
// (-1 when there is no file).
int DescriptorsOn(const std::string& path);

}  // namespace tavi_test
