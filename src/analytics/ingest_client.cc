#include "analytics/ingest_client.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <utility>

#include "analytics/caller_table.h"
#include "analytics/companion_probe.h"
#include "analytics/database_handler.h"
#include "analytics/delivery_seams.h"
#include "analytics/event_json.h"
#include "analytics/event_time_text.h"
#include "analytics/executable_facts.h"
#include "analytics/http_connector.h"
#include "analytics/os_facts.h"
#include "analytics/preferred_locale.h"
#include "logging/client_lib_logger.h"
#include "platform/clock.h"
#include "tavi/dispatch.h"

namespace velmo::qel::analytics {

namespace {

// Gives a dispatch session back on every path.
class DispatchSession {
 public:
  // The session may come back null, so users test get() before any lookup.
  DispatchSession() noexcept : session_(DispatchLibCreateSession(nullptr, DISPATCH_SCOPE_GM)) {}
  ~DispatchSession() { DispatchLibReleaseSession(&session_); }
  DispatchSession(const DispatchSession&) = delete;
  DispatchSession& operator=(const DispatchSession&) = delete;

  DispatchClient* get() const { return session_; }

 private:
  DispatchClient* session_;
};

// Changed only by the LiveCount member. That member is declared first in the client, so it is
// built before anything that can throw and the count stays balanced.
std::atomic<std::int32_t> gLiveClients{0};

// The buffer comes from calloc, so it has to go back through free, not delete.
struct FreeDeleter {
  void operator()(char* text) const noexcept { std::free(text); }
};

enum class EntryLookup {
  kFound,
  kAbsent,    // the first call failed or answered no length
  kNoMemory,  // no buffer for the text
  kEmpty,     // the second call failed or gave an empty text
};

// The two-call protocol of the dispatch sessions: the length first, then
// the text into a zeroed buffer one byte longer.
EntryLookup ReadDispatchEntry(DispatchClient* session, const char* name, std::string& value) {
  // Starts as -1 so that a first call that reports success without writing a length still fails
  // the signed test below. That test also turns away lengths above 2147483647.
  std::uint32_t length = static_cast<std::uint32_t>(-1);
  if (DispatchLibGetEndpointAddr(session, name, nullptr, &length) != 0 ||
      static_cast<std::int32_t>(length) <= 0) {
    return EntryLookup::kAbsent;
  }
  // A length of 12 gives 13 zeroed bytes, so the text is still terminated when the second call
  // fills all 12.
  std::unique_ptr<char, FreeDeleter> buffer(
      static_cast<char*>(std::calloc(static_cast<std::size_t>(length) + 1, 1)));
  if (!buffer) return EntryLookup::kNoMemory;
  // A separate pointer, because the call takes its address; whatever happens to it, `buffer` still
  // frees the original block.
  char* text = buffer.get();
  if (DispatchLibGetEndpointAddr(session, name, &text, &length) != 0 || text[0] == '\0') {
    return EntryLookup::kEmpty;
  }
  // Copies up to the first NUL. The caller's string is changed on this path only.
  value.assign(text);
  return EntryLookup::kFound;
}

}  // namespace

// ReleaseInstance wants the address of a pointer and gets that of the local parameter. unique_ptr
// does not call this for a null queue.
void IngestClient::QueueRelease::operator()(DatabaseHandler* queue) const noexcept {
  DatabaseHandler::ReleaseInstance(&queue);
}

// Defined here because the client's header only declares HTTPConnector, and the delete needs the
// complete type to run its destructor.
void IngestClient::ConnectorDelete::operator()(HTTPConnector* connector) const noexcept {
  delete connector;
}

// Both refusals come before any allocation. The function is noexcept, so an exception that got
// past the catch-all would end the process.
IngestClient* IngestClient::createInstance(const AnalyticsClientConfig& config) noexcept {
  if (config.project.empty() || config.callerId == kRefusedCallerId) {
    analyticsLog()->error(kAnalyticsComponent,
                          "No Instance possible without project name or unknown caller");
    return nullptr;
  }
  try {
    return new IngestClient(config);
  } catch (...) {
    // The members made so far (the queue reference among them) are given
    // back by their own destructors.
    analyticsLog()->error(kAnalyticsComponent,
                          "Exception occured while creating instance of IngestClient");
    return nullptr;
  }
}

// The results of the load steps are ignored on purpose of the contract: a client without an
// address, a process name or even a queue is still made, and the calls that need them report it.
IngestClient::IngestClient(const AnalyticsClientConfig& config)
    : config_(config), eventQueue_(DatabaseHandler::GetInstance()) {
  analyticsLog()->trace(kAnalyticsComponent, "Creating new analytics instance");
  loadPlatformInfo();
  loadProcessName();
  loadIngestEndpoint();
  makeConnector();
}

IngestClient::~IngestClient() = default;

IngestClient::LiveCount::LiveCount() noexcept { gLiveClients.fetch_add(1); }
IngestClient::LiveCount::~LiveCount() { gLiveClients.fetch_sub(1); }

std::int32_t IngestClient::liveInstanceCount() noexcept { return gLiveClients.load(); }

void IngestClient::makeConnector() noexcept {
  try {
    connector_.reset(new HTTPConnector(kClientUserAgent, IngestTransport()));
  } catch (...) {
    // The client still queues events; delivery answers 2 without one.
    analyticsLog()->error(kAnalyticsComponent,
                          "Exception occured while creating instance of HTTPConnector");
  }
}

std::int32_t IngestClient::loadPlatformInfo() {
  OSVersion version;
  // Without a version the text becomes "Mac" and the bitness stays empty, since it is only asked
  // for in the first branch. The answer is 0 either way.
  if (GetOSVersion(version)) {
    FormatOSVersionString(version, osText_);
    std::int32_t bits = 0;
    // Anything but an answer of 32 counts as 64, a failed query included.
    bitness_ = GetOSBitness(bits) && bits == 32 ? "32" : "64";
  } else {
    osText_ = "Mac";
    analyticsLog()->debug(kAnalyticsComponent,
                          "Unable to get OS version from native APIs, using %s", "Mac");
  }
  GetPreferredUILocale(language_);
  return ToCode(ClientResult::kSuccess);
}

std::int32_t IngestClient::loadProcessName() {
  std::string path;
  if (!GetExecutablePath(path)) {
    analyticsLog()->debug(kAnalyticsComponent, "Unable to process path from OS APIs");
    return ToCode(ClientResult::kNotAvailable);
  }
  // A path from which no file name can be taken is used whole, so the name stays empty only when
  // the path itself is not available.
  if (!GetFileNameFromPath(path, processName_)) processName_ = path;
  return ToCode(ClientResult::kSuccess);
}

std::int32_t IngestClient::loadIngestEndpoint() {
  DispatchSession session;
  if (session.get() == nullptr) {
    analyticsLog()->error(kAnalyticsComponent, "Failed to create dispatch ref");
    return ToCode(ClientResult::kNoEndpoint);
  }
  std::string address;
  // Each outcome but the first leaves the address empty and ends in the same code 4; the log line
  // is what tells them apart, and an empty entry logs none.
  switch (ReadDispatchEntry(session.get(), kIngestEndpointName, address)) {
    case EntryLookup::kFound:
      ingestAddress_ = std::move(address);
      return ToCode(ClientResult::kSuccess);
    case EntryLookup::kAbsent:
      analyticsLog()->error(kAnalyticsComponent,
                            "Endpoint not present in dispatch table!! Analytics would be sent.");
      break;
    case EntryLookup::kNoMemory:
      analyticsLog()->error(kAnalyticsComponent, "analyticsEndpoint Malloc failed!!");
      break;
    case EntryLookup::kEmpty:
      break;
  }
  return ToCode(ClientResult::kNoEndpoint);
}

bool IngestClient::isStage() const {
  DispatchSession session;
  if (session.get() == nullptr) {
    analyticsLog()->error(kAnalyticsComponent, "Failed to create dispatch ref");
    return false;
  }
  std::string value;
  // Only presence counts: an entry holding "0" or "false" also makes this true, while a failed
  // lookup of any kind reads as not stage.
  return ReadDispatchEntry(session.get(), kIsStageEntryName, value) == EntryLookup::kFound;
}

const char* IngestClient::getCallerName() const noexcept {
  return CallerNameForId(config_.callerId);
}

// Leaves the time, the stage flag and the three companion fields at their defaults; sendAnalytics
// fills those in for each event.
EventFacts IngestClient::gatherEventFacts() const {
  EventFacts facts;
  facts.project = config_.project;
  facts.ingestType = config_.ingestType;
  facts.language = language_;
  facts.deviceGuid = deviceGuid();
  facts.userGuid = userGuid();
  facts.osText = osText_;
  facts.bitness = bitness_;
  facts.callerName = getCallerName();
  facts.frameworkVersion = config_.frameworkVersion;
  facts.processName = processName_;
  facts.details = details();
  return facts;
}

std::int32_t IngestClient::sendAnalytics(const AnalyticsEventMap& event) {
  if (userGuid().empty() && deviceGuid().empty()) {
    analyticsLog()->debug(kAnalyticsComponent,
                          "Send analytics called without person or machine details");
    return ToCode(ClientResult::kInvalidArgument);
  }
  EventFacts facts = gatherEventFacts();
  // One reading of the clock serves "time" and both "event.dts_" fields. A
  // time that cannot be told refuses the event: it is not stored without one.
  if (!GetCurrentUTCTimestamp(facts.timeText)) {
    analyticsLog()->error(kAnalyticsComponent,
                          "Unable to queue analytics events, current time not available");
    return ToCode(ClientResult::kQueueRefused);
  }
  facts.stage = isStage();
  facts.companionInstalled = GetCompanionInstallFlags();
  facts.companionVersions = GetCompanionVersions();
  facts.companionRunning = GetCompanionRunningFlags();
  const std::string text = BuildEventText(facts, event);

  if (!eventQueue_) {
    analyticsLog()->error(kAnalyticsComponent,
                          "Unable to queue analytics events, DB instance is not initialized");
    return ToCode(ClientResult::kNoEventQueue);
  }
  const int result = eventQueue_->queueEvent(text, kIngestAnalyticsType, getCallerName());
  if (result != 0) {
    analyticsLog()->error(kAnalyticsComponent, "Unable to queue analytics events, DB returned %d",
                          result);
    return ToCode(ClientResult::kQueueRefused);
  }
  return ToCode(ClientResult::kSuccess);
}

std::int32_t IngestClient::destroy(IngestClient** client, std::int32_t waitMilliseconds) noexcept {
  if (client == nullptr || *client == nullptr) return ToCode(ClientResult::kInvalidArgument);
  IngestClient* self = *client;
  // Set before the wait so that delivery, which answers 8 while stopping, does not start new work
  // and keep the count above zero.
  self->stopping_.store(true);
  // A wait of 45000 becomes 30000 steps; zero or a negative wait skips the loop and goes straight
  // to the check below.
  std::int32_t steps = std::min(waitMilliseconds, kMaximumDestroyWaitMilliseconds);
  while (steps-- > 0 && self->sendsInFlight_.load() > 0) platform::sleepForMilliseconds(1);
  // Tested again because the loop also ends when its steps run out. The caller's pointer stays
  // valid then, so destroy can be called again.
  if (self->sendsInFlight_.load() > 0) return ToCode(ClientResult::kNotDestroyed);
  self->eventQueue_.reset();
  // The connector's destructor waits until it is idle, so this may block beyond the wait given.
  self->connector_.reset();
  delete self;
  *client = nullptr;
  return ToCode(ClientResult::kSuccess);
}

std::int32_t IngestClient::shutDown(IngestClient** client, std::int32_t waitMilliseconds) noexcept {
  if (client == nullptr || *client == nullptr) return ToCode(ClientResult::kInvalidArgument);
  IngestClient* self = *client;
  if (self->runThread_.load() == std::this_thread::get_id()) {
    // Inside the run (its progress callback): waiting here would wait for
    // this very thread. The run ends soon, every later batch refused.
    self->stopping_.store(true);
    self->freeWhenRunEnds_ = true;
    *client = nullptr;
    return ToCode(ClientResult::kSuccess);
  }
  std::int32_t result = destroy(client, waitMilliseconds);
  while (result == ToCode(ClientResult::kNotDestroyed)) {
    // A request outlived the wait. Cancelled, it ends at once; the run then
    // refuses its remaining batches. A cancel that came just before a post
    // started its request misses it, so it is repeated until the run is over.
    static_cast<void>(self->cancel());
    std::this_thread::yield();  // a test clock makes cancel's pause instant
    result = destroy(client, 0);
  }
  return result;
}

AnalyticsClient* CreateAnalyticsClient(const AnalyticsClientConfig* config,
                                       std::int32_t clientType) noexcept {
  // Type 0 is the only kind made; any other type, like a null configuration, gives null without a
  // log line.
  if (config == nullptr || clientType != 0) return nullptr;
  analyticsLog()->info(kAnalyticsComponent, "Creating Log Instance of type %d", clientType);
  return IngestClient::createInstance(*config);
}

std::int32_t DestroyAnalyticsClient(AnalyticsClient** client, std::int32_t reserved,
                                    std::int32_t waitMilliseconds) noexcept {
  if (client == nullptr || *client == nullptr || reserved != 0) {
    return ToCode(ClientResult::kInvalidArgument);
  }
  // Every client is an IngestClient: the factory makes no other kind.
  IngestClient* ingest = static_cast<IngestClient*>(*client);
  // Works on a local pointer because the address of an AnalyticsClient pointer cannot be passed as
  // that of an IngestClient pointer. The null that destroy stores on success is then carried over
  // to the caller's pointer; after a failure that pointer is left as it was.
  const std::int32_t result = IngestClient::destroy(&ingest, waitMilliseconds);
  if (ingest == nullptr) *client = nullptr;
  return result;
}

std::int32_t ShutDownAnalyticsClient(AnalyticsClient** client,
                                     std::int32_t waitMilliseconds) noexcept {
  if (client == nullptr || *client == nullptr) return ToCode(ClientResult::kInvalidArgument);
  IngestClient* ingest = static_cast<IngestClient*>(*client);
  const std::int32_t result = IngestClient::shutDown(&ingest, waitMilliseconds);
  if (ingest == nullptr) *client = nullptr;
  return result;
}

}  // namespace velmo::qel::analytics
