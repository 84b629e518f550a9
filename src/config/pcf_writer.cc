#include "config/pcf_writer.h"

namespace tavi::config {

namespace {

void AppendEntry(std::string& out, const std::string& key, const std::string& value,
                 bool isProtected) {
  out += "\t\t<Data key=\"";
  AppendXmlAttributeEscaped(out, key);
  out += isProtected ? "\" protected=\"0\">" : "\">";
  AppendXmlEscaped(out, value);
  out += "</Data>\n";
}

// Ordinary and protected entries of one subdomain, merged in ascending key
// order.
void AppendEntries(std::string& out, const PcfEntries& ordinary, const PcfEntries* kept) {
  if (kept == nullptr || kept->empty()) {
    for (const auto& [key, value] : ordinary) AppendEntry(out, key, value, false);
    return;
  }
  // Both maps are sorted, so one pass is enough. Ordinary {a, c} with protected {b, c} gives a,
  // then b as protected, then c once with its ordinary value.
  auto o = ordinary.begin();
  auto p = kept->begin();
  while (o != ordinary.end() || p != kept->end()) {
    if (p == kept->end() || (o != ordinary.end() && o->first <= p->first)) {
      if (p != kept->end() && o->first == p->first) ++p;  // the ordinary value wins
      AppendEntry(out, o->first, o->second, false);
      ++o;
    } else {
      AppendEntry(out, p->first, p->second, true);
      ++p;
    }
  }
}

}  // namespace

void AppendXmlEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // Every XML reader, this library's own included, reads a raw CR (and
      // CR LF) as LF; a reference is given back as CR.
      case '\r': out += "&#13;"; break;
      default: out += c; break;
    }
  }
}

void AppendXmlAttributeEscaped(std::string& out, std::string_view text) {
  // Attribute normalisation makes a raw tab or LF a blank in standard
  // parsers; references come back as written.
  for (char c : text) {
    switch (c) {
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      default: AppendXmlEscaped(out, std::string_view(&c, 1)); break;
    }
  }
}

std::string BuildConfigXML(const PcfSubDomainSet& set, std::string_view payloadCode,
                           const PcfSubDomainSet* protectedEntries) {
  auto own = set.find(std::string(payloadCode));
  if (own == set.end() || own->second.empty()) return {};

  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Configuration>\n";
  for (const auto& [name, entries] : set) {
    const bool isPayload = name == payloadCode;
    out += isPayload ? "\t<Payload velmoCode=\"" : "\t<Other velmoCode=\"";
    AppendXmlAttributeEscaped(out, name);
    out += "\">\n";
    const PcfEntries* kept = nullptr;
    if (protectedEntries != nullptr) {
      auto found = protectedEntries->find(name);
      if (found != protectedEntries->end()) kept = &found->second;
    }
    AppendEntries(out, entries, kept);
    out += isPayload ? "\t</Payload>\n" : "\t</Other>\n";
  }
  out += "</Configuration>";
  return out;
}

}  // namespace tavi::config
