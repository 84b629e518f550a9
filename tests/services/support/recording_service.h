// RecordingService: a one-per-process service for the framework's tests. It
// numbers its instances, records every destruction, and, like the services
// of the library, holds the default logging service from construction to
// destruction, logging one line when it goes (so its destructor releases
// another service inside the last release).
#pragma once

#include <cstdint>
#include <vector>

#include "tavi/kvx_service.h"

struct _KVXLoggingService;

class RecordingService : public _KVXService {
 public:
  static constexpr std::uint32_t kType = 0x54657374;  // "Test"

  static RecordingService* GetInstance();
  // A new instance that the getter does not know (count 1, for the caller).
  static RecordingService* CreateUnlisted();
  // The stored instance (no reference), and a way to store another one.
  static RecordingService* Peek();
  static void Install(RecordingService* instance);

  // Serial numbers count from 1 since the last ResetRecords.
  static void ResetRecords();
  static int ConstructedCount();
  static std::vector<int> DestroyedSerials();

  int serial() const { return serial_; }
  std::uint32_t GetType() override { return kType; }

 private:
  RecordingService();
  ~RecordingService() override;

  int serial_;
  _KVXLoggingService* logging_;
};
