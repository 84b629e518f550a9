// The event JSON is a wire format: other processes read it from the shared
// queue and the server receives it. These rows pin the exact text.
#include "analytics/event_json.h"

#include <gtest/gtest.h>

#include <string>

namespace velmo::qel::analytics {
namespace {

// The time reaches the builder as ready text, which keeps the expected output constant. The same
// text appears three times in an event: as event.dts_start, as event.dts_end and as the root
// member "time".
constexpr char kTime[] = "2026-12-26T14:00:00.000Z";

// What a default-configured client on a 64-bit machine knows, with only a
// device identifier set.
EventFacts DefaultFacts() {
  // Fields not set here keep their defaults: the framework version, the user identifier, the
  // details and the stage flag. The first golden text shows the effect: no env.fw.version,
  // event.user_guid or consumer.name, and the environment "prod".
  EventFacts facts;
  facts.project = "wox-bandrel";
  facts.timeText = kTime;
  facts.ingestType = "morvane";
  facts.language = "en_US";
  facts.deviceGuid = "dev-1";
  // Joined with the bitness into one field, source.os_version: "Mac OS 7.3.0" and "64" become "Mac
  // OS 7.3.0 (64)".
  facts.osText = "Mac OS 7.3.0";
  facts.bitness = "64";
  // Written as env.fw.name, while the process name below becomes env.com.name.
  facts.callerName = "Unknown";
  facts.processName = "host";
  // One digit for each companion, with the versions as a list split by a comma. With none
  // installed the comma still stands alone; the row with one companion has "10" and "3.1,".
  facts.companionInstalled = "00";
  facts.companionVersions = ",";
  facts.companionRunning = "00";
  return facts;
}

// One case: the facts, the caller's map laid over them, and the whole expected text including its
// final line feed. The name is what a failing row is reported by.
struct GoldenRow {
  const char* name;
  EventFacts facts;
  AnalyticsEventMap event;
  std::string expected;
};

// Compares complete strings, so key order, spacing, escaping and left-out fields are all pinned at
// once. A new fixed field, or one that is renamed, changes every row here.
TEST(EventJsonTest, GoldenTexts) {
  // Changes two root members, project and ingesttype, and two fields inside "data". This is the
  // only row with a framework version, and so the only one with env.fw.version.
  EventFacts configured = DefaultFacts();
  configured.project = "p";
  configured.ingestType = "t";
  configured.callerName = "TAVILib";
  configured.frameworkVersion = "fw";

  EventFacts detailed = DefaultFacts();
  detailed.userGuid = "user-9";
  // Filled by position: consumer name, serial number, event value, license locale, product locale.
  // All five are texts, so reordering the struct's members would still compile and put values
  // under the wrong keys.
  detailed.details = {"Consumer", "SN-1", "42", "de_DE", "fr_FR"};
  detailed.companionInstalled = "10";
  detailed.companionVersions = "3.1,";
  detailed.companionRunning = "10";

  EventFacts foreign = DefaultFacts();
  foreign.details.consumerName = "Zo\xc3\xab \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80";

  // Empty facts behave in two ways. Language and process name drop their fields altogether, while
  // an empty bitness still leaves its parentheses, giving "Mac ()".
  EventFacts unknownOs = DefaultFacts();
  unknownOs.osText = "Mac";
  unknownOs.bitness = "";
  unknownOs.language = "";
  unknownOs.processName = "";

  EventFacts staged = DefaultFacts();
  // Affects one member only: "environment" turns from "prod" to "stage".
  staged.stage = true;

  // The raw strings use the delimiter j because the JSON itself contains a parenthesis followed by
  // a quote, as in "Mac OS 7.3.0 (64)". A plain R"( literal would end right there. Neighbouring
  // pieces are joined by the compiler; the last one is an ordinary literal, so its \n is a real
  // line feed.
  const GoldenRow rows[] = {
      {"default configuration, device identifier only",
       DefaultFacts(),
       {},
       R"j({"data":{"consumer.platform":"Mac","env.com.name":"host","env.fw.name":"Unknown",)j"
       R"j("event.category":"DESKTOP","event.device_guid":"dev-1",)j"
       R"j("event.dts_end":"2026-12-26T14:00:00.000Z","event.dts_start":"2026-12-26T14:00:00.000Z",)j"
       R"j("event.language":"en_US","event.user_agent":"VELMO_ANALYTICS_CLIENT_MAC_1.0",)j"
       R"j("qel.vspk_installed":"00","qel.vspk_running":"00","qel.vspk_version":",",)j"
       R"j("source.client_id":"QJM_VS_Social","source.device":"Mac","source.name":"Qelvane",)j"
       R"j("source.os_version":"Mac OS 7.3.0 (64)","source.platform":"Mac","source.version":"1.0.0.0"},)j"
       R"j("environment":"prod","ingesttype":"morvane","project":"wox-bandrel",)j"
       R"j("time":"2026-12-26T14:00:00.000Z"})j"
       "\n"},
      {"configuration {7, p, t, fw}",
       configured,
       {},
       R"j({"data":{"consumer.platform":"Mac","env.com.name":"host","env.fw.name":"TAVILib",)j"
       R"j("env.fw.version":"fw","event.category":"DESKTOP","event.device_guid":"dev-1",)j"
       R"j("event.dts_end":"2026-12-26T14:00:00.000Z","event.dts_start":"2026-12-26T14:00:00.000Z",)j"
       R"j("event.language":"en_US","event.user_agent":"VELMO_ANALYTICS_CLIENT_MAC_1.0",)j"
       R"j("qel.vspk_installed":"00","qel.vspk_running":"00","qel.vspk_version":",",)j"
       R"j("source.client_id":"QJM_VS_Social","source.device":"Mac","source.name":"Qelvane",)j"
       R"j("source.os_version":"Mac OS 7.3.0 (64)","source.platform":"Mac","source.version":"1.0.0.0"},)j"
       R"j("environment":"prod","ingesttype":"t","project":"p","time":"2026-12-26T14:00:00.000Z"})j"
       "\n"},
      {"details and both identifiers set, one companion installed",
       detailed,
       {},
       R"j({"data":{"consumer.name":"Consumer","consumer.platform":"Mac","env.com.name":"host",)j"
       R"j("env.fw.name":"Unknown","event.category":"DESKTOP","event.device_guid":"dev-1",)j"
       R"j("event.dts_end":"2026-12-26T14:00:00.000Z","event.dts_start":"2026-12-26T14:00:00.000Z",)j"
       R"j("event.language":"en_US","event.user_agent":"VELMO_ANALYTICS_CLIENT_MAC_1.0",)j"
       R"j("event.user_guid":"user-9","event.value":"42","qel.license_locale":"de_DE",)j"
       R"j("qel.product_locale":"fr_FR","qel.serial_number":"SN-1","qel.vspk_installed":"10",)j"
       R"j("qel.vspk_running":"10","qel.vspk_version":"3.1,","source.client_id":"QJM_VS_Social",)j"
       R"j("source.device":"Mac","source.name":"Qelvane","source.os_version":"Mac OS 7.3.0 (64)",)j"
       R"j("source.platform":"Mac","source.version":"1.0.0.0"},"environment":"prod",)j"
       R"j("ingesttype":"morvane","project":"wox-bandrel","time":"2026-12-26T14:00:00.000Z"})j"
       "\n"},
      {"the map replaces a field and adds keys before and after the others",
       DefaultFacts(),
       {{"event.category", "X"}, {"a.first", "1"}, {"zz.last", "2"}},
       R"j({"data":{"a.first":"1","consumer.platform":"Mac","env.com.name":"host",)j"
       R"j("env.fw.name":"Unknown","event.category":"X","event.device_guid":"dev-1",)j"
       R"j("event.dts_end":"2026-12-26T14:00:00.000Z","event.dts_start":"2026-12-26T14:00:00.000Z",)j"
       R"j("event.language":"en_US","event.user_agent":"VELMO_ANALYTICS_CLIENT_MAC_1.0",)j"
       R"j("qel.vspk_installed":"00","qel.vspk_running":"00","qel.vspk_version":",",)j"
       R"j("source.client_id":"QJM_VS_Social","source.device":"Mac","source.name":"Qelvane",)j"
       R"j("source.os_version":"Mac OS 7.3.0 (64)","source.platform":"Mac","source.version":"1.0.0.0",)j"
       R"j("zz.last":"2"},"environment":"prod","ingesttype":"morvane","project":"wox-bandrel",)j"
       R"j("time":"2026-12-26T14:00:00.000Z"})j"
       "\n"},
      {"non-ASCII text and text that needs escaping",
       foreign,
       {{"note", "line1\nline2\t\"q\"\\"}},
       R"j({"data":{"consumer.name":"Zo\u00eb \u65e5\u672c \ud83d\ude00","consumer.platform":"Mac",)j"
       R"j("env.com.name":"host","env.fw.name":"Unknown","event.category":"DESKTOP",)j"
       R"j("event.device_guid":"dev-1","event.dts_end":"2026-12-26T14:00:00.000Z",)j"
       R"j("event.dts_start":"2026-12-26T14:00:00.000Z","event.language":"en_US",)j"
       R"j("event.user_agent":"VELMO_ANALYTICS_CLIENT_MAC_1.0","note":"line1\nline2\t\"q\"\\",)j"
       R"j("qel.vspk_installed":"00","qel.vspk_running":"00","qel.vspk_version":",",)j"
       R"j("source.client_id":"QJM_VS_Social","source.device":"Mac","source.name":"Qelvane",)j"
       R"j("source.os_version":"Mac OS 7.3.0 (64)","source.platform":"Mac","source.version":"1.0.0.0"},)j"
       R"j("environment":"prod","ingesttype":"morvane","project":"wox-bandrel",)j"
       R"j("time":"2026-12-26T14:00:00.000Z"})j"
       "\n"},
      {"OS version unreadable: \"Mac ()\"; no language, no process name",
       unknownOs,
       {},
       R"j({"data":{"consumer.platform":"Mac","env.fw.name":"Unknown","event.category":"DESKTOP",)j"
       R"j("event.device_guid":"dev-1","event.dts_end":"2026-12-26T14:00:00.000Z",)j"
       R"j("event.dts_start":"2026-12-26T14:00:00.000Z",)j"
       R"j("event.user_agent":"VELMO_ANALYTICS_CLIENT_MAC_1.0",)j"
       R"j("qel.vspk_installed":"00","qel.vspk_running":"00","qel.vspk_version":",",)j"
       R"j("source.client_id":"QJM_VS_Social","source.device":"Mac","source.name":"Qelvane",)j"
       R"j("source.os_version":"Mac ()","source.platform":"Mac","source.version":"1.0.0.0"},)j"
       R"j("environment":"prod","ingesttype":"morvane","project":"wox-bandrel",)j"
       R"j("time":"2026-12-26T14:00:00.000Z"})j"
       "\n"},
      {"stage environment",
       staged,
       {},
       R"j({"data":{"consumer.platform":"Mac","env.com.name":"host","env.fw.name":"Unknown",)j"
       R"j("event.category":"DESKTOP","event.device_guid":"dev-1",)j"
       R"j("event.dts_end":"2026-12-26T14:00:00.000Z","event.dts_start":"2026-12-26T14:00:00.000Z",)j"
       R"j("event.language":"en_US","event.user_agent":"VELMO_ANALYTICS_CLIENT_MAC_1.0",)j"
       R"j("qel.vspk_installed":"00","qel.vspk_running":"00","qel.vspk_version":",",)j"
       R"j("source.client_id":"QJM_VS_Social","source.device":"Mac","source.name":"Qelvane",)j"
       R"j("source.os_version":"Mac OS 7.3.0 (64)","source.platform":"Mac","source.version":"1.0.0.0"},)j"
       R"j("environment":"stage","ingesttype":"morvane","project":"wox-bandrel",)j"
       R"j("time":"2026-12-26T14:00:00.000Z"})j"
       "\n"},
  };
  for (const GoldenRow& row : rows) {
    SCOPED_TRACE(row.name);
    // EXPECT and not ASSERT, so one changed field shows its effect on every row in a single run.
    EXPECT_EQ(BuildEventText(row.facts, row.event), row.expected);
  }
}

// A caller's map may name any field, the root-level names included: those
// land inside "data" and never replace a root member.
TEST(EventJsonTest, MapEntriesStayInsideData) {
  // Looks at the JSON tree before it becomes text, so members can be checked by name. Two of the
  // entries carry names that also exist at the root; the third collides with a fixed field inside
  // "data".
  const Json::Value event = BuildEventValue(
      DefaultFacts(), {{"project", "other"}, {"time", "never"}, {"event.dts_start", "x"}});
  EXPECT_EQ(event["project"].asString(), "wox-bandrel");
  EXPECT_EQ(event["time"].asString(), kTime);
  EXPECT_EQ(event["data"]["project"].asString(), "other");
  EXPECT_EQ(event["data"]["time"].asString(), "never");
  // The caller's entry wins over the fixed field, the other copy of the time
  // text stays.
  EXPECT_EQ(event["data"]["event.dts_start"].asString(), "x");
  EXPECT_EQ(event["data"]["event.dts_end"].asString(), kTime);
}

// Keys are written in byte order, not by locale or case: "Z" (0x5A) sorts
// before "a" (0x61) and a key with a byte above 0x7F after every ASCII key.
TEST(EventJsonTest, KeysInByteOrder) {
  const std::string text =
      BuildEventText(DefaultFacts(), {{"Zeta", "1"}, {"\xc3\xa9t\xc3\xa9", "2"}, {"alpha", "3"}});
  const auto zeta = text.find("\"Zeta\"");
  const auto alpha = text.find("\"alpha\"");
  // The key has to be searched for in its escaped form, but it is sorted by its raw bytes. The
  // escaped text starts with a backslash, 0x5C, which would place it between "Zeta" and "alpha";
  // the raw first byte 0xC3 puts it last.
  const auto accented = text.find("\"\\u00e9t\\u00e9\"");
  const auto consumer = text.find("\"consumer.platform\"");
  ASSERT_NE(zeta, std::string::npos);
  ASSERT_NE(alpha, std::string::npos);
  ASSERT_NE(accented, std::string::npos);
  // First bytes in order: "Z" 0x5A, "a" 0x61, then "c" 0x63 for consumer.platform, so the caller's
  // keys are mixed in among the fixed ones and not appended.
  EXPECT_LT(zeta, alpha);
  EXPECT_LT(alpha, consumer);
  // source.version is the last of the fixed keys, so coming after it means coming after all ASCII
  // keys. This needs bytes compared as unsigned values: as a signed char 0xC3 is negative and
  // would sort first.
  EXPECT_GT(accented, text.find("\"source.version\""));
  // One line feed, at the end.
  EXPECT_EQ(text.find('\n'), text.size() - 1);
}

}  // namespace
}  // namespace velmo::qel::analytics
