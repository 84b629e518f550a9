// Hostile configuration files, each read by a separate process through every
// read path: the value lookup, a set, a removal, an explicit load and the PCD
// service's master store. A file nested 50,000 levels deep killed each reader
// (TinyXML's recursive parser ran out of stack) with "/PcfClientSemaphore"
// still taken, so every other process then waited its whole bound; a FIFO at
// the file's path, or a link to one, held the reader in open() for good
// while it held the semaphore, and /dev/zero behind a link was read until
// memory ran out. Each reader must now end with its code for a file it
// cannot use, and leave the semaphore free.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "config/pcf_semaphore.h"
#include "config/retrying_semaphore_lock.h"
#include "config/support/pcf_test_support.h"
#include "support/child_process.h"
#include "support/temp_root.h"
#include "tavi/pcd_service.h"
#include "tavi/pcf_client.h"
#include "tavi/services.h"

using tavi::config::PcfSemaphoreHandle;

namespace {

using tavi_test::ConfigText;
using tavi_test::Data;
using tavi_test::kGuidA;
using tavi_test::PcfFolder;
using tavi_test::WritePcfFile;

// Far longer than any of these calls takes: only a call that hangs misses it.
constexpr std::chrono::seconds kHangBound{20};

std::string FileName() { return kGuidA + ".LC1.xml"; }

std::string Nested(std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += "<a>";
  for (std::size_t i = 0; i < levels; ++i) text += "</a>";
  return text;
}

// One way of reading the payload's file, from a fresh session (or a fresh
// PCD service), with the code it answers for a file it cannot use.
struct Reader {
  const char* name;
  std::function<std::int32_t(const std::string& path)> read;
  std::int32_t badFile;     // the file is there but is no valid configuration
  std::int32_t unreadable;  // the file cannot be read (a FIFO, a device)
};

std::int32_t WithSession(const std::function<std::int32_t(PCFClientSession*)>& call) {
  PCFClientSession* session = nullptr;
  if (PCFClientOpenSession(&session) != 0) return -1;
  const std::int32_t result = call(session);
  PCFClientCloseSession(session, 0);
  return result;
}

const Reader kReaders[] = {
    {"value lookup",
     [](const std::string&) {
       return WithSession([](PCFClientSession* session) {
         char buffer[64];
         return PCFClientGetValueForKeyInSubDomain(session, buffer, sizeof buffer, "LicensingCode",
                                                   kGuidA.c_str());
       });
     },
     5, 5},
    {"set",
     [](const std::string&) {
       return WithSession([](PCFClientSession* session) {
         return PCFClientSetValueForKeyInSubDomain(session, "v", "k", kGuidA.c_str());
       });
     },
     7, 6},
    {"removal",
     [](const std::string&) {
       return WithSession([](PCFClientSession* session) {
         return PCFClientRemoveKeyInSubDomain(session, "LicensingCode", kGuidA.c_str());
       });
     },
     10, 10},
    {"explicit load",
     [](const std::string& path) {
       return WithSession([&path](PCFClientSession* session) {
         return PCFClientLoadConfigXML(session, path.c_str(), 0, 1);
       });
     },
     7, 6},
    {"PCD service master store",
     [](const std::string& path) {
       _KVXPCDService* service = _KVXPCDService::GetInstance(path.c_str());
       if (service == nullptr) return -1;
       const std::int32_t result = service->Open();
       KVXServiceRelease(service);
       return result;
     },
     15, 15},
};

class PcfHostileFilesTest : public ::testing::Test {
 protected:
  void TearDown() override { tavi_test::resetRetryingLockSchedule(); }

  // Runs the reader in a child process: the code it answered, or a failure
  // when the child did not end by itself within the bound or ended by a
  // signal.
  ::testing::AssertionResult ReadInChild(const Reader& reader, const std::string& path,
                                         std::int32_t expected) {
    tavi_test::ChildProcess child([&](tavi_test::ChildProcess& self) {
      self.report(std::to_string(reader.read(path)));
      return 0;
    });
    if (!child.started()) return ::testing::AssertionFailure() << "no child";
    int status = 0;
    if (!child.waitWithin(kHangBound, &status)) {
      return ::testing::AssertionFailure()
             << "the reader still waits after " << kHangBound.count() << " s";
    }
    if (WIFSIGNALED(status)) {
      return ::testing::AssertionFailure()
             << "the reader was killed by signal " << WTERMSIG(status);
    }
    const std::string answer = child.readAllReports();
    if (answer != std::to_string(expected)) {
      return ::testing::AssertionFailure()
             << "the reader answered " << answer << ", not " << expected;
    }
    return ::testing::AssertionSuccess();
  }

  // This process takes "/PcfClientSemaphore" at the first try: nobody left
  // it taken, so no operation would wait out the bound for it.
  static bool SemaphoreIsFree() {
    tavi_test::setRetryingLockSchedule(0, 1);
    PCFClientSession* session = nullptr;
    if (PCFClientOpenSession(&session) != 0) return false;
    bool free = false;
    {
      RetryingSemaphoreLock lock(PcfSemaphoreHandle(), "check");
      free = lock.held() && lock.forcedEntries() == 0;
    }
    PCFClientCloseSession(session, 0);
    tavi_test::resetRetryingLockSchedule();
    return free;
  }

  tavi_test::TempRoot root;
  tavi_test::SemaphoreCleanup semaphoreCleanup;
};

// 50,000 levels crashed every reader; the cut file beside it shows the code
// each path gives any file that is no valid configuration.
TEST_F(PcfHostileFilesTest, FilesNestedTooDeepGetTheBadFileCodeInEveryReader) {
  const std::pair<const char*, std::string> files[] = {
      {"50,000 levels deep",
       ConfigText(kGuidA, Data("LicensingCode", "LC1") + Data("deep", Nested(50000)))},
      // Configuration, Payload and Data make the first three levels.
      {"257 levels deep",
       ConfigText(kGuidA, Data("LicensingCode", "LC1") + Data("deep", Nested(254)))},
      {"cut short", "<Configuration><Payload velmoCode=\"" + kGuidA + "\">"},
  };
  for (const auto& [fileName, text] : files) {
    const std::string path = WritePcfFile(root, FileName(), text);
    for (const Reader& reader : kReaders) {
      SCOPED_TRACE(std::string(fileName) + ", " + reader.name);
      EXPECT_TRUE(ReadInChild(reader, path, reader.badFile));
      EXPECT_TRUE(SemaphoreIsFree());
    }
  }
  // As deep as a file may be (256 levels), it still loads.
  const std::string path =
      WritePcfFile(root, FileName(),
                   ConfigText(kGuidA, Data("LicensingCode", "LC1") + Data("deep", Nested(253))));
  for (const Reader& reader : kReaders) {
    SCOPED_TRACE(reader.name);
    EXPECT_TRUE(ReadInChild(reader, path, 0));
  }
}

// Neither a FIFO (in place of the file or behind a link) nor a device makes
// a reader wait or read for ever.
TEST_F(PcfHostileFilesTest, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
  const std::string fifo = root.at("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string path = PcfFolder(root) + "/" + FileName();
  struct Entry {
    const char* name;
    std::function<int()> make;
  } entries[] = {
      {"a FIFO at the file's path", [&] { return ::mkfifo(path.c_str(), 0600); }},
      {"a link to a FIFO", [&] { return ::symlink(fifo.c_str(), path.c_str()); }},
      {"a link to /dev/zero", [&] { return ::symlink("/dev/zero", path.c_str()); }},
  };
  for (const Entry& entry : entries) {
    ::unlink(path.c_str());
    ASSERT_EQ(entry.make(), 0) << entry.name;
    for (const Reader& reader : kReaders) {
      SCOPED_TRACE(std::string(entry.name) + ", " + reader.name);
      EXPECT_TRUE(ReadInChild(reader, path, reader.unreadable));
      EXPECT_TRUE(SemaphoreIsFree());
    }
  }
}

}  // namespace
