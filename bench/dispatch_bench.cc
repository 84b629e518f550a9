// One dispatch session (create, "IngestAnalytics" by the two-call protocol,
// release) paired round by round with its floors, on the same signed table
// under a private root:
// - on an unchanged table (the library keeps the table it verified last):
//   beside reading and parsing the file with TinyXML plus the 11 locked lines
//   a session is required to write, the same with each line after the
//   existence test of "/tmp/tavilib.log" that the dispatch channel makes
//   before every statement, and beside the identity check alone (open,
//   fstat, close) plus the 11 lines;
// - on a table read anew (the kept table dropped before each session): beside
//   the raw work of a first session (read the file, SHA-256 of the signed
//   span, decrypt the signature with the public key, parse the document) plus
//   the 11 lines; the key is built once, as the library builds it once per
//   process.
// The program prints the median, min and max ratio of the rounds
// (bench/paired_rounds.h).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bare_line.h"
#include "bench_root.h"
#include "dispatch/dispatch_testing.h"
#include "foundation/xml_lookup.h"
#include "paired_rounds.h"
#include "signed_table.h"
#include "tavi/dispatch.h"

namespace {

struct Setup {
  std::string root;
  std::string tablePath;
  EVP_PKEY* key = nullptr;  // the public key, built once
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

// A private root with the table next to the default main bundle, signed by a
// key pair made here; the library is pointed at its public half.
bool Prepare() {
  Setup& setup = TheSetup();
  if (!tavi_bench::MakeBenchRoot(setup.root, tavi_bench::BenchUser::kConsoleUser)) return false;
  std::string span =
      "<DispatchTable version=\"1.0\">\n  <Table scope=\"GM\">\n"
      "    <IngestAnalytics>https://ingest.example.test/v1/analytics</IngestAnalytics>\n"
      "    <IsStage>false</IsStage>\n";
  for (int i = 0; i < 20; ++i) {
    span += "    <Service" + std::to_string(i) + ">https://service" + std::to_string(i) +
            ".example.test/api</Service" + std::to_string(i) + ">\n";
  }
  span +=
      "  </Table>\n  <Table scope=\"PR\">\n    "
      "<Licensing>https://licensing.example.test/</Licensing>\n"
      "  </Table>\n</DispatchTable>";
  tavi_bench::SignedTable table;
  if (!tavi_bench::WriteSignedDispatchTable(setup.root, span, table)) return false;
  setup.tablePath = table.tablePath;

  BIGNUM* n = BN_bin2bn(table.modulus.data(), 256, nullptr);
  BIGNUM* e = BN_bin2bn(table.exponent.data(), 3, nullptr);
  OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, e);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
  EVP_PKEY_CTX* make = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY_fromdata_init(make);
  EVP_PKEY_fromdata(make, &setup.key, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(make);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(builder);
  BN_free(e);
  BN_free(n);
  return setup.key != nullptr;
}

// One session as the host makes it.
void Session() {
  DispatchClient* session = DispatchLibCreateSession(nullptr, DISPATCH_SCOPE_GM);
  if (session == nullptr) std::abort();
  std::uint32_t length = 0xFFFFFFFFu;
  DispatchLibGetEndpointAddr(session, "IngestAnalytics", nullptr, &length);
  char address[256] = {};
  char* buffer = address;
  if (length < sizeof address) DispatchLibGetEndpointAddr(session, "IngestAnalytics", &buffer, &length);
  benchmark::DoNotOptimize(address);
  DispatchLibReleaseSession(&session);
}

// The library keeps a table only once its file's change time is behind the
// kernel's clock tick: sessions until a second one checks no signature.
bool WaitUntilTheTableIsKept() {
  for (int tries = 0; tries < 3000; ++tries) {
    Session();
    const std::uint64_t checks = tavi_test::dispatchTableSignatureChecks();
    Session();
    if (tavi_test::dispatchTableSignatureChecks() == checks) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A session on a table read anew.
void FreshSession() {
  tavi_test::forgetVerifiedDispatchTable();
  Session();
}

std::string ReadTable() {
  FILE* file = std::fopen(TheSetup().tablePath.c_str(), "rb");
  std::string text(8192, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), file));
  std::fclose(file);
  return text;
}

// What any implementation has to do for a table it has not seen: read,
// digest, verify with the key it holds, parse.
void RawFloor() {
  const Setup& setup = TheSetup();
  const std::string text = ReadTable();

  const char* begin = std::strstr(text.c_str(), "<DispatchTable");
  const char* end = std::strstr(text.c_str(), "</DispatchTable>") + 16;
  unsigned char digest[32];
  unsigned int digestSize = 0;
  EVP_Digest(begin, static_cast<std::size_t>(end - begin), digest, &digestSize, EVP_sha256(),
             nullptr);

  TiXmlDocument document;
  document.SetTabSize(0);  // as the library parses: without row and column bookkeeping
  document.Parse(text.c_str());
  const char* signatureText = document.RootElement()->FirstChildElement("DTSignature")->GetText();
  unsigned char signature[260];
  const int signatureSize =
      EVP_DecodeBlock(signature, reinterpret_cast<const unsigned char*>(signatureText),
                      static_cast<int>(std::strlen(signatureText))) -
      2;

  EVP_PKEY_CTX* decrypt = EVP_PKEY_CTX_new(setup.key, nullptr);
  EVP_PKEY_verify_recover_init(decrypt);
  EVP_PKEY_CTX_set_rsa_padding(decrypt, RSA_PKCS1_PADDING);
  unsigned char recovered[256];
  std::size_t recoveredSize = sizeof recovered;
  if (EVP_PKEY_verify_recover(decrypt, recovered, &recoveredSize, signature,
                              static_cast<std::size_t>(signatureSize)) != 1 ||
      recoveredSize != 32 || std::memcmp(recovered, digest, 32) != 0) {
    std::abort();  // the floor must verify the same signature
  }
  EVP_PKEY_CTX_free(decrypt);
  benchmark::DoNotOptimize(document.RootElement());
}

// What any implementation has to do for a table it verified before, at the
// least: read and parse it (no digest, no signature check).
void ReadParseFloor() {
  const std::string text = ReadTable();
  TiXmlDocument document;
  document.SetTabSize(0);
  document.Parse(text.c_str());
  const TiXmlElement* table = document.RootElement()->FirstChildElement("DispatchTable");
  if (table == nullptr) std::abort();
  benchmark::DoNotOptimize(table->FirstChildElement("Table")->FirstChildElement()->GetText());
}

// The least a check that the file is unchanged costs: open, fstat, close.
void IdentityFloor() {
  const int fd = ::open(TheSetup().tablePath.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (fd < 0 || ::fstat(fd, &status) != 0) std::abort();
  ::close(fd);
  benchmark::DoNotOptimize(status.st_ctim);
}

// The eleven lines a successful session writes on the dispatch channel, as
// bare locked writes of an equal line; with `tmpTest`, each after the
// existence test of "/tmp/tavilib.log" (under the root) that the dispatch
// channel makes before every statement it logs.
void RequiredLines(bool tmpTest) {
  static const std::string tmpLog = TheSetup().root + "/tmp/tavilib.log";
  static const tavi_bench::BareLockedWriter writer(TheSetup().root + "/bare.log");
  static const std::string line =
      "12/26/26 14:00:00:000 | [INFO] |  |  |  | DispatchClientLib |  |  | 4242 | "
      "EndPoint requested: [IngestAnalytics]\n";
  for (int i = 0; i < 11; ++i) {
    if (tmpTest) benchmark::DoNotOptimize(::access(tmpLog.c_str(), F_OK));
    writer.line(line);
  }
}

// Each operation alone, as Google Benchmark cases.
void BM_DispatchSession(benchmark::State& state) {
  for (auto _ : state) Session();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DispatchSession);

void BM_FreshSession(benchmark::State& state) {
  for (auto _ : state) FreshSession();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FreshSession);

void BM_RawFloor(benchmark::State& state) {
  ConfigureXmlParsing();
  for (auto _ : state) RawFloor();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawFloor);

void BM_ReadParseFloor(benchmark::State& state) {
  ConfigureXmlParsing();
  for (auto _ : state) ReadParseFloor();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadParseFloor);

void FairFloor() {
  RawFloor();
  RequiredLines(false);
}

void UnchangedTableFloor() {
  ReadParseFloor();
  RequiredLines(false);
}

void UnchangedTableCheckedLinesFloor() {
  ReadParseFloor();
  RequiredLines(true);
}

void IdentityCheckFloor() {
  IdentityFloor();
  RequiredLines(false);
}

}  // namespace

int main(int argc, char** argv) {
  if (!Prepare()) {
    std::cerr << "dispatch_bench: setup failed\n";
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  ConfigureXmlParsing();
  if (!WaitUntilTheTableIsKept()) {
    std::cerr << "dispatch_bench: the table is never kept\n";
    return 1;
  }
  constexpr int kRounds = 41;
  constexpr int kSessions = 20;  // per side and round
  std::printf("\n%d rounds, subject and floor alternately\n", kRounds);
  tavi_bench::PrintPairedRatio(
      "dispatch session, unchanged table", "read + parse + 11 locked lines",
      tavi_bench::RunPairedRounds(Session, UnchangedTableFloor, kRounds, kSessions));
  tavi_bench::PrintPairedRatio(
      "dispatch session, unchanged table",
      "read + parse + 11 locked lines, each after the /tmp test",
      tavi_bench::RunPairedRounds(Session, UnchangedTableCheckedLinesFloor, kRounds, kSessions));
  tavi_bench::PrintPairedRatio(
      "dispatch session, unchanged table", "open + fstat + 11 locked lines",
      tavi_bench::RunPairedRounds(Session, IdentityCheckFloor, kRounds, kSessions));
  tavi_bench::PrintPairedRatio(
      "dispatch session, table read anew",
      "read + verify (key built once) + parse + 11 locked lines",
      tavi_bench::RunPairedRounds(FreshSession, FairFloor, kRounds, kSessions));
  tavi_bench::PrintPairedRatio(
      "dispatch session, table read anew", "read + verify (key built once) + parse",
      tavi_bench::RunPairedRounds(FreshSession, RawFloor, kRounds, kSessions));
  EVP_PKEY_free(TheSetup().key);
  tavi_bench::RemoveBenchRoot(TheSetup().root);
  return 0;
}
