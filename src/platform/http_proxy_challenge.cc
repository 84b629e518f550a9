// Reading the proxy's authentication challenge from a 407 response.
#include <strings.h>

#include <cctype>

#include "platform/http.h"

namespace platform::http {
namespace {

bool sameNoCase(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

std::string trimmed(const std::string& text, std::size_t begin, std::size_t end) {
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

// The scheme names of one field value: a value may hold several challenges,
// "Basic realm="a, b", NTLM". Each comma-separated piece outside quotes
// whose first word holds no '=' starts a challenge (auth-params are
// name=value; an NTLM token68 follows a blank).
std::vector<std::string> schemeNames(const std::string& value) {
  std::vector<std::string> names;
  std::size_t start = 0;
  bool quoted = false;
  for (std::size_t i = 0; i <= value.size(); ++i) {
    if (i < value.size()) {
      char c = value[i];
      if (c == '\\' && quoted) {
        ++i;
        continue;
      }
      if (c == '"') quoted = !quoted;
      if (c != ',' || quoted) continue;
    }
    std::string piece = trimmed(value, start, i);
    start = i + 1;
    std::size_t blank = piece.find_first_of(" \t");
    std::string word = piece.substr(0, blank);
    if (!word.empty() && word.find('=') == std::string::npos) names.push_back(word);
  }
  return names;
}

int strength(Scheme scheme) {
  switch (scheme) {
    case Scheme::NTLM:
      return 3;
    case Scheme::Digest:
      return 2;
    case Scheme::Basic:
      return 1;
  }
  return 0;
}

}  // namespace

std::optional<ProxyChallenge> proxyChallengeFrom(const Response& response) {
  std::optional<ProxyChallenge> best;
  for (const Field& field : response.fields) {
    if (!sameNoCase(field.first, "Proxy-Authenticate")) continue;
    for (const std::string& name : schemeNames(field.second)) {
      Scheme scheme;
      if (sameNoCase(name, "Basic")) {
        scheme = Scheme::Basic;
      } else if (sameNoCase(name, "Digest")) {
        scheme = Scheme::Digest;
      } else if (sameNoCase(name, "NTLM")) {
        scheme = Scheme::NTLM;
      } else {
        continue;  // Negotiate and the rest are not offered by this transport
      }
      if (!best || strength(scheme) > strength(best->scheme)) best = ProxyChallenge{scheme, name};
    }
  }
  return best;
}

}  // namespace platform::http
