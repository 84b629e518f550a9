#ifndef __cplusplus
#error "tavi/analytics.h is a C++ header (C++17 or later)"
#endif
// The analytics client service of the tavi library: the way a host records
// usage events. Each accepted event is built as JSON and appended to the
// per-user event queue ("qelanalytics.db"); delivery of queued events is a
// separate step.
//
// This header is C++: the records and the event map are C++ types, and the
// entry points have C linkage so that their names stay plain. A host must be
// built with the same C++ standard library as libtavi.so (the records carry
// std::string and std::map members).
//
// These entry points are exported from libtavi.so so that a host linking the
// shared library has a way into the analytics pipeline at all; inside the
// library they are the pipeline's only way in as well.
//
// Handles: KVXAnalyticsClientServiceCreate returns the process-wide service
// with one reference for the caller; the caller gives it back with
// KVXServiceRelease (tavi/services.h), passing the handle as a KVXService*
// (reinterpret_cast in C++: the service is a KVXService). KVXServiceRetain
// adds a reference.
//
// Result codes: 0 success; 2 no event queue; 3 neither a user nor a device
// identifier is set; 5 a null handle, a service whose client could not be
// created, an empty device identifier, or a send throttled (an event of the
// same kind was accepted less than 2 seconds earlier); 6 the queue refused
// the event, or the current time could not be told (no event is stored
// without its time).
//
// Threads: every function may be called from any thread. Creation and the
// last release are serialised with every other service getter and release
// of the library. Sends, setters and getters of one service are serialised
// by one lock of the service, which is never held while events are being
// delivered. The last release stops the client and waits up to 30 seconds
// for requests in flight; a request still in flight then is cancelled (as
// KVXAnalyticsClientServiceCancel does) and the delivery run waited for. So
// when the last release returns, no delivery thread, request or progress
// callback of the service is left and its client is freed: a host may free
// what its progress callback uses right after. The run stops at its next
// batch; the cancelled batch counts as not delivered, and events of batches
// it did not post stay queued, pending for the next run at once. A progress
// callback must therefore not wait for the thread that makes the last
// release. A last release made inside a progress callback cannot wait for
// the run it is called from: the run makes no further callback, posts
// nothing more and frees the client as it ends. The release does its
// waiting after letting go of the library's service lifecycle lock (unless
// the releasing thread already held that lock, for instance inside another
// service's destructor), so other threads may create and release services
// and log meanwhile. No function lets an exception escape.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "tavi/export.h"
#include "tavi/services.h"

namespace velmo::qel::analytics {

// The creation record of the analytics client. The client copies it; the
// caller may discard it afterwards.
struct AnalyticsClientConfig {
  // Who records events: 0 "KVXLib", 1 "Nuvapp", 2 "Quorrelin",
  // 3 "Ferroclient", 4 "VesperineApp", 5 "QXMZ", 6 "ZHW", 7 "TAVILib"; any
  // other id is named "Unknown". 255 is refused at creation.
  std::int32_t callerId = 255;
  // The root member "project" of every event; an empty project is refused
  // at creation.
  std::string project;
  // The root member "ingesttype" of every event.
  std::string ingestType = "morvane";
  // The event field "env.fw.version", written only when not empty.
  std::string frameworkVersion;
};

// The details record added to every event; each text is written only when
// it is not empty, and copied as it is.
struct AnalyticsDetails {
  std::string consumerName;   // "consumer.name"
  std::string serialNumber;   // "qel.serial_number"
  std::string eventValue;     // "event.value"
  std::string licenseLocale;  // "qel.license_locale"
  std::string productLocale;  // "qel.product_locale"
};

// The caller's extra fields of one event: each entry becomes a field of the
// event's "data" object under its key, replacing a field of the same name
// that the client writes itself.
using AnalyticsEventMap = std::map<std::string, std::string>;

// The event kind that is never throttled.
inline constexpr std::uint32_t kUnthrottledEventKind = 0xFFFFFFF0u;

// Progress of one delivery run, handed to the progress callback after each
// batch; valid only during the call. An event counts as succeeded when the
// server accepted its batch (an HTTP 2xx answer), as failed otherwise: its
// batch was refused or not sent, the event could not be read back from the
// queue, or another deliverer had taken it by the time its batch was
// fetched.
struct IngestProgress {
  std::int32_t total = 0;      // events pending when the run started (its limit at most)
  std::int32_t succeeded = 0;  // events of the batches so far that the server accepted
  std::int32_t failed = 0;     // events of the batches so far that were not delivered
  std::uint8_t done = 0;       // 1 after the last batch (succeeded + failed == total)
};
// Called on the thread that runs the delivery (the caller's own for an
// inline run).
using IngestProgressCallback = void (*)(IngestProgress* progress);

}  // namespace velmo::qel::analytics

// An opaque analytics client service.
typedef struct _KVXAnalyticsClientService KVXAnalyticsClientService;

extern "C" {

// KVX_ANALYTICS_CLIENT_SERVICE_TYPE (0x00414E43).
KVX_EXPORT std::uint32_t KVXAnalyticsClientServiceGetType(void) noexcept;

// The process-wide service with one reference for the caller, created on
// first use with `config`, or with the default configuration when `config`
// is null (caller id 9, named "Unknown"; project and ingest type as the
// library is configured: the ingest API key and "morvane"). While a service
// exists, `config` is ignored: the client keeps the configuration of the
// first creation. A service whose client could not be created (empty
// project, caller id 255) is still returned; its functions answer 5. Null
// only when the service itself could not be made (memory).
KVX_EXPORT KVXAnalyticsClientService* KVXAnalyticsClientServiceCreate(
    const velmo::qel::analytics::AnalyticsClientConfig* config) noexcept;

// Copies the five texts of `details` into the client: 0, or 5 for a null
// handle or record or a service without a client.
KVX_EXPORT std::int32_t KVXAnalyticsClientServiceSetDetails(
    KVXAnalyticsClientService* service,
    const velmo::qel::analytics::AnalyticsDetails* details) noexcept;

// Overwrites the five texts of `details` with the client's: 0, or 5 for a
// null handle or record or a service without a client.
KVX_EXPORT std::int32_t KVXAnalyticsClientServiceGetDetails(
    KVXAnalyticsClientService* service, velmo::qel::analytics::AnalyticsDetails* details) noexcept;

// Sets the device identifier sent as "event.device_guid": 0, or 5 for a null
// handle, a service without a client, or a null or empty text (the client
// keeps the identifier it had).
KVX_EXPORT std::int32_t KVXAnalyticsClientServiceSetDeviceGuid(KVXAnalyticsClientService* service,
                                                               const char* deviceGuid) noexcept;

// Builds one event from `event` (copied; the caller's map is only read) and
// appends it to the event queue. 0; 5 for a null handle or map, a service
// without a client, or a kind accepted less than 2 seconds earlier (kind
// kUnthrottledEventKind is never throttled); else the client's 2, 3 or 6.
// A send that passes the throttle records its time, whatever the client
// answers.
KVX_EXPORT std::int32_t KVXAnalyticsClientServiceSendEvent(
    KVXAnalyticsClientService* service, const velmo::qel::analytics::AnalyticsEventMap* event,
    std::uint32_t kind) noexcept;

// Delivers queued events: up to 25 x batchCount of the events pending when
// it starts (at most 10000), of every process of the family, posted to the
// "IngestAnalytics" address of the dispatch table 26 to a request. Each
// batch is taken from the queue just before its request, so a run holds no
// event it is not posting and no other deliverer posts it too. With
// runInline the run happens on the calling thread and the call returns when
// it is over; otherwise it runs on a thread of its own and the call returns
// at once. `progress` (may be null) is called after each batch. Delivered
// events leave the queue; an event that was not delivered is offered again
// by a later run (after 600 seconds), and dropped after 51 failures. A
// stored event nested more than 999 levels deep cannot be read back: it is
// not sent and counts as not delivered, while the rest of its batch goes.
// Results: 0 run started (or, inline, done); 2 no event queue, no ingest
// address or no HTTP connector (nothing fetched); 5 a null handle or a
// service without a client; 6 the queue could not be read; 7 nothing
// pending; 8 the client is being destroyed; 9 a delivery run of this
// service is still under way (nothing fetched); 10 the delivery thread
// could not be started (nothing fetched). The library starts no delivery
// on its own.
KVX_EXPORT std::int32_t KVXAnalyticsClientServiceIngest(KVXAnalyticsClientService* service,
                                                        velmo::qel::analytics::IngestProgressCallback progress,
                                                        std::uint32_t batchCount,
                                                        bool runInline) noexcept;

// Ends the request of a delivery run in progress (its batch counts as not
// delivered; the run goes on with the next batch). 0; 2 without an HTTP
// connector; 5 a null handle or a service without a client. Takes about
// 30 ms. Any thread, also while a run is under way.
KVX_EXPORT std::int32_t KVXAnalyticsClientServiceCancel(KVXAnalyticsClientService* service) noexcept;

// The proxy account for delivery requests (the "DefaultProxyServer"
// entry): applied to the next batch when both texts are non-empty; an empty
// text leaves the account of an earlier batch in place. 0; 5 a null handle,
// a null text or a service without a client.
KVX_EXPORT std::int32_t KVXAnalyticsClientServiceSetProxyCredentials(
    KVXAnalyticsClientService* service, const char* user, const char* password) noexcept;

}  // extern "C"
