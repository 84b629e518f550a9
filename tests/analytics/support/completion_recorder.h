// Records what the connector's completion callback received.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "analytics/http_connector.h"

namespace analytics_test {

struct CompletionRecorder {
  int calls = 0;
  int result = -1;
  velmo::qel::analytics::HTTPHeaderMap headers;
  std::string body;
  // Runs inside the callback, after the record is made.
  std::function<void()> inside;

  static int callback(int result, const velmo::qel::analytics::HTTPHeaderMap& headers,
                      const std::string& body, void* userData) {
    auto* self = static_cast<CompletionRecorder*>(userData);
    self->calls += 1;
    self->result = result;
    self->headers = headers;
    self->body = body;
    if (self->inside) self->inside();
    return 0;
  }
};

// Starts a request with the recorder as user data and waits for it; the
// result of sendAsync is returned through `started`.
inline int SendAndWait(velmo::qel::analytics::HTTPConnector& connector, CompletionRecorder& recorder,
                       const std::string& urlBase, const std::string& path,
                       const std::string& method = "POST",
                       const velmo::qel::analytics::HTTPHeaderMap& headers = {},
                       const std::string& body = "", int timeoutSeconds = 5) {
  int started = connector.sendAsync(urlBase, path, method, headers, body, 0, &recorder,
                                    timeoutSeconds, &CompletionRecorder::callback);
  if (started != 0) return -100 - started;
  connector.waitIdle();
  return recorder.result;
}

}  // namespace analytics_test
