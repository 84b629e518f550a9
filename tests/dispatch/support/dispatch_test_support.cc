#include "dispatch/support/dispatch_test_support.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "dispatch/dispatch_table_file.h"
#include "dispatch/verified_table_cache.h"
#include "foundation/openssl_handles.h"
#include "logging/log_target_registry.h"
#include "platform/files.h"

namespace tavi_test {
namespace {

void Require(bool condition, const char* what) {
  if (!condition) throw std::runtime_error(what);
}

std::string KeyPart(EVP_PKEY* key, const char* name) {
  BIGNUM* number = nullptr;
  Require(EVP_PKEY_get_bn_param(key, name, &number) == 1, "key part");
  const BignumPtr owned(number);
  std::string bytes(static_cast<std::size_t>(BN_num_bytes(number)), '\0');
  BN_bn2bin(number, reinterpret_cast<unsigned char*>(bytes.data()));
  return bytes;
}

}  // namespace

TestKeyPair::TestKeyPair(EVP_PKEY* key) : key_(key, EVP_PKEY_free) {}

const TestKeyPair& TestKeyPair::shared() {
  static const TestKeyPair pair = generate();
  return pair;
}

TestKeyPair TestKeyPair::generate(int bits) {
  EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned int>(bits));
  Require(key != nullptr, "RSA key generation");
  return TestKeyPair(key);
}

std::string TestKeyPair::publicPem() const {
  BioPtr out(BIO_new(BIO_s_mem()));
  Require(PEM_write_bio_PUBKEY(out.get(), key_.get()) == 1, "PEM write");
  char* data = nullptr;
  long size = BIO_get_mem_data(out.get(), &data);
  // data points into the BIO's own memory, without a terminator, so it is copied by length before
  // the BIO is freed.
  return std::string(data, static_cast<std::size_t>(size));
}

// With PKCS #1 padding and no digest set on the context, OpenSSL pads the bytes as they are. A
// 2048-bit key leaves room for 245 of them (256 - 11); longer input throws.
std::string TestKeyPair::signRaw(const std::string& bytes) const {
  EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(key_.get(), nullptr));
  Require(context && EVP_PKEY_sign_init(context.get()) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) == 1,
          "sign init");
  std::size_t size = 0;
  const auto* input = reinterpret_cast<const unsigned char*>(bytes.data());
  Require(EVP_PKEY_sign(context.get(), nullptr, &size, input, bytes.size()) == 1, "sign size");
  std::string signature(size, '\0');
  Require(EVP_PKEY_sign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                        input, bytes.size()) == 1,
          "sign");
  signature.resize(size);
  return signature;
}

// With a 2048-bit key, 32 digest bytes become 256 signature bytes, and these 344 characters.
std::string TestKeyPair::signSpan(const std::string& span) const {
  return Base64Encode(signRaw(Sha256(span)));
}

std::string TestKeyPair::modulus() const { return KeyPart(key_.get(), OSSL_PKEY_PARAM_RSA_N); }
std::string TestKeyPair::exponent() const { return KeyPart(key_.get(), OSSL_PKEY_PARAM_RSA_E); }

std::string InstallTestKey(const tavi_test::TempRoot& root) {
  std::string path = root.writeFile("keys/test_public.pem", TestKeyPair::shared().publicPem());
  ::setenv("KVXDispatchPublicKey", path.c_str(), 1);
  return path;
}

std::string Sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  Require(EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) == 1,
          "digest");
  return std::string(reinterpret_cast<char*>(digest), size);
}

std::string Base64Encode(const std::string& bytes) {
  // Four characters for each started group of three bytes, plus the terminator EVP_EncodeBlock
  // writes: 32 bytes need 4 * 11 + 1 = 45, and the resize drops the terminator again.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                             reinterpret_cast<const unsigned char*>(bytes.data()),
                             static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(size));
  return text;
}

// The signature covers these exact bytes, so spaces and line ends count. After XML decoding,
// &amp;amp=1 is the text &amp=1 found in kIngestAddress.
std::string StandardSpan() {
  return "<DispatchTable version=\"1.0\">\n"
         "  <Table scope=\"GM\">\n"
         "    "
         "<IngestAnalytics>https://ingest.example.test/v1/events?key=a%20b&amp;amp=1</"
         "IngestAnalytics>\n"
         "    <IsStage>false</IsStage>\n"
         "  </Table>\n"
         "  <Table scope=\"PR\">\n"
         "    <Licensing>https://licensing.example.test/pr</Licensing>\n"
         "  </Table>\n"
         "</DispatchTable>";
}

// The line ends around the span lie outside it and are not signed. The signature text goes in
// unchanged, so a test can pass a wrong one.
std::string TableFile(const std::string& span, const std::string& signatureText) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<DispatchInfo version=\"1\">\n" +
         span + "\n<DTSignature>" + signatureText + "</DTSignature>\n</DispatchInfo>\n";
}

std::string SignedTableFile(const std::string& span) {
  return TableFile(span, TestKeyPair::shared().signSpan(span));
}

std::string PrepareMainBundle(const tavi_test::TempRoot& root) {
  return root.makeDir("Applications/Host.app");
}

std::string TableNextToHost(const tavi_test::TempRoot& root) {
  return root.at("Applications/dispatchtable.xml");
}

// The registry is handed the address of target_, so the destructor must take it out again before
// target_ is destroyed.
DispatchLogCapture::DispatchLogCapture() : target_("TAVILIB_DISPATCH_CLIENT") {
  tavi::LogTargetRegistry::getInstance()->addTarget(&target_);
}

DispatchLogCapture::~DispatchLogCapture() {
  tavi::LogTargetRegistry::getInstance()->removeTarget(&target_);
}

std::vector<LogLine> DispatchLogCapture::lines() const {
  std::vector<LogLine> result;
  for (const auto& line : target_.lines())
    result.push_back(LogLine{LevelName(line.level), line.component, line.message});
  return result;
}

void WaitUntilSettled(const std::string& path) {
  DispatchTableFile file;
  Require(file.open(path.c_str()), "open the table");
  // A few milliseconds on a file system with fractional times; two seconds
  // at most where only whole seconds are kept.
  for (int waited = 0; !IsSettledIdentity(file.identity(), FileClockNow()); ++waited) {
    Require(waited < 5000, "the table's change time stays ahead of the clock");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// This source file lies in dispatch/support: the first parent_path gives that folder, the second
// gives dispatch, which holds fixtures.
std::string FixturePath(const std::string& name) {
  return (std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures" / name).string();
}

}  // namespace tavi_test
