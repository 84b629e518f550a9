// Example host: the road a client program takes to learn an endpoint and to
// get its usage events to the ingest server.
//
// It sets up a private root folder (KVX_PLATFORM_ROOT) so that nothing of the
// real system is touched, makes its own RSA key pair, signs a dispatch table
// with it and puts the table next to the host's (default) main bundle
// R/Applications/Host.app. It points KVXDispatchPublicKey at its public key,
// opens a dispatch session for scope GM, reads the "IngestAnalytics" address
// with the two-call protocol and releases the session.
//
// With --ingest-url it then creates the analytics service, sets a device
// identifier, sends three events (each lands in the event queue), delivers
// the queue inline with KVXAnalyticsClientServiceIngest, prints what the
// server received (the file the server writes, given by --received) and how
// many rows the queue holds afterwards. It then takes a configuration value
// through the PCD service: a payload's PCF file is changed through the master
// store and read back, a value goes into the cache store and comes back, and
// the files left behind are shown. Finally it shows what the library wrote to
// tavilib.log.
//
// Usage: example_host [--ingest-url URL --received FILE] [--keep]
//   --ingest-url  the table's "IngestAnalytics" address (scripts/run-example.sh
//                 starts a server on 127.0.0.1 and passes its address)
//   --received    the file in which that server records what it received
//   --keep        leaves the root folder in place
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "foundation/openssl_handles.h"
#include "foundation/unique_fd.h"
#include "tavi/analytics.h"
#include "tavi/dispatch.h"
#include "tavi/pcd_service.h"
#include "tavi/services.h"

namespace {

bool WriteFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What the table's publisher does: PKCS #1 v1.5 (block type 1) private-key
// operation over the 32 raw bytes of the span's SHA-256, in base64.
std::string SignSpan(EVP_PKEY* key, const std::string& span) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestSize = 0;
  if (EVP_Digest(span.data(), span.size(), digest, &digestSize, EVP_sha256(), nullptr) != 1)
    return "";
  EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(key, nullptr));
  std::size_t size = 0;
  if (!context || EVP_PKEY_sign_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_sign(context.get(), nullptr, &size, digest, digestSize) != 1) {
    return "";
  }
  std::string signature(size, '\0');
  if (EVP_PKEY_sign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                    digest, digestSize) != 1) {
    return "";
  }
  std::string text(4 * ((size + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                     reinterpret_cast<const unsigned char*>(signature.data()),
                                     static_cast<int>(size));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::string UserName() {
  const passwd* entry = ::getpwuid(::geteuid());
  if (entry != nullptr && entry->pw_name != nullptr && *entry->pw_name != '\0' &&
      std::strchr(entry->pw_name, '/') == nullptr) {
    return entry->pw_name;
  }
  return "host";
}

int Fail(const char* what) {
  std::cerr << "example_host: " << what << "\n";
  return 1;
}

void PrintProgress(velmo::qel::analytics::IngestProgress* progress) {
  std::cout << "  batch done:     total " << progress->total << ", delivered "
            << progress->succeeded << ", failed " << progress->failed
            << (progress->done != 0 ? " (last batch)" : "") << "\n";
}

// The rows of the event queue, or -1 when it cannot be read.
int QueuedRowCount(const std::string& path) {
  sqlite3* db = nullptr;
  int count = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM qel_analytics", -1, &statement, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      count = sqlite3_column_int(statement, 0);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return count;
}

// Records three events and delivers them; 0 when the server took them all
// and the queue is empty afterwards.
int SendAndDeliver(const std::string& home, const std::string& receivedPath) {
  using velmo::qel::analytics::AnalyticsClientConfig;
  using velmo::qel::analytics::AnalyticsEventMap;
  // The host's installer makes the maker's folder; the queue makes the rest.
  std::filesystem::create_directories(home + "/Library/Application Support/Velmo");
  const std::string queuePath = home + "/Library/Application Support/Velmo/TAVI/qelanalytics.db";

  AnalyticsClientConfig config;
  config.callerId = 7;  // "TAVILib"
  config.project = "example-host";
  config.frameworkVersion = "1.0";
  KVXAnalyticsClientService* service = KVXAnalyticsClientServiceCreate(&config);
  if (service == nullptr) return Fail("no analytics service");
  int status = 0;
  std::cout << "\nanalytics:\n";
  if (KVXAnalyticsClientServiceSetDeviceGuid(service, "example-device-0001") != 0) status = 1;
  const char* steps[] = {"launch", "open-document", "quit"};
  for (std::uint32_t i = 0; i < 3; ++i) {
    const AnalyticsEventMap event{{"event.subcategory", steps[i]}};
    // A distinct kind per event, so that the 2-second rule lets each pass.
    const std::int32_t sent = KVXAnalyticsClientServiceSendEvent(service, &event, i + 1);
    std::cout << "  send " << steps[i] << ":" << std::string(14 - std::strlen(steps[i]), ' ')
              << sent << "\n";
    if (sent != 0) status = 1;
  }
  std::cout << "  queued rows:    " << QueuedRowCount(queuePath) << "\n";
  const std::int32_t delivered = KVXAnalyticsClientServiceIngest(service, &PrintProgress, 4, true);
  std::cout << "  ingest:         " << delivered << "\n";
  if (delivered != 0) status = 1;
  const int left = QueuedRowCount(queuePath);
  std::cout << "  queued rows:    " << left << (left == 0 ? " (the queue is empty)" : "") << "\n";
  if (left != 0) status = 1;
  KVXServiceRelease(reinterpret_cast<KVXService*>(service));

  std::cout << "\nthe ingest server received:\n" << ReadFile(receivedPath);
  return status;
}

// A configuration value round trip through the PCD service: the master store
// (one PCF file per payload) and the cache store ("cache.db").
int ConfigRoundTrip(const std::string& root) {
  const std::string guid = "{5E1F0C3A-7B2D-4C9E-8A61-2F4D9B0C7E13}";
  const std::string pcfFolder = root + "/Library/Application Support/Velmo/PCF";
  std::filesystem::create_directories(pcfFolder);
  const std::string pcfPath = pcfFolder + "/" + guid + ".LC1.xml";
  if (!WriteFile(pcfPath, "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Configuration>\n"
                          "\t<Payload velmoCode=\"" + guid + "\">\n"
                          "\t\t<Data key=\"LicensingCode\">LC1</Data>\n"
                          "\t</Payload>\n</Configuration>")) {
    return Fail("cannot write the configuration file");
  }
  int status = 0;
  std::cout << "\nconfiguration store:\n";
  _KVXPCDService* pcd = _KVXPCDService::GetInstance(pcfPath.c_str());
  const std::int32_t set = pcd->SetValueForKeyInSubDomain("stable", "Channel", guid.c_str(), 0);
  std::string value;
  const std::int32_t got = pcd->ValueForKeyInSubDomain(value, "Channel", guid.c_str(), 128, 0, false);
  std::cout << "  master set Channel:  " << set << "\n  master get Channel:  " << got << " \""
            << value << "\"\n";
  const std::int32_t cacheSet = pcd->SetValueForKeyInSubDomain("42", "launches", "host.settings", 1);
  value.clear();
  const std::int32_t cacheGot =
      pcd->ValueForKeyInSubDomain(value, "launches", "host.settings", 128, 1, false);
  std::cout << "  cache set launches:  " << cacheSet << "\n  cache get launches:  " << cacheGot
            << " \"" << value << "\"\n";
  if (set != 0 || got != 0 || cacheSet != 0 || cacheGot != 0) status = 1;
  KVXServiceRelease(pcd);

  std::cout << "  files left:\n";
  std::vector<std::string> files;
  const std::string support = root + "/Library/Application Support/Velmo";
  std::error_code ignored;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(support, ignored)) {
    if (entry.is_regular_file()) files.push_back(entry.path().string().substr(support.size() + 1));
  }
  std::sort(files.begin(), files.end());
  for (const std::string& file : files) std::cout << "    " << file << "\n";
  std::cout << "  " << guid << ".LC1.xml now reads:\n" << ReadFile(pcfPath) << "\n";
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  bool keep = false;
  std::string ingestUrl;
  std::string receivedPath;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--keep") {
      keep = true;
    } else if (argument == "--ingest-url" && i + 1 < argc) {
      ingestUrl = argv[++i];
    } else if (argument == "--received" && i + 1 < argc) {
      receivedPath = argv[++i];
    } else {
      std::cerr << "usage: example_host [--ingest-url URL --received FILE] [--keep]\n";
      return 2;
    }
  }

  const char* tmp = std::getenv("TMPDIR");
  std::string rootTemplate =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tavi-example-XXXXXX";
  if (::mkdtemp(rootTemplate.data()) == nullptr) return Fail("cannot make the root folder");
  const std::string root = rootTemplate;
  ::setenv("KVX_PLATFORM_ROOT", root.c_str(), 1);

  // The console user owns the logs folder; in the root it lives in R/Users.
  const std::string user = UserName();
  const std::string consoleUser = user + ":" + std::to_string(::geteuid());
  ::setenv("KVX_PLATFORM_CONSOLE_USER", consoleUser.c_str(), 1);
  const std::string home = root + "/Users/" + user;
  std::filesystem::create_directories(home);

  // A key pair of our own; only its public half is handed to the library.
  EvpPkeyPtr key(EVP_RSA_gen(2048));
  if (!key) return Fail("cannot generate a key pair");
  const std::string publicKeyPath = root + "/keys/dispatch_public.pem";
  std::filesystem::create_directories(root + "/keys");
  {
    UniqueFile out(std::fopen(publicKeyPath.c_str(), "w"));
    if (!out || PEM_write_PUBKEY(out.get(), key.get()) != 1)
      return Fail("cannot write the public key");
  }
  ::setenv("KVXDispatchPublicKey", publicKeyPath.c_str(), 1);

  // No IsStage entry: the library takes any non-empty IsStage, "false"
  // included, for a staging table, and its events then say "environment":
  // "stage". A production table leaves the entry out.
  const std::string span =
      "<DispatchTable version=\"1.0\">\n"
      "  <Table scope=\"GM\">\n"
      "    <IngestAnalytics>" +
      (ingestUrl.empty() ? std::string("https://ingest.example.test/v1/analytics") : ingestUrl) +
      "</IngestAnalytics>\n"
      "  </Table>\n"
      "</DispatchTable>";
  const std::string signature = SignSpan(key.get(), span);
  if (signature.empty()) return Fail("cannot sign the table");
  const std::string table =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DispatchInfo version=\"1\">\n" + span +
      "\n<DTSignature>" + signature + "</DTSignature>\n</DispatchInfo>\n";
  // The default main bundle in the root is R/Applications/Host.app; the table
  // is looked for next to it.
  std::filesystem::create_directories(root + "/Applications/Host.app");
  const std::string tablePath = root + "/Applications/dispatchtable.xml";
  if (!WriteFile(tablePath, table)) return Fail("cannot write the table");

  std::cout << "root folder:      " << root << "\n"
            << "main bundle:      " << root << "/Applications/Host.app\n"
            << "dispatch table:   " << tablePath << "\n"
            << "public key:       " << publicKeyPath << "\n";

  int status = 0;
  DispatchClient* session = DispatchLibCreateSession(nullptr, DISPATCH_SCOPE_GM);
  if (session == nullptr) {
    std::cout << "no session: the table was not accepted\n";
    status = 1;
  } else {
    std::uint32_t length = 0xFFFFFFFFu;
    if (DispatchLibGetEndpointAddr(session, "IngestAnalytics", nullptr, &length) == 0 &&
        static_cast<std::int32_t>(length) > 0) {
      char* address = static_cast<char*>(std::calloc(length + 1, 1));
      if (address != nullptr &&
          DispatchLibGetEndpointAddr(session, "IngestAnalytics", &address, &length) == 0) {
        std::cout << "IngestAnalytics:  " << address << "\n";
      }
      std::free(address);
    } else {
      std::cout << "IngestAnalytics:  (absent)\n";
      status = 1;
    }
    DispatchLibReleaseSession(&session);
  }

  if (!ingestUrl.empty() && status == 0) status = SendAndDeliver(home, receivedPath);
  if (status == 0) status = ConfigRoundTrip(root);

  const std::string logPath = home + "/Library/Logs/tavilib.log";
  std::cout << "log file:         " << logPath << "\n\n" << ReadFile(logPath);

  if (keep) {
    std::cout << "\n(kept " << root << ")\n";
  } else {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  return status;
}
