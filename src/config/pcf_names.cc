#include "config/pcf_names.h"

#include <algorithm>

namespace tavi::config {

namespace {

constexpr std::size_t kBracedGuidLength = 38;

}  // namespace

bool IsBracedGuid(std::string_view text) {
  return text.size() == kBracedGuidLength && text.front() == '{' && text.back() == '}';
}

bool IsSafeFileNamePart(std::string_view text) {
  if (text == "." || text == "..") return false;
  return text.find('/') == std::string_view::npos && text.find('\0') == std::string_view::npos;
}

std::string BuildPCFFileName(std::string_view payloadCode, std::string_view secondCode) {
  if (!IsBracedGuid(payloadCode) || secondCode.empty()) return {};
  // The braced check leaves the 36 inner characters unread, so a slash among them is caught only
  // here.
  if (!IsSafeFileNamePart(payloadCode) || !IsSafeFileNamePart(secondCode)) return {};
  std::string name;
  // The 5 covers the dot and ".xml".
  name.reserve(payloadCode.size() + secondCode.size() + 5);
  name.append(payloadCode).append(".").append(secondCode).append(".xml");
  return name;
}

std::string PayloadCodeOfFileName(std::string_view fileName) {
  return std::string(fileName.substr(0, fileName.find('.')));
}

std::vector<std::string> OrderedListing(std::vector<std::string> names) {
  std::erase_if(names, [](const std::string& name) { return name.empty() || name[0] == '.'; });
  // std::string compares by char_traits<char>, which compares as unsigned
  // bytes: the byte order the listing promises.
  std::sort(names.begin(), names.end());
  return names;
}

std::string FirstNameContaining(const std::vector<std::string>& orderedNames,
                                std::string_view code) {
  // find takes an empty code as present in any name, so without this test the first file would be
  // chosen.
  if (code.empty()) return {};
  for (const std::string& name : orderedNames) {
    if (name.find(code) != std::string::npos) return name;
  }
  return {};
}

}  // namespace tavi::config
