// PCFClientSession::Commit: each changed payload's file read afresh, this
// session's changes applied onto it, and the result written atomically.
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "config/config_file_bytes.h"
#include "config/pcf_atomic_write.h"
#include "config/pcf_folder.h"
#include "config/pcf_merge.h"
#include "config/pcf_mirror.h"
#include "config/pcf_names.h"
#include "config/pcf_reader.h"
#include "config/pcf_session.h"
#include "config/pcf_writer.h"

using tavi::config::ApplyChanges;
using tavi::config::BuildConfigXML;
using tavi::config::BuildPCFFilePath;
using tavi::config::CreatePCFFolder;
using tavi::config::FindPCFFileForCode;
using tavi::config::IsInPCFFolder;
using tavi::config::IsSafeFileNamePart;
using tavi::config::ParseConfigText;
using tavi::config::PcfFileContents;
using tavi::config::PcfResult;
using tavi::config::PcfSubDomainSet;
using tavi::config::ReadConfigFileBytes;
using tavi::config::ValueThatFits;
using tavi::config::WriteFileAtomically;
using tavi::config::WriteMirrorFile;

namespace {

constexpr std::size_t kSecondCodeBufferSize = 64;
constexpr std::size_t kMirrorPathBufferSize = 260;
constexpr char kSecondCodeKey[] = "LicensingCode";
constexpr char kMirrorPathKey[] = "KVXConfigPath";

// Unlinks `path`; a file already gone is no failure.
bool RemovePayloadFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace

// A payload's file as the commit finds it.
struct PCFClientSession::CurrentFile {
  enum class State {
    kNone,     // no file of this payload: nothing there, or another payload's file
    kDamaged,  // the file exists but cannot be read or is no valid configuration
    kAsKnown,  // it holds the bytes this session last read or wrote, and the set matches them
    kParsed,   // it was read afresh into `contents`
  };
  State state = State::kNone;
  std::string path;
  std::string text;
  PcfFileContents contents;

  // The file is this payload's: it may be deleted or replaced.
  bool isThePayloadsFile() const { return state != State::kNone; }
  bool wasRead() const { return state == State::kAsKnown || state == State::kParsed; }

  void read(const std::string& from, const SetOrigin& origin) {
    path = from;
    contents = {};
    if (from.empty() || !ReadConfigFileBytes(from, text)) {
      state = !from.empty() && ::access(from.c_str(), F_OK) == 0 ? State::kDamaged : State::kNone;
      return;
    }
    if (origin.matchesText && text == origin.text) {
      state = State::kAsKnown;
      return;
    }
    // A fresh read is no load: it sets nothing of the session.
    bool codeTakenFromData = false;
    if (ParseConfigText(text, contents, codeTakenFromData) != PcfResult::kSuccess) {
      state = State::kDamaged;
      return;
    }
    state = contents.payloadCode == origin.payloadCode ? State::kParsed : State::kNone;
  }
};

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
  PcfSubDomainSet& set = ordinarySets_[index];
  // A payload this session did not change is neither read nor written.
  if (!record.origin || record.changes.empty()) return PcfResult::kSuccess;
  const SetOrigin& origin = *record.origin;
  const std::string& code = origin.payloadCode;
  if (set.count(code) == 0) return PcfResult::kSuccess;
  // Data must not steer a path out of the PCF folder.
  if (!IsSafeFileNamePart(code)) return PcfResult::kWriteFailed;

  CreatePCFFolder();
  // The file as it is now: the caller holds the semaphore, so no other
  // commit changes it until this one is done.
  CurrentFile current;
  current.read(origin.path, origin);
  if (current.state == CurrentFile::State::kNone) {
    // Another process may have given the file another name (a new second
    // code) and removed the old one: the file an on-demand load takes now.
    const std::string found = FindPCFFileForCode(code);
    if (!found.empty() && found != origin.path) {
      CurrentFile renamed;
      renamed.read(found, origin);
      if (renamed.wasRead()) current = std::move(renamed);
    }
  }

  // Onto a file read afresh go this session's changes; otherwise the
  // session's own copy, which holds them already, is the result: the file is
  // unchanged, or nothing sound could be read (gone or damaged), where
  // writing the session's copy loses nothing it had.
  const PcfSubDomainSet* result = &set;
  const PcfSubDomainSet* kept = &origin.protectedEntries;
  if (current.state == CurrentFile::State::kParsed) {
    ApplyChanges(current.contents.ordinary, record.changes);
    result = &current.contents.ordinary;
    kept = &current.contents.protectedEntries;
  }
  std::string text = BuildConfigXML(*result, code, kept);

  if (text.empty()) {
    // Emptied: exactly the file that holds the payload goes, never another
    // name that merely contains the code; one outside the folder cannot.
    if (current.isThePayloadsFile() &&
        (!IsInPCFFolder(current.path) || !RemovePayloadFile(current.path))) {
      return PcfResult::kWriteFailed;
    }
    AdoptCommitted(index, current, origin.path, {});
    return PcfResult::kSuccess;
  }

  const std::string secondCode =
      ValueThatFits(*result, code, kSecondCodeKey, kSecondCodeBufferSize);
  std::string path = BuildPCFFilePath(code, secondCode);
  if (path.empty()) return PcfResult::kWriteFailed;
  // The file already holds exactly this text: nothing to write.
  if (current.wasRead() && current.path == path && current.text == text) {
    AdoptCommitted(index, current, std::move(path), std::move(text));
    return PcfResult::kSuccess;
  }
  const std::string mirror = ValueThatFits(*result, code, kMirrorPathKey, kMirrorPathBufferSize);
  if (WriteFileAtomically(path, text) != PcfResult::kSuccess) return PcfResult::kWriteFailed;
  // A new second code names a new file: the old one goes once the new one is
  // in place, or an on-demand load could still take it.
  PcfResult outcome = PcfResult::kSuccess;
  if (current.isThePayloadsFile() && current.path != path && IsInPCFFolder(current.path) &&
      !RemovePayloadFile(current.path)) {
    outcome = PcfResult::kWriteFailed;
  }
  AdoptCommitted(index, current, std::move(path), std::move(text));

  if (mirror.empty()) return outcome;
  const PcfResult mirrored = WriteMirrorFile(mirror, record.origin->text);
  return outcome != PcfResult::kSuccess ? outcome : mirrored;
}

void PCFClientSession::AdoptCommitted(std::size_t index, CurrentFile& current, std::string path,
                                      std::string text) noexcept {
  SetRecord& record = records_[index];
  SetOrigin& origin = *record.origin;
  PcfSubDomainSet& set = ordinarySets_[index];
  if (current.state == CurrentFile::State::kParsed) {
    // The session's copy becomes the file as written: other processes'
    // changes included. A set that holds only the payload's subdomain keeps
    // only that.
    if (origin.wholeFile) {
      set = std::move(current.contents.ordinary);
    } else if (auto own = current.contents.ordinary.find(origin.payloadCode);
               own != current.contents.ordinary.end()) {
      set.find(origin.payloadCode)->second = std::move(own->second);
    }
    origin.protectedEntries = std::move(current.contents.protectedEntries);
  }
  origin.matchesText = origin.wholeFile && !text.empty();
  origin.path = std::move(path);
  origin.text = std::move(text);
  record.changes.clear();
}
