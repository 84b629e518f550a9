// PCFClientSession::Commit: each changed payload's file written atomically
// from the set it came from.
#include <unistd.h>

#include "config/pcf_atomic_write.h"
#include "config/pcf_folder.h"
#include "config/pcf_merge.h"
#include "config/pcf_mirror.h"
#include "config/pcf_names.h"
#include "config/pcf_session.h"
#include "config/pcf_writer.h"

namespace {

constexpr std::size_t kSecondCodeBufferSize = 64;
constexpr std::size_t kMirrorPathBufferSize = 260;
constexpr char kSecondCodeKey[] = "LicensingCode";
constexpr char kMirrorPathKey[] = "KVXConfigPath";

}  // namespace

PcfResult PCFClientSession::Commit() {
  PcfResult first = PcfResult::kSuccess;
  // Every set is processed, also after a failure; the first failure is the
  // result.
  for (std::size_t i = 0; i < ordinarySets_.size(); ++i) {
    const PcfResult result = CommitSet(i);
    if (result != PcfResult::kSuccess && first == PcfResult::kSuccess) first = result;
  }
  return first;
}

PcfResult PCFClientSession::CommitSet(std::size_t index) {
  SetRecord& record = records_[index];
  const PcfSubDomainSet& set = ordinarySets_[index];
  // Unchanged payloads are not rewritten, so another process's change to
  // the same file since it was loaded here survives.
  if (!record.origin || !record.changed) return PcfResult::kSuccess;
  SetOrigin& origin = *record.origin;
  const std::string& code = origin.payloadCode;
  if (set.count(code) == 0) return PcfResult::kSuccess;
  // Data must not steer a path out of the PCF folder.
  if (!IsSafeFileNamePart(code)) return PcfResult::kWriteFailed;

  CreatePCFFolder();
  const std::string text = BuildConfigXML(set, code, &origin.protectedEntries);
  if (text.empty()) {
    // Exactly the payload's own file goes, never another name that merely
    // contains the code. A missing file or a failed unlink is not reported.
    if (!origin.ownPath.empty()) ::unlink(origin.ownPath.c_str());
    record.changed = false;
    return PcfResult::kSuccess;
  }

  const std::string secondCode = ValueThatFits(set, code, kSecondCodeKey, kSecondCodeBufferSize);
  const std::string path = BuildPCFFilePath(code, secondCode);
  if (path.empty()) return PcfResult::kWriteFailed;
  if (WriteFileAtomically(path, text) != PcfResult::kSuccess) return PcfResult::kWriteFailed;
  origin.ownPath = path;
  record.changed = false;

  const std::string mirror = ValueThatFits(set, code, kMirrorPathKey, kMirrorPathBufferSize);
  if (mirror.empty()) return PcfResult::kSuccess;
  return WriteMirrorFile(mirror, text);
}
