#include "config/pcd_service_results.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "foundation/leading_integer.h"

namespace pcd {

namespace {

struct CodeRow {
  std::int32_t first;  // the row covers first..last
  std::int32_t last;
  MappedResult mapped;
};

// Every code not in the table maps to -16 and is reported.
constexpr MappedResult kUnknownCode{-16, true};

constexpr CodeRow kMasterRows[] = {
    {0, 0, {0, false}},    {1, 1, {15, true}},  {2, 3, {14, true}},  {4, 4, {6, false}},
    {5, 5, {19, false}},   {6, 7, {3, true}},   {8, 9, {7, true}},   {10, 10, {7, false}},
    {11, 11, {9, true}},   {12, 12, {5, true}}, {255, 255, {-16, false}},
};

constexpr CodeRow kCacheRows[] = {
    {0, 0, {0, false}},         {1, 1, {15, true}},         {2, 3, {14, true}},
    {4, 4, {6, false}},         {5, 6, {6, true}},          {7, 7, {14, true}},
    {10, 10, {17, true}},       {519, 519, {7, false}},     {768, 768, {18, true}},
    {769, 769, {18, false}},    {770, 771, {18, true}},     {772, 772, {-16, true}},
    {773, 783, {18, true}},     {784, 784, {14, true}},     {785, 788, {18, true}},
    {789, 789, {-16, true}},    {790, 792, {18, true}},     {793, 793, {-16, true}},
    {794, 795, {18, true}},     {65535, 65535, {-16, false}},
};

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

}  // namespace pcd
