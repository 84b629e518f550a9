/*
 * Builds numbered service instances for tests and records the serial of each one destroyed. The
 * getter shares one instance through gSlot, while CreateUnlisted bypasses the slot. Counter and
 * list are process-wide, so a test resets them first to see only its own instances.
 */
#include "services/support/recording_service.h"

#include <atomic>
#include <mutex>

#include "services/logging_service.h"
#include "services/service_slot.h"

namespace {

constinit ServiceSlot<RecordingService> gSlot;
std::atomic<int> gConstructed{0};
std::mutex gRecordsMutex;
std::vector<int> gDestroyed;

}  // namespace

RecordingService::RecordingService()
    : serial_(++gConstructed), logging_(_KVXLoggingService::GetInstance(nullptr)) {}

RecordingService::~RecordingService() {
  gSlot.ClearIfCurrent(this);
  {
    std::lock_guard<std::mutex> hold(gRecordsMutex);
    gDestroyed.push_back(serial_);
  }
  // Logging must precede Release, which may destroy the logging instance; the record lock is
  // already given up here, so neither call runs under it.
  logging_->Log("RecordingService", 4, nullptr, "destroyed %d", serial_);
  logging_->Release();
}

RecordingService* RecordingService::GetInstance() {
  return gSlot.GetOrCreate([] { return new RecordingService(); });
}

RecordingService* RecordingService::CreateUnlisted() { return new RecordingService(); }
RecordingService* RecordingService::Peek() { return gSlot.Peek(); }
void RecordingService::Install(RecordingService* instance) { gSlot.ReplaceForTesting(instance); }

void RecordingService::ResetRecords() {
  gConstructed = 0;
  std::lock_guard<std::mutex> hold(gRecordsMutex);
  gDestroyed.clear();
}

int RecordingService::ConstructedCount() { return gConstructed.load(); }

std::vector<int> RecordingService::DestroyedSerials() {
  std::lock_guard<std::mutex> hold(gRecordsMutex);
  return gDestroyed;
}
