// One dispatch session (create, "IngestAnalytics" by the two-call protocol,
// release) paired round by round with its floors: the raw floor of what a
// session must do in any case (read the file, SHA-256 of the signed span,
// build the public key and decrypt the signature, parse the document with
// TinyXML), and the fair floor, the raw one plus the 11 locked lines a
// session is required to write. Both run on the same signed table under a
// private root; the program prints the median, min and max ratio of the
// rounds (bench/paired_rounds.h).
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <stdlib.h>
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
#include <vector>

#include "bare_line.h"
#include "foundation/xml_lookup.h"
#include "bench_root.h"
#include "paired_rounds.h"
#include "signed_table.h"
#include "tavi/dispatch.h"

namespace {

struct Setup {
  std::string root;
  std::string tablePath;
  std::vector<unsigned char> modulus;
  std::vector<unsigned char> exponent;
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
  setup.modulus = table.modulus;
  setup.exponent = table.exponent;
  return true;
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

// What any implementation has to do per session.
void RawFloor() {
  const Setup& setup = TheSetup();
  FILE* file = std::fopen(setup.tablePath.c_str(), "rb");
  std::string text(8192, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), file));
  std::fclose(file);

  const char* begin = std::strstr(text.c_str(), "<DispatchTable");
  const char* end = std::strstr(text.c_str(), "</DispatchTable>") + 16;
  unsigned char digest[32];
  unsigned int digestSize = 0;
  EVP_Digest(begin, static_cast<std::size_t>(end - begin), digest, &digestSize, EVP_sha256(),
             nullptr);

  BIGNUM* n = BN_bin2bn(setup.modulus.data(), 256, nullptr);
  BIGNUM* e = BN_bin2bn(setup.exponent.data(), 3, nullptr);
  OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, e);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
  EVP_PKEY_CTX* make = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_fromdata_init(make);
  EVP_PKEY_fromdata(make, &key, EVP_PKEY_PUBLIC_KEY, params);

  TiXmlDocument document;
  document.SetTabSize(0);  // as the library parses: without row and column bookkeeping
  document.Parse(text.c_str());
  const char* signatureText = document.RootElement()->FirstChildElement("DTSignature")->GetText();
  unsigned char signature[260];
  const int signatureSize =
      EVP_DecodeBlock(signature, reinterpret_cast<const unsigned char*>(signatureText),
                      static_cast<int>(std::strlen(signatureText))) -
      2;

  EVP_PKEY_CTX* decrypt = EVP_PKEY_CTX_new(key, nullptr);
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
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(make);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(builder);
  BN_free(e);
  BN_free(n);
  benchmark::DoNotOptimize(document.RootElement());
}

// The eleven lines a successful session writes on the dispatch channel, as
// bare locked writes of an equal line.
void RequiredLines() {
  static const tavi_bench::BareLockedWriter writer(TheSetup().root + "/bare.log");
  static const std::string line =
      "12/26/26 14:00:00:000 | [INFO] |  |  |  | DispatchClientLib |  |  | 4242 | "
      "EndPoint requested: [IngestAnalytics]\n";
  for (int i = 0; i < 11; ++i) writer.line(line);
}

// Each operation alone, as Google Benchmark cases.
void BM_DispatchSession(benchmark::State& state) {
  for (auto _ : state) Session();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DispatchSession);

void BM_RawFloor(benchmark::State& state) {
  ConfigureXmlParsing();
  for (auto _ : state) RawFloor();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawFloor);

void FairFloor() {
  RawFloor();
  RequiredLines();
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
  constexpr int kRounds = 41;
  constexpr int kSessions = 20;  // per side and round
  std::printf("\n%d rounds, subject and floor alternately\n", kRounds);
  tavi_bench::PrintPairedRatio("dispatch session / fair floor (raw + 11 locked lines)",
                               tavi_bench::RunPairedRounds(Session, FairFloor, kRounds, kSessions));
  tavi_bench::PrintPairedRatio("dispatch session / raw floor",
                               tavi_bench::RunPairedRounds(Session, RawFloor, kRounds, kSessions));
  tavi_bench::RemoveBenchRoot(TheSetup().root);
  return 0;
}
