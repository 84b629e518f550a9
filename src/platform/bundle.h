// Main bundle, executable, library image and file-package test.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace platform {

// _NSGetExecutablePath: readlink("/proc/self/exe"); none when the path needs
// more than maxBytes with its terminator. A test hook may replace it.
std::optional<std::string> executablePath(std::size_t maxBytes = 1024);

// dladdr: the file name of the image that contains `address` (not resolved).
// A test hook may replace it.
std::optional<std::string> imagePathContaining(const void* address);

// The main bundle's path: the X.app folder when the executable lies in
// X.app/Contents/MacOS/, else the executable's folder; in sandbox mode
// R + "/Applications/Host.app" by default. A test hook may replace it (also
// with "no bundle path").
std::optional<std::string> mainBundlePath();

// The real-system rule of mainBundlePath() for an executable's path (pure;
// exposed for tests): ".../X.app/Contents/MacOS/prog" gives ".../X.app",
// anything else the executable's folder.
std::string mainBundlePathForExecutable(const std::string& executable);

// bundle + "/Contents/Frameworks" for an X.app bundle, else bundle +
// "/Frameworks". None without a bundle path.
std::optional<std::string> mainBundlePrivateFrameworksPath();

// bundle + "/Contents/SharedFrameworks" for an X.app bundle, else bundle +
// "/SharedFrameworks". None without a bundle path.
std::optional<std::string> mainBundleSharedFrameworksPath();

// NSWorkspace isFilePackageAtPath: the resolved path is an existing folder whose last component
// ends (case-insensitively) in ".app", ".bundle", ".framework" or ".plugin".
bool isFilePackage(const std::string& path);

}  // namespace platform
