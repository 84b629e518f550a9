// Helpers of the dispatch tests: a key pair made at test time, signed
// dispatch tables, and the lines of "tavilib.log".
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

#include "support/capture_target.h"
#include "support/log_lines.h"
#include "support/temp_root.h"

namespace tavi_test {

// An RSA-2048 key pair generated at run time.
class TestKeyPair {
 public:
  // One pair per test process, so that the library's once-per-process read
  // of the key setting always matches it.
  static const TestKeyPair& shared();
  // A fresh pair, for signatures the library must refuse.
  static TestKeyPair generate(int bits = 2048);

  std::string publicPem() const;
  // The RSA private-key operation with PKCS #1 v1.5 block type 1 over the
  // raw bytes (no DigestInfo): what the table's publisher signs with.
  std::string signRaw(const std::string& bytes) const;
  // base64 of signRaw(SHA-256(span)): the DTSignature text of a span.
  std::string signSpan(const std::string& span) const;
  // The big-endian modulus and exponent.
  std::string modulus() const;
  std::string exponent() const;

 private:
  explicit TestKeyPair(EVP_PKEY* key);
  std::shared_ptr<EVP_PKEY> key_;
};

// Writes the shared pair's public PEM under the root and points
// KVXDispatchPublicKey at it; returns the PEM's path.
std::string InstallTestKey(const tavi_test::TempRoot& root);

std::string Sha256(const std::string& bytes);
std::string Base64Encode(const std::string& bytes);

// A DispatchTable element (the signed span) with GM entries
// "IngestAnalytics" and "IsStage" and one PR entry, lines ending in LF.
std::string StandardSpan();
inline constexpr char kIngestAddress[] = "https://ingest.example.test/v1/events?key=a%20b&amp=1";

// A whole file: declaration, <DispatchInfo version="1">, the span, the
// signature element, the closing root tag.
std::string TableFile(const std::string& span, const std::string& signatureText);
// TableFile with the shared pair's signature of the span.
std::string SignedTableFile(const std::string& span = StandardSpan());

// The default main bundle R/Applications/Host.app (made), and the path of
// the table next to it.
std::string PrepareMainBundle(const tavi_test::TempRoot& root);
std::string TableNextToHost(const tavi_test::TempRoot& root);

// Records the lines of the dispatch channel through the channel registry
// while it lives (independent of where the channel's file is).
class DispatchLogCapture {
 public:
  DispatchLogCapture();
  ~DispatchLogCapture();
  DispatchLogCapture(const DispatchLogCapture&) = delete;
  DispatchLogCapture& operator=(const DispatchLogCapture&) = delete;

  std::vector<LogLine> lines() const;
  void clear() { target_.clear(); }

 private:
  tavi_test::CaptureTarget target_;
};

// Waits until the file at `path` is settled for the loader: only a table
// read after its change time has fallen behind the clock is kept for later
// sessions (dispatch/verified_table_cache.h).
void WaitUntilSettled(const std::string& path);

// The folder of the byte-exact fixtures.
std::string FixturePath(const std::string& name);

}  // namespace tavi_test
