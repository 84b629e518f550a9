// The event JSON: one analytics event as the text the queue stores, other
// processes of the family read back and delivery sends inside a batch.
//
// Pure: the caller gathers every fact (the time text once per event, the
// environment, the platform facts, the companion state) and the builder only
// arranges them. Any thread; may throw std::bad_alloc.
#pragma once

#include <json/value.h>

#include <string>

#include "tavi/analytics.h"

namespace velmo::qel::analytics {

// Everything an event says apart from the caller's own fields.
struct EventFacts {
  std::string project;
  bool stage = false;    // "environment": "stage", else "prod"
  std::string timeText;  // "time", "event.dts_start" and "event.dts_end"
  std::string ingestType;
  std::string language;            // "event.language" when not empty
  std::string deviceGuid;          // "event.device_guid" when not empty
  std::string userGuid;            // "event.user_guid" when not empty
  std::string osText;              // "source.os_version" when not empty ...
  std::string bitness;             // ... as osText + " (" + bitness + ")", bitness even when empty
  std::string callerName;          // "env.fw.name"
  std::string frameworkVersion;    // "env.fw.version" when not empty
  std::string processName;         // "env.com.name" when not empty
  AnalyticsDetails details;        // each text when not empty
  std::string companionInstalled;  // "qel.vspk_installed"
  std::string companionVersions;   // "qel.vspk_version"
  std::string companionRunning;    // "qel.vspk_running"
};

// The event as a JSON object: "project", "environment", "time",
// "ingesttype" and the object "data" with the fixed fields, then every entry
// of `event` in key order, each replacing a fixed field of the same name.
Json::Value BuildEventValue(const EventFacts& facts, const AnalyticsEventMap& event);

// Json::FastWriter's text of `value`: one line, object members in ascending
// byte order of their keys, non-ASCII characters as \u escapes, and a line
// feed at the end.
std::string WriteEventText(const Json::Value& value);

// WriteEventText(BuildEventValue(facts, event)).
std::string BuildEventText(const EventFacts& facts, const AnalyticsEventMap& event);

}  // namespace velmo::qel::analytics
