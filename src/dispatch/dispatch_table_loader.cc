// Loading the dispatch table: read, parse, check versions and signature, and
// fill the endpoint maps from the verified span; or take the entries of the
// table verified last when its file is unchanged.
#include "dispatch/dispatch_table_loader.h"

#include <tinyxml.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "dispatch/base64.h"
#include "dispatch/dispatch_client.h"
#include "dispatch/dispatch_table_file.h"
#include "dispatch/dispatch_table_location.h"
#include "dispatch/signature.h"
#include "dispatch/signed_span.h"
#include "dispatch/verified_table_cache.h"
#include "dispatch/version_compare.h"
#include "foundation/xml_lookup.h"
#include "foundation/xml_text.h"
#include "logging/client_lib_logger.h"

namespace {

constexpr char kNewestTableVersion[] = "1.0";

std::atomic<std::uint64_t> gSignatureChecks{0};

bool IsEmpty(const char* text) { return text == nullptr || *text == '\0'; }

// Parses and checks the file's text of `size` bytes (zero-terminated and
// padded for TinyXML) and fills the table's maps from its signed span; the
// scopes it skips are noted in the table.
DispatchTableResult CheckTableText(const char* text, std::int64_t size,
                                   VerifiedDispatchTable& verified) {
  // The file is parsed around its signed span when it can be: the span on
  // its own, the rest with an empty DispatchTable element in its place. When
  // the span is the DispatchTable element the file uses, that answers every
  // check as the whole file would, and the entries come from the signed
  // bytes. Otherwise the whole file is parsed, every check runs on it, and a
  // file that still verifies is refused after the signature check.
  SignedSpan span;
  const bool haveSpan = FindSignedSpan(text, span);
  TiXmlDocument aroundSpan;
  TiXmlDocument spanDocument;
  TiXmlDocument wholeFile;
  const TiXmlElement* signedTable =
      haveSpan ? ParseAroundSignedSpan(text, span, aroundSpan, spanDocument) : nullptr;
  const TiXmlDocument* dispatchTableDoc = &aroundSpan;
  if (signedTable == nullptr) {
    ConfigureXmlParsing();
    wholeFile.SetTabSize(0);  // no row and column bookkeeping: nothing reads them
    // ReadWholeFile's buffer carries the zero bytes TinyXML may read past
    // the text (foundation/xml_text.h); a table nested too deep is refused
    // before the parser sees it.
    const XmlParse parsed = ParseXmlText(
        wholeFile, std::string_view(text, static_cast<std::size_t>(size) + kXmlParserPadding),
        TIXML_ENCODING_UNKNOWN);
    if (parsed != XmlParse::kParsed) {
      dispatchLog()->error(kDispatchComponent, "Invalid dispatchTableDoc xml-%s.",
                           XmlParseFailureText(parsed, wholeFile));
      return DispatchTableResult::kMalformed;
    }
    dispatchTableDoc = &wholeFile;
  }
  const TiXmlElement* root = dispatchTableDoc->RootElement();
  if (root == nullptr) {
    dispatchLog()->error(kDispatchComponent, "Invalid dispatchTableDoc xml-NULL ROOT.");
    return DispatchTableResult::kMalformed;
  }
  if (std::strcmp(root->Value(), "DispatchInfo") != 0) {
    dispatchLog()->error(kDispatchComponent, "Invalid dispatchTableDoc xml-root is [%s].",
                         root->Value());
    return DispatchTableResult::kMalformed;
  }

  const TiXmlElement* table =
      signedTable != nullptr ? signedTable : FindChildElement(root, "DispatchTable");
  const char* tableVersion = table != nullptr ? table->Attribute("version") : nullptr;
  if (tableVersion == nullptr) {
    dispatchLog()->error(kDispatchComponent,
                         "Failed to get version attribute for the DispatchTable tag.");
    return DispatchTableResult::kMalformed;
  }
  if (*tableVersion == '\0') {
    dispatchLog()->error(kDispatchComponent,
                         "Got empty version attribute for the DispatchTable tag.");
    return DispatchTableResult::kMalformed;
  }
  if (CompareVersions(kNewestTableVersion, tableVersion) < 0) {
    dispatchLog()->error(kDispatchComponent,
                         "This version of KQB client can't handle dispatch table with version-%s.",
                         tableVersion);
    return DispatchTableResult::kMalformed;
  }

  const char* infoVersion = root->Attribute("version");
  if (infoVersion == nullptr) {
    dispatchLog()->error(kDispatchComponent,
                         "Failed to get version attribute for the DispatchInfo tag.");
    return DispatchTableResult::kMalformed;
  }
  if (*infoVersion == '\0') {
    dispatchLog()->error(kDispatchComponent,
                         "Got empty version attribute for the DispatchInfo tag.");
    return DispatchTableResult::kMalformed;
  }

  const char* signatureText = nullptr;
  if (!GetChildElementText(root, "DTSignature", &signatureText)) {
    dispatchLog()->error(kDispatchComponent, "Failed to get dispatch table signature.");
    return DispatchTableResult::kMalformed;
  }
  if (IsEmpty(signatureText)) {
    dispatchLog()->error(kDispatchComponent, "Got empty dispatch table signature.");
    return DispatchTableResult::kMalformed;
  }
  ByteString signature;
  if (Base64Decode(signatureText, std::strlen(signatureText), signature) == 0) {
    dispatchLog()->error(kDispatchComponent,
                         "Failed to base64 decode the signature present in dispatch table.");
    return DispatchTableResult::kMalformed;
  }

  if (!haveSpan) {
    dispatchLog()->error(kDispatchComponent, "Couldnot find proper formated DispatchTable tag.");
    return DispatchTableResult::kMalformed;
  }
  ByteString digest;
  if (GenerateMessageDigest(reinterpret_cast<const unsigned char*>(span.begin),
                            static_cast<std::size_t>(span.end - span.begin),
                            digest) != DispatchTableResult::kLoaded) {
    dispatchLog()->error(kDispatchComponent,
                         "Failed to generate Message Digest of the dispatch table.");
    return DispatchTableResult::kDigestFailed;
  }
  gSignatureChecks.fetch_add(1, std::memory_order_relaxed);
  const DispatchTableResult checked = VerifyDTSignature(signature, digest);
  if (checked != DispatchTableResult::kLoaded) {
    dispatchLog()->error(kDispatchComponent, "Failed to verify dispatch table file signature.");
    return checked;
  }

  // The signature is good, but it covers the span only: entries from any
  // other DispatchTable element would not be the signed ones.
  if (signedTable == nullptr) {
    dispatchLog()->error(kDispatchComponent,
                         "Signed DispatchTable tag is not the one in dispatchTableDoc xml.");
    return DispatchTableResult::kMalformed;
  }

  DispatchTableResult result = DispatchTableResult::kLoaded;
  for (const TiXmlElement* entries = signedTable->FirstChildElement("Table");
       entries != nullptr && result == DispatchTableResult::kLoaded;
       entries = entries->NextSiblingElement("Table")) {
    const char* scope = entries->Attribute("scope");
    if (IsEmpty(scope)) {
      dispatchLog()->error(kDispatchComponent, "Dispatch table scope is empty or null.");
      return DispatchTableResult::kSignatureMismatch;
    }
    if (std::strcmp(scope, "PR") == 0) {
      result = ParseEndpointTable(verified.pr, entries);
    } else if (std::strcmp(scope, "GM") == 0) {
      result = ParseEndpointTable(verified.gm, entries);
    } else {
      dispatchLog()->debug(kDispatchComponent, "Unrecognized dispatch table scope -[%s]", scope);
      verified.skippedScopes.emplace_back(scope);
    }
  }
  return result;
}

// Enters the entries of `from` into `to` as a load does: a name already
// there takes the new value. A session's first load (the usual case) shares
// `from` as it stands; only a later load into the same session copies.
void AddEntries(std::shared_ptr<const EndpointMap>& to, std::shared_ptr<const EndpointMap> from) {
  if (to->empty()) {
    to = std::move(from);
    return;
  }
  auto merged = std::make_shared<EndpointMap>(*to);
  for (const auto& [name, value] : *from) merged->insert_or_assign(name, value);
  to = std::move(merged);
}

// The entries of one scope of `table`, sharing its ownership.
std::shared_ptr<const EndpointMap> Entries(const std::shared_ptr<const VerifiedDispatchTable>& table,
                                           const EndpointMap VerifiedDispatchTable::*scope) {
  return std::shared_ptr<const EndpointMap>(table, &((*table).*scope));
}

// The table of the file at `path` into the maps: the kept one while the
// file's identity is unchanged, else read and checked. Either way the same
// lines are logged.
DispatchTableResult LoadTable(const char* path, std::shared_ptr<const EndpointMap>& gm,
                              std::shared_ptr<const EndpointMap>& pr) {
  const timespec beforeOpen = FileClockNow();
  DispatchTableFile file;
  if (!file.open(path)) {
    dispatchLog()->error(kDispatchComponent, "Failed to read the dispatch table file contents.");
    return DispatchTableResult::kReadFailed;
  }
  if (std::shared_ptr<const VerifiedDispatchTable> kept =
          FindVerifiedDispatchTable(file.identity())) {
    for (const std::string& scope : kept->skippedScopes) {
      dispatchLog()->debug(kDispatchComponent, "Unrecognized dispatch table scope -[%s]",
                           scope.c_str());
    }
    AddEntries(gm, Entries(kept, &VerifiedDispatchTable::gm));
    AddEntries(pr, Entries(kept, &VerifiedDispatchTable::pr));
    return DispatchTableResult::kLoaded;
  }

  auto table = std::make_shared<VerifiedDispatchTable>();
  table->identity = file.identity();
  DispatchTableResult result;
  {
    TextBuffer text;
    const std::int64_t size = file.readAll(text);
    if (size <= 0) {
      dispatchLog()->error(kDispatchComponent, "Failed to read the dispatch table file contents.");
      return DispatchTableResult::kReadFailed;
    }
    result = CheckTableText(text.get(), size, *table);
  }
  // Entries stored before a failing Table stay, as the walk left them.
  std::shared_ptr<const VerifiedDispatchTable> loaded = std::move(table);
  AddEntries(gm, Entries(loaded, &VerifiedDispatchTable::gm));
  AddEntries(pr, Entries(loaded, &VerifiedDispatchTable::pr));
  if (result == DispatchTableResult::kLoaded && IsSettledIdentity(loaded->identity, beforeOpen)) {
    KeepVerifiedDispatchTable(std::move(loaded));
  }
  return result;
}

}  // namespace

std::uint64_t DispatchTableSignatureChecks() {
  return gSignatureChecks.load(std::memory_order_relaxed);
}

DispatchTableResult ParseEndpointTable(EndpointMap& map, const TiXmlElement* table) {
  if (table == nullptr) {
    dispatchLog()->info(kDispatchComponent, "Dispatch table- Couldn't find DispatchTable element.");
    return DispatchTableResult::kMalformed;
  }
  for (const TiXmlElement* entry = table->FirstChildElement(); entry != nullptr;
       entry = entry->NextSiblingElement()) {
    const char* name = entry->Value();
    const char* value = entry->GetText();
    if (IsEmpty(name) || IsEmpty(value)) {
      dispatchLog()->info(kDispatchComponent,
                          "Dispatch table- Got empty string end point node name or value.");
      return DispatchTableResult::kMalformed;
    }
    map[name] = value;
  }
  return DispatchTableResult::kLoaded;
}

DispatchTableResult DispatchClient::loadLocalDispatchTable() {
  std::string path;
  DispatchTableResult result = FindDispatchTableFile(path);
  if (result == DispatchTableResult::kLoaded) {
    dispatchLog()->info(kDispatchComponent, "Dispatch table loaded from path: %s ", path.c_str());
    result = LoadTable(path.c_str(), gmEndpoints, prEndpoints);
  }
  dispatchLog()->info(kDispatchComponent, "(re)load Local Dispatch Table status-[%d].",
                      ToCode(result));
  return result;
}
