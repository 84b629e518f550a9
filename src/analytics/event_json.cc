/*
 * Arranges gathered facts and the caller's fields into one JSON event and writes it as text.
 * BuildEventValue fills the outer object and its "data" object, first with fixed texts and facts,
 * then with the caller's entries; WriteEventText serialises the result, and BuildEventText joins
 * the two. Nothing is shared between calls and no clock or platform is asked, so equal input gives
 * equal text.
 */
#include "analytics/event_json.h"

#include <json/writer.h>

namespace velmo::qel::analytics {

namespace {

// Texts every event carries as they are.
constexpr char kCategory[] = "DESKTOP";
constexpr char kUserAgent[] = "VELMO_ANALYTICS_CLIENT_MAC_1.0";
constexpr char kClientId[] = "QJM_VS_Social";
constexpr char kSourceName[] = "Qelvane";
constexpr char kSourceVersion[] = "1.0.0.0";
constexpr char kPlatform[] = "Mac";

// Leaves the field out altogether when the text is empty, so a reader finds no key rather than an
// empty value.
void SetIfNotEmpty(Json::Value& data, const char* field, const std::string& value) {
  if (!value.empty()) data[field] = value;
}

}  // namespace

Json::Value BuildEventValue(const EventFacts& facts, const AnalyticsEventMap& event) {
  Json::Value root(Json::objectValue);
  root["project"] = facts.project;
  root["environment"] = facts.stage ? "stage" : "prod";
  root["time"] = facts.timeText;
  root["ingesttype"] = facts.ingestType;

  Json::Value data(Json::objectValue);
  data["event.dts_start"] = facts.timeText;
  data["event.dts_end"] = facts.timeText;
  data["event.category"] = kCategory;
  data["event.user_agent"] = kUserAgent;
  SetIfNotEmpty(data, "event.language", facts.language);
  SetIfNotEmpty(data, "event.device_guid", facts.deviceGuid);
  SetIfNotEmpty(data, "event.user_guid", facts.userGuid);
  data["source.client_id"] = kClientId;
  data["source.name"] = kSourceName;
  data["source.version"] = kSourceVersion;
  data["source.platform"] = kPlatform;
  data["source.device"] = kPlatform;
  // Only the OS text decides: without a readable version the text is "Mac"
  // and the bitness empty, which still gives "Mac ()".
  if (!facts.osText.empty()) {
    data["source.os_version"] = facts.osText + " (" + facts.bitness + ")";
  }
  data["env.fw.name"] = facts.callerName;
  SetIfNotEmpty(data, "env.fw.version", facts.frameworkVersion);
  SetIfNotEmpty(data, "env.com.name", facts.processName);
  SetIfNotEmpty(data, "consumer.name", facts.details.consumerName);
  data["consumer.platform"] = kPlatform;
  SetIfNotEmpty(data, "qel.serial_number", facts.details.serialNumber);
  SetIfNotEmpty(data, "qel.license_locale", facts.details.licenseLocale);
  SetIfNotEmpty(data, "qel.product_locale", facts.details.productLocale);
  data["qel.vspk_installed"] = facts.companionInstalled;
  data["qel.vspk_version"] = facts.companionVersions;
  data["qel.vspk_running"] = facts.companionRunning;
  SetIfNotEmpty(data, "event.value", facts.details.eventValue);
  // The caller's fields come last, so that they replace ours.
  for (const auto& [key, value] : event) data[key] = value;

  root["data"] = std::move(data);
  return root;
}

std::string WriteEventText(const Json::Value& value) {
  // FastWriter builds its text in a member, so each call uses its own writer and threads do not
  // meet.
  Json::FastWriter writer;
  return writer.write(value);
}

std::string BuildEventText(const EventFacts& facts, const AnalyticsEventMap& event) {
  return WriteEventText(BuildEventValue(facts, event));
}

}  // namespace velmo::qel::analytics
