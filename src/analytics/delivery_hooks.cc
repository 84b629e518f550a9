/*
 * Holds two process-wide overrides for event delivery: the transport that new connectors get and a
 * switch that makes thread starts fail. The setters in tavi_test change them, and IngestTransport
 * and StartDeliveryThread read them at each call.
 */
#include "analytics/delivery_hooks.h"

#include <atomic>
#include "platform/mutex.h"
#include <utility>

#include "platform/http.h"
#include "platform/never_destroyed.h"

namespace {

struct DeliveryHooks {
  Mutex mutex;  // level 58 (a leaf)
  std::shared_ptr<platform::http::Transport> transport TAVI_GUARDED_BY(mutex);
};

DeliveryHooks& Hooks() {
  static NeverDestroyed<DeliveryHooks> hooks;
  return *hooks;
}

std::atomic<bool> gThreadStartFails{false};

}  // namespace

namespace tavi_test {

void setIngestTransport(std::shared_ptr<platform::http::Transport> transport) {
  MutexLock hold(Hooks().mutex);
  Hooks().transport = std::move(transport);
}

void setDeliveryThreadStartFails(bool fails) { gThreadStartFails.store(fails); }

void resetDeliveryHooks() {
  setIngestTransport(nullptr);
  setDeliveryThreadStartFails(false);
}

}  // namespace tavi_test

namespace velmo::qel::analytics {

std::shared_ptr<platform::http::Transport> IngestTransport() {
  {
    MutexLock hold(Hooks().mutex);
    if (Hooks().transport) return Hooks().transport;
  }
  // Called after the mutex is released: it is a leaf in the lock order, so no code that might lock
  // runs under it.
  return platform::http::curlTransport();
}

pthread_t* StartDeliveryThread(ThreadFunction function, void* argument) {
  if (gThreadStartFails.load()) return nullptr;
  return StartDetachedThread(function, argument);
}

}  // namespace velmo::qel::analytics
