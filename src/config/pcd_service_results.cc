#include "config/pcd_service_results.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "foundation/leading_integer.h"

namespace tavi::config::pcd {

namespace {

struct CodeRow {
  std::int32_t first;  // the row covers first..last
  std::int32_t last;
  MappedResult mapped;
};

using enum PCDServiceResult;

// Every code not in the table maps to -16 and is reported.
constexpr MappedResult kUnknownCode{kOtherFailure, true};

constexpr CodeRow kMasterRows[] = {
    {0, 0, {kSuccess, false}},
    {1, 1, {kCannotOpenStore, true}},
    {2, 3, {kBusyOrNoMemory, true}},
    {4, 4, {kBadArgument, false}},
    {5, 5, {kNoFileHoldsHive, false}},
    {6, 7, {kDamagedFile, true}},
    {8, 9, {kNotFound, true}},
    {10, 10, {kNotFound, false}},
    {11, 11, {kElementWithoutCode, true}},
    {12, 12, {kNotWritable, true}},
    {255, 255, {kOtherFailure, false}},
};

constexpr CodeRow kCacheRows[] = {
    {0, 0, {kSuccess, false}},
    {1, 1, {kCannotOpenStore, true}},
    {2, 3, {kBusyOrNoMemory, true}},
    {4, 4, {kBadArgument, false}},
    {5, 6, {kBadArgument, true}},
    {7, 7, {kBusyOrNoMemory, true}},
    {10, 10, {kCacheCommitFailed, true}},
    {519, 519, {kNotFound, false}},
    {768, 768, {kCacheDatabaseError, true}},
    {769, 769, {kCacheDatabaseError, false}},
    {770, 771, {kCacheDatabaseError, true}},
    {772, 772, {kOtherFailure, true}},
    {773, 783, {kCacheDatabaseError, true}},
    {784, 784, {kBusyOrNoMemory, true}},
    {785, 788, {kCacheDatabaseError, true}},
    {789, 789, {kOtherFailure, true}},
    {790, 792, {kCacheDatabaseError, true}},
    {793, 793, {kOtherFailure, true}},
    {794, 795, {kCacheDatabaseError, true}},
    {65535, 65535, {kOtherFailure, false}},
};

// The first row that holds the code wins, both ends included, so a new row must not overlap an
// earlier one: cache code 780 lies in 773..783 and gives 18, reported.
template <std::size_t N>
MappedResult Lookup(const CodeRow (&rows)[N], std::int32_t code) noexcept {
  for (const CodeRow& row : rows) {
    if (code >= row.first && code <= row.last) return row.mapped;
  }
  return kUnknownCode;
}

}  // namespace

MappedResult MapMasterCode(std::int32_t code) noexcept { return Lookup(kMasterRows, code); }

MappedResult MapCacheCode(std::int32_t code) noexcept { return Lookup(kCacheRows, code); }

const char* StoreNameForKind(std::uint32_t kind) noexcept {
  return kind == kMasterEventKind ? "PCFClient" : "Quarnel";
}

std::string ComposePCDName(const char* first, const char* second) {
  std::string name = first ? first : "";
  // Only the second part decides whether the separator appears: "a" with null gives "a", while
  // null with "b" gives "{|}b".
  if (second && *second) {
    name += "{|}";
    name += second;
  }
  return name;
}

bool HasLCMarker(const char* text) noexcept { return text && std::strstr(text, "{|}LC"); }

std::map<std::string, std::string> PCDErrorEvent(std::int32_t code, std::uint32_t kind) {
  const std::string store = StoreNameForKind(kind);
  const std::string number = std::to_string(code);
  return {
      {"event.build", "Non Virtual"},
      {"event.type", "error"},
      {"event.subtype", store},
      {"event.error_code", number},
      {"event.error_type", store},
      {"event.error_desc", "Error number is " + number},
  };
}

bool ParseInstallDate(const char* text, long& value) noexcept {
  const std::optional<std::int64_t> parsed = ReadLeadingInteger(text);
  if (!parsed) return false;  // no digits: nothing was read
  value = static_cast<long>(*parsed);  // long is 64 bits here: saturated, not wrapped
  return true;
}

}  // namespace tavi::config::pcd
