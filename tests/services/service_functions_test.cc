// The C functions of the service framework: null services, type codes and
// the errno service's life.
#include <gtest/gtest.h>

#include <string>

#include "services/errno_service.h"
#include "services/logging_service.h"
#include "services/service_loader.h"
#include "services/support/service_test.h"
#include "tavi/services.h"

namespace {

using tavi_test::ServiceTest;

// Reads the code from its highest byte down, so 0x4C6F6720 gives 4C, 6F, 67, 20, which is "Log ".
// The result has four characters for every code, because a zero byte is appended like the others
// instead of ending the text.
std::string FourCharacters(std::uint32_t code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    text.push_back(static_cast<char>((code >> shift) & 0xFF));
  }
  return text;
}

class ServiceFunctionsTest : public ServiceTest {};

// A null service is accepted silently and creates nothing.
TEST_F(ServiceFunctionsTest, NullServicesDoNothing) {
  EXPECT_EQ(KVXServiceRetain(nullptr), nullptr);
  KVXServiceRelease(nullptr);
  KVXErrnoServiceSetErrno(nullptr, 3);
  // PeekInstance only looks; a creating getter here would build the very service whose absence is
  // being checked.
  EXPECT_EQ(_KVXErrnoService::PeekInstance(), nullptr);
  EXPECT_EQ(ServiceLoader::PeekInstance(), nullptr) << "no service was constructed";
}

// A null logging service means the default instance, made for the one
// message and gone afterwards.
TEST_F(ServiceFunctionsTest, NullLoggingServiceUsesTheDefaultInstance) {
  KVXLoggingServiceLog(nullptr, "Host", KVX_LOG_LEVEL_WARNING, nullptr, "code %d", 42);
  EXPECT_EQ(MessagesOf("Host"), std::vector<std::string>{"code 42"});
  EXPECT_EQ(_KVXLoggingService::GetInstanceCount(), 0u);
}

TEST_F(ServiceFunctionsTest, NullFormatLogsNothing) {
  KVXLoggingServiceLog(nullptr, "Host", KVX_LOG_LEVEL_ERROR, nullptr, nullptr);
  // An empty line would still appear in this list as "", so the check demands that no line for
  // "Host" arrives at all.
  EXPECT_TRUE(MessagesOf("Host").empty());
}

TEST_F(ServiceFunctionsTest, TypeCodes) {
  struct Row {
    const char* name;
    std::uint32_t code;
    std::uint32_t expected;
    std::string characters;
  };
  _KVXLoggingService* logging = _KVXLoggingService::GetInstance(nullptr);
  KVXErrnoService* errnoService = KVXErrnoServiceCreate();
  // The explicit lengths keep the zero bytes: std::string("\0ANC") without the 4 would stop at the
  // first byte and be empty, while FourCharacters returns four characters.
  const Row rows[] = {
      {"KVXLoggingServiceGetType", KVXLoggingServiceGetType(), 0x4C6F6720u, "Log "},
      {"logging GetType", logging->GetType(), 0x4C6F6720u, "Log "},
      {"KVXErrnoServiceGetType", KVXErrnoServiceGetType(), 0x45727220u, "Err "},
      {"errno GetType", errnoService->GetType(), 0x45727220u, "Err "},
      {"analytics constant", KVX_ANALYTICS_CLIENT_SERVICE_TYPE, 0x00414E43u,
       std::string("\0ANC", 4)},
      {"PCD constant", KVX_PCD_SERVICE_TYPE, 0u, std::string(4, '\0')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.code, row.expected);
    EXPECT_EQ(FourCharacters(row.code), row.characters);
  }
  KVXServiceRelease(errnoService);
  // TearDown resets the framework and expects no logging instance to be left, so this reference
  // has to go back here.
  KVXServiceRelease(logging);
}

TEST_F(ServiceFunctionsTest, RetainReturnsItsArgument) {
  KVXErrnoService* service = KVXErrnoServiceCreate();
  ASSERT_NE(service, nullptr);
  KVXService* retained = KVXServiceRetain(service);
  EXPECT_EQ(retained, static_cast<KVXService*>(service));
  EXPECT_EQ(service->GetRetainCount(), 2);
  // Create and Retain each added one reference to the same object, so one release through each
  // pointer brings the count from 2 to 0.
  KVXServiceRelease(retained);
  KVXServiceRelease(service);
  EXPECT_EQ(_KVXErrnoService::PeekInstance(), nullptr);
}

// Create twice gives one service; two releases destroy it; the next one
// starts again at 0.
TEST_F(ServiceFunctionsTest, ErrnoServiceLife) {
  KVXErrnoService* first = KVXErrnoServiceCreate();
  KVXErrnoService* second = KVXErrnoServiceCreate();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->GetErrno(), 0);
  KVXErrnoServiceSetErrno(second, 4);
  EXPECT_EQ(first->GetErrno(), 4);
  KVXErrnoServiceSetErrno(second, -7);
  EXPECT_EQ(first->GetErrno(), -7);

  KVXServiceRelease(first);
  // Two Create calls made the count 2, so the first release leaves 1 and the instance stays
  // stored.
  EXPECT_EQ(_KVXErrnoService::PeekInstance(), second);
  KVXServiceRelease(second);
  EXPECT_EQ(_KVXErrnoService::PeekInstance(), nullptr);

  KVXErrnoService* fresh = KVXErrnoServiceCreate();
  EXPECT_EQ(fresh->GetRetainCount(), 1);
  // The old instance ended with -7, so reading 0 shows that its value did not carry over.
  EXPECT_EQ(fresh->GetErrno(), 0);
  KVXServiceRelease(fresh);
}

}  // namespace
