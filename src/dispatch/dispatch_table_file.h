// The dispatch table file as one open descriptor: its identity (device,
// inode, size, modification and change times) and its bytes both come from
// that descriptor, so the identity always describes the file whose bytes are
// read, whatever happens at the path meanwhile. Any thread; an object itself
// is not shared.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "foundation/unique_fd.h"

struct DispatchTableFileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified = {};
  timespec changed = {};
};

bool operator==(const DispatchTableFileIdentity& a, const DispatchTableFileIdentity& b);

// The identity of what `status` (a stat or fstat answer) describes.
DispatchTableFileIdentity IdentityOf(const struct stat& status);

// The clock the kernel stamps file times with (CLOCK_REALTIME_COARSE), not
// the library's settable clock: only the kernel's clock can be compared with
// the times of a file.
timespec FileClockNow();

// True when any change of the file made after `before` (a FileClockNow()
// read before the file was opened) gives it another identity: its change
// time is older than `before`. A change time without a fraction of a second
// may come from a file system that keeps whole seconds (or two): such a file
// is settled only two seconds later. A table read from an unsettled file is
// used but not kept, since a change within the same clock tick could leave
// its identity as it was.
bool IsSettledIdentity(const DispatchTableFileIdentity& identity, const timespec& before);

struct FreeText {
  void operator()(char* text) const { std::free(text); }
};
using TextBuffer = std::unique_ptr<char, FreeText>;

class DispatchTableFile {
 public:
  // Opens the regular file at `path` and takes its identity. False when it
  // cannot be opened or is no regular file: a FIFO or device is refused at
  // once (O_NONBLOCK), never waited on.
  bool open(const char* path);

  const DispatchTableFileIdentity& identity() const { return identity_; }

  // The whole file from the open descriptor into `text`, zero-terminated and
  // followed by the padding TinyXML may read past a text
  // (foundation/xml_text.h): the number of bytes read, or -1 (no file open,
  // a file over the 16 MiB of every whole-file read,
  // a size that cannot be allocated, a read error).
  std::int64_t readAll(TextBuffer& text);

 private:
  UniqueFd fd_;
  DispatchTableFileIdentity identity_;
};
