// A fixture for the service tests: a fresh temporary root, the service
// framework back at its load state, and a capture target listed on the
// channel of the logging service, so that service-level lines can be read.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/log_target_registry.h"
#include "services/logging_service.h"
#include "services/service_testing.h"
#include "support/capture_target.h"
#include "support/temp_root.h"

namespace tavi_test {

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tavi_test::ResetServiceFramework());
    tavi::LogTargetRegistry::getInstance()->addTarget(&capture_);
  }

  void TearDown() override {
    tavi::LogTargetRegistry::getInstance()->removeTarget(&capture_);
    EXPECT_TRUE(tavi_test::ResetServiceFramework())
        << "a logging service instance outlived the test";
  }

  // The messages captured for one component, in order.
  std::vector<std::string> MessagesOf(const std::string& component) const {
    std::vector<std::string> result;
    for (const auto& line : capture_.lines()) {
      if (line.component == component) result.push_back(line.message);
    }
    return result;
  }

  // Declared first: the capture target's construction already looks at the
  // logs folder, which must lie under the temporary root.
  tavi_test::TempRoot root_;
  tavi_test::CaptureTarget capture_{_KVXLoggingService::kChannelName};
};

}  // namespace tavi_test
