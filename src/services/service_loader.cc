/*
 * Collects folder paths into one process-wide, ordered list and routes the loader's own messages.
 * GetInstance runs the constructor, which fills the list through AddDefaultSearchPaths; each
 * candidate ends in AddSearchPath, which drops unresolvable and repeated paths. Log writes to
 * standard error or drops the message until GetInstance sets useLoggingService_, and from then on
 * uses the default logging service, whose construction calls GetInstance again.
 */
#include "services/service_loader.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "foundation/files.h"
#include "foundation/folders.h"
#include "foundation/strings.h"
#include "platform/bundle.h"
#include "platform/folders.h"
#include "platform/nspath.h"
#include "services/service_lifecycle.h"
#include "tavi/services.h"

namespace {

constexpr char kComponent[] = "ServiceLoader";

// Written only under the service lifecycle lock.
ServiceLoader* gLoader = nullptr;

}  // namespace

ServiceLoader* ServiceLoader::GetInstance() {
  ServiceLifecycleGuard lifecycle;
  if (gLoader != nullptr) return gLoader;
  auto* loader = new ServiceLoader();
  // Stored before anything is logged: the logging service constructed by the
  // message below finds this loader instead of building a second one.
  gLoader = loader;
  loader->useLoggingService_ = true;
  loader->Log(KVX_LOG_LEVEL_DEBUG, nullptr, "using logging service now");
  return loader;
}

void ServiceLoader::DestroyInstance() {
  ServiceLifecycleGuard lifecycle;
  // Deleted before the pointer is cleared: a failed close logs from the destructor, and a logging
  // service constructed for that message must still find a loader in GetInstance instead of
  // building another.
  delete gLoader;
  gLoader = nullptr;
}

ServiceLoader* ServiceLoader::PeekInstance() {
  ServiceLifecycleGuard lifecycle;
  return gLoader;
}

// The flag starts false because gLoader is still null here: logging through the service would
// re-enter GetInstance and build a second loader.
ServiceLoader::ServiceLoader() : useLoggingService_(false) { AddDefaultSearchPaths(); }

ServiceLoader::~ServiceLoader() {
  for (auto& entry : libraries_) CloseLibrary(entry.second);
}

void ServiceLoader::AddDefaultSearchPaths() {
  char folder[kPathBufferSize];
  if (GetLibraryFolder(folder) != nullptr) {
    AddSearchPath(folder);
    for (const char* suffix : {"/..", "/../../..", "/../Frameworks"}) {
      // With a 1024-byte buffer, a candidate of 1023 characters just fits with its terminator; one
      // of 1024 is skipped.
      std::string candidate = std::string(folder) + suffix;
      // A path cut short by the buffer would name another folder.
      if (candidate.size() + 1 > kPathBufferSize) continue;
      if (PathExists(candidate.c_str())) AddSearchPath(candidate.c_str());
    }
  }
  AddSearchPathFromURL(platform::mainBundlePrivateFrameworksPath(), this);
  AddSearchPathFromURL(platform::mainBundleSharedFrameworksPath(), this);
  if (std::optional<std::string> bundle = platform::mainBundlePath()) {
    AddSearchPathFromURL(platform::nspath::deletingLastPathComponent(*bundle), this);
  }
  for (platform::Domain domain :
       {platform::Domain::User, platform::Domain::Local, platform::Domain::System}) {
    AddSearchPathFromURL(
        platform::findFolder(domain, platform::FolderType::Frameworks, /*create=*/false), this);
  }
}

void ServiceLoader::AddSearchPathFromURL(const std::optional<std::string>& url,
                                         ServiceLoader* loader) {
  if (!url || loader == nullptr) return;
  if (url->empty() || url->size() + 1 > kPathBufferSize) return;
  if (!PathExists(url->c_str())) return;
  loader->AddSearchPath(url->c_str());
}

void ServiceLoader::AddSearchPath(const char* path) {
  if (path == nullptr) return;
  char resolved[kPathBufferSize];
  if (ResolvePath(path, resolved) == nullptr) return;
  // Resolved paths are compared, so two spellings of one folder give one entry, at the place of
  // the first.
  for (const std::string& known : searchPaths_) {
    if (known == resolved) return;
  }
  Log(KVX_LOG_LEVEL_INFORMATIONAL, nullptr, "adding search path: %s", resolved);
  searchPaths_.emplace_back(resolved);
}

void ServiceLoader::CloseLibrary(LoadedLibrary& library) {
  if (library.handle == nullptr) return;
  if (dlclose(library.handle) != 0) {
    // Reading dlerror clears it, so the result is kept for both uses below. After a failed close
    // the handle and symbols stay as they were.
    const char* reason = dlerror();
    Log(KVX_LOG_LEVEL_INFORMATIONAL, nullptr, "Failed to close library %s (%s)",
        library.name.c_str(), reason != nullptr ? reason : "");
    return;
  }
  library.handle = nullptr;
  library.symbols.clear();
}

void ServiceLoader::Log(std::int32_t level, const char* tag, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  if (useLoggingService_) {
    KVXLoggingServiceLogV(nullptr, kComponent, level, tag, format, arguments);
  } else if (level < 0 || (level >= KVX_LOG_LEVEL_CRITICAL && level <= KVX_LOG_LEVEL_WARNING)) {
    // The constructor's "adding search path" messages have level 4 and are dropped; levels -1 and
    // 3 are printed.
    PrintTaggedMessage(kComponent, format, arguments);
  }
  va_end(arguments);
}

void PrintTaggedMessage(const char* tag, const char* format, va_list arguments) {
  if (format == nullptr) return;
  char* message = nullptr;
  va_list copy;
  // vasprintf consumes the list it is given; the copy leaves the caller's list unread.
  va_copy(copy, arguments);
  int length = vasprintf(&message, format, copy);
  va_end(copy);
  if (length < 0 || message == nullptr) return;
  std::fprintf(stderr, "%s: %s\n", tag != nullptr ? tag : "", message);
  std::free(message);
}
