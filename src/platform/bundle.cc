#include "platform/bundle.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/nspath.h"
#include "platform/sandbox.h"
#include "platform/self_executable.h"
#include "platform/test_hooks_state.h"

namespace platform {
namespace {

bool isAppBundle(const std::string& bundle) {
  return endsWithNoCase(nspath::lastPathComponent(bundle), ".app");
}

}  // namespace

namespace internal {

std::optional<std::string> selfExecutablePath() {
  std::vector<char> buffer(1024);
  for (;;) {
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return std::nullopt;
    // readlink() cuts a long target silently and adds no terminator, so a result that fills the
    // buffer may be incomplete. A target of exactly 1024 bytes is read again with 2048.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      return std::string(buffer.data(), static_cast<std::size_t>(length));
    }
    // Ends the doubling: a target that still fills 1 MiB gives no path.
    if (buffer.size() >= (1u << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace internal

std::optional<std::string> executablePath(std::size_t maxBytes) {
  auto hooked = internal::withHooks([](internal::HookState& s) { return s.executablePath; });
  std::optional<std::string> path = hooked ? *hooked : internal::selfExecutablePath();
  // The extra byte is the terminator: with maxBytes 1024, a path of 1023 bytes passes and one of
  // 1024 does not.
  if (!path || path->size() + 1 > maxBytes) return std::nullopt;
  return path;
}

std::optional<std::string> imagePathContaining(const void* address) {
  auto hooked = internal::withHooks([](internal::HookState& s) { return s.libraryImagePath; });
  if (hooked) return *hooked;
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr || *info.dli_fname == '\0') {
    return std::nullopt;
  }
  return std::string(info.dli_fname);
}

std::optional<std::string> mainBundlePath() {
  auto hooked = internal::withHooks([](internal::HookState& s) { return s.mainBundlePath; });
  // A set hook decides even when it holds "no bundle path"; the sandbox and the executable are
  // then not consulted.
  if (hooked) return *hooked;
  if (auto root = sandboxRoot())
    return nspath::appendingPathComponent(*root, "Applications/Host.app");
  // Bypasses executablePath(), so neither its hook nor its size limit affects the bundle.
  auto executable = internal::selfExecutablePath();
  if (!executable) return std::nullopt;
  return mainBundlePathForExecutable(*executable);
}

std::string mainBundlePathForExecutable(const std::string& executable) {
  std::string folder = nspath::deletingLastPathComponent(executable);
  // "/opt/X.app/Contents/MacOS/prog" passes all three tests and gives "/opt/X.app".
  // "/opt/X/Contents/MacOS/prog" fails the last one and gives "/opt/X/Contents/MacOS".
  if (nspath::lastPathComponent(folder) == "MacOS") {
    std::string contents = nspath::deletingLastPathComponent(folder);
    if (nspath::lastPathComponent(contents) == "Contents") {
      std::string bundle = nspath::deletingLastPathComponent(contents);
      if (isAppBundle(bundle)) return bundle;
    }
  }
  return folder;
}

std::optional<std::string> mainBundlePrivateFrameworksPath() {
  auto bundle = mainBundlePath();
  if (!bundle) return std::nullopt;
  return nspath::appendingPathComponent(
      *bundle, isAppBundle(*bundle) ? "Contents/Frameworks" : "Frameworks");
}

std::optional<std::string> mainBundleSharedFrameworksPath() {
  auto bundle = mainBundlePath();
  if (!bundle) return std::nullopt;
  return nspath::appendingPathComponent(
      *bundle, isAppBundle(*bundle) ? "Contents/SharedFrameworks" : "SharedFrameworks");
}

bool isFilePackage(const std::string& path) {
  // The question is about the item the path names, so "X.app/Inner.app/.."
  // is X.app: judge the resolved path's last component.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return false;
  struct stat st {};
  if (::stat(resolved.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  std::string last = nspath::lastPathComponent(resolved.get());
  for (std::string_view suffix : {".app", ".bundle", ".framework", ".plugin"}) {
    if (endsWithNoCase(last, suffix)) return true;
  }
  return false;
}

}  // namespace platform
