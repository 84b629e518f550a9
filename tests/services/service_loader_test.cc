// The ServiceLoader: created once by the first service, its search paths in
// order, resolved and without duplicates, and its one message.
#include "services/service_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/testing.h"
#include "services/errno_service.h"
#include "services/logging_service.h"
#include "services/support/service_test.h"
#include "tavi/services.h"

namespace {

using tavi_test::ServiceTest;
using ::testing::ElementsAre;

std::string Resolved(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : path;
}

class ServiceLoaderTest : public ServiceTest {
 protected:
  // Builds the loader through the first service and returns its list.
  std::vector<std::string> SearchPathsOfFirstService() {
    KVXErrnoService* service = KVXErrnoServiceCreate();
    EXPECT_NE(service, nullptr);
    std::vector<std::string> paths = service->GetLoader()->GetSearchPaths();
    KVXServiceRelease(service);
    return paths;
  }

  // A library file at R/<relative> (it must exist: its path is resolved).
  void PlaceLibrary(const std::string& relative) {
    tavi_test::setLibraryImagePath(root_.writeFile(relative, "ELF"));
  }

  std::string home() const { return root_.runnerHome(); }
  std::string R(const std::string& relative) const { return Resolved(root_.at(relative)); }
};

TEST_F(ServiceLoaderTest, SearchPathsFollowTheirOrder) {
  PlaceLibrary("a/b/c/lib/libtavi.so");
  root_.makeDir("a/b/c/Frameworks");
  tavi_test::setMainBundlePath(root_.makeDir("Apps/Host.app"));
  root_.makeDir("Apps/Host.app/Contents/Frameworks");
  root_.makeDir("Apps/Host.app/Contents/SharedFrameworks");
  platform::createDirectoryWithIntermediates(home() + "/Library/Frameworks");
  root_.makeDir("Library/Frameworks");
  root_.makeDir("System/Library/Frameworks");

  EXPECT_THAT(SearchPathsOfFirstService(),
              ElementsAre(R("a/b/c/lib"),                                // the library's folder
                          R("a/b/c"),                                    // + "/.."
                          R("a"),                                        // + "/../../.."
                          R("a/b/c/Frameworks"),                         // + "/../Frameworks"
                          R("Apps/Host.app/Contents/Frameworks"),        // private frameworks
                          R("Apps/Host.app/Contents/SharedFrameworks"),  // shared frameworks
                          R("Apps"),                                     // the bundle's folder
                          Resolved(home() + "/Library/Frameworks"),      // user domain
                          R("Library/Frameworks"),                       // local domain
                          R("System/Library/Frameworks")));              // system domain
}

// Missing folders are skipped without a trace.
TEST_F(ServiceLoaderTest, MissingFoldersAreSkipped) {
  PlaceLibrary("a/b/c/lib/libtavi.so");
  root_.makeDir("Library/Frameworks");
  tavi_test::setMainBundlePath(std::nullopt);
  EXPECT_THAT(SearchPathsOfFirstService(),
              ElementsAre(R("a/b/c/lib"), R("a/b/c"), R("a"), R("Library/Frameworks")));
}

// In the root folder, "/.." and "/../../.." name the root itself.
TEST_F(ServiceLoaderTest, LibraryInTheRootFolderIsListedOnce) {
  tavi_test::setLibraryImagePath("/");  // resolves to "/", whose folder is "/"
  tavi_test::setMainBundlePath(std::nullopt);
  EXPECT_THAT(SearchPathsOfFirstService(), ElementsAre("/"));
}

// The same folder reached by several steps (the bundle's folder is the
// library's, a Frameworks folder links to it, two domains link to one place)
// is listed once, under its resolved path, at its first position.
TEST_F(ServiceLoaderTest, OneFolderReachedTwiceIsListedOnceResolved) {
  PlaceLibrary("p/q/Apps/libtavi.so");
  tavi_test::setMainBundlePath(root_.makeDir("p/q/Apps/Host.app"));
  root_.makeDir("Shared/Frameworks");
  platform::createDirectoryWithIntermediates(home() + "/Library");
  ASSERT_EQ(
      ::symlink(root_.at("Shared/Frameworks").c_str(), (home() + "/Library/Frameworks").c_str()),
      0);
  root_.makeDir("Library");
  ASSERT_EQ(::symlink("../Shared/Frameworks", root_.at("Library/Frameworks").c_str()), 0);
  root_.makeDir("System/Library");
  ASSERT_EQ(::symlink(root_.at("p/q/Apps").c_str(), root_.at("System/Library/Frameworks").c_str()),
            0);

  EXPECT_THAT(SearchPathsOfFirstService(),
              ElementsAre(R("p/q/Apps"), R("p/q"), R(""), R("Shared/Frameworks")));
}

// The loader is made by the first service; the logging service constructed
// for its first message finds it instead of making a second one, and later
// services share it.
TEST_F(ServiceLoaderTest, FirstServiceCreatesTheLoaderOnce) {
  ASSERT_EQ(ServiceLoader::PeekInstance(), nullptr);
  KVXErrnoService* errnoService = KVXErrnoServiceCreate();
  ServiceLoader* loader = ServiceLoader::PeekInstance();
  ASSERT_NE(loader, nullptr);
  EXPECT_EQ(errnoService->GetLoader(), loader);
  EXPECT_TRUE(loader->UsesLoggingService());
  EXPECT_EQ(MessagesOf("ServiceLoader"), std::vector<std::string>{"using logging service now"});

  _KVXLoggingService* logging = _KVXLoggingService::GetInstance("other");
  EXPECT_EQ(logging->GetLoader(), loader);
  EXPECT_EQ(ServiceLoader::GetInstance(), loader);
  EXPECT_EQ(MessagesOf("ServiceLoader").size(), 1u) << "logged once per process";
  KVXServiceRelease(logging);
  KVXServiceRelease(errnoService);
  EXPECT_EQ(ServiceLoader::PeekInstance(), loader) << "the loader outlives every service";
}

// The first service may be the logging service itself: its construction
// makes the loader, whose message builds a second logging instance on the
// way. One loader, one message, and every instance gone at the end.
TEST_F(ServiceLoaderTest, LoggingAsTheFirstServiceMakesOneLoader) {
  KVXLoggingServiceLog(nullptr, "Host", KVX_LOG_LEVEL_INFORMATIONAL, nullptr, "hello");
  ServiceLoader* loader = ServiceLoader::PeekInstance();
  ASSERT_NE(loader, nullptr);
  EXPECT_EQ(MessagesOf("ServiceLoader"), std::vector<std::string>{"using logging service now"});
  EXPECT_EQ(MessagesOf("Host"), std::vector<std::string>{"hello"});
  EXPECT_EQ(_KVXLoggingService::GetInstanceCount(), 0u);

  KVXLoggingServiceLog(nullptr, "Host", KVX_LOG_LEVEL_INFORMATIONAL, nullptr, "again");
  EXPECT_EQ(ServiceLoader::PeekInstance(), loader);
  EXPECT_EQ(MessagesOf("ServiceLoader").size(), 1u);
}

TEST_F(ServiceLoaderTest, UsingLoggingServiceIsADebugLine) {
  KVXServiceRelease(KVXErrnoServiceCreate());
  auto lines = capture_.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().component, "ServiceLoader");
  EXPECT_EQ(lines.front().level, 20);
  EXPECT_EQ(lines.front().message, "using logging service now");
}

void PrintTagged(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));
void PrintTagged(const char* tag, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  PrintTaggedMessage(tag, format, arguments);
  va_end(arguments);
}

// The tag is written as it is, never read as a format.
TEST(PrintTaggedMessageTest, WritesTagMessageAndLineFeedToStandardError) {
  ::testing::internal::CaptureStderr();
  PrintTagged("ServiceLoader", "value %d", 5);
  PrintTagged("100%s", "%s", "50%");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ServiceLoader: value 5\n100%s: 50%\n");
}

}  // namespace
