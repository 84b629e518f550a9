// The signature primitives: digest, key assembly, decryption, comparison.
#include "dispatch/signature.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>

#include <cstdio>
#include <functional>
#include <string>

#include "dispatch/dt_public_key.h"
#include "dispatch/support/dispatch_test_support.h"
#include "foundation/openssl_handles.h"
#include "platform/preferences.h"
#include "support/child_process.h"
#include "support/temp_root.h"

namespace {

using tavi_test::TestKeyPair;

// Copies by iterators, not as a C string, so a zero byte inside a digest or signature does not cut
// the result short.
std::string Text(const ByteString& bytes) { return std::string(bytes.begin(), bytes.end()); }
ByteString Bytes(const std::string& text) { return ByteString(text.begin(), text.end()); }

// Reads the modulus with OpenSSL alone, so the expected value does not pass through the library's
// own key code. A file that cannot be opened fails the test and gives an empty string.
std::string ModulusOf(const std::string& pemPath) {
  FILE* file = std::fopen(pemPath.c_str(), "r");
  EXPECT_NE(file, nullptr) << pemPath;
  if (file == nullptr) return "";
  EvpPkeyPtr key(PEM_read_PUBKEY(file, nullptr, nullptr, nullptr));
  std::fclose(file);
  BIGNUM* modulus = nullptr;
  // The null pointer makes OpenSSL allocate the number; the handle below owns it and frees it on
  // return.
  EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &modulus);
  const BignumPtr owned(modulus);
  std::string bytes(256, '\0');
  BN_bn2binpad(modulus, reinterpret_cast<unsigned char*>(bytes.data()), 256);
  return bytes;
}

// The key setting is read once per process and the key built from it is
// kept: each case that reads the key runs in a child process of its own, so
// that the cases also hold when the program runs them all in one process.
void InOwnProcess(const std::function<void()>& body) {
  tavi_test::ChildProcess child([&](tavi_test::ChildProcess&) {
    body();
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  ASSERT_TRUE(child.started());
  EXPECT_TRUE(child.succeeded()) << "the case failed in its own process (see its output)";
}

// Follows the two-step call of the key getters: null asks for the size, then a buffer of that size
// is filled. The second count must equal the first, so a key that cannot be used, which answers
// 256 and then 0, already fails here.
std::string BuiltInOrConfigured(std::size_t (*part)(unsigned char*)) {
  std::string bytes(part(nullptr), '\0');
  EXPECT_EQ(part(reinterpret_cast<unsigned char*>(bytes.data())), bytes.size());
  return bytes;
}

TEST(GenerateMessageDigest, GivesTheRawSha256Bytes) {
  ByteString digest;
  const std::string data = "abc";
  ASSERT_EQ(GenerateMessageDigest(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                  digest),
            DispatchTableResult::kLoaded);
  EXPECT_EQ(Text(digest), tavi_test::Sha256("abc"));
  EXPECT_EQ(digest.size(), 32u);
  EXPECT_EQ(digest[0], 0xba);  // SHA-256("abc") = ba7816bf...
  EXPECT_EQ(digest[31], 0xad);
}

TEST(DTPublicKey, SizesAreThoseOfA2048BitKeyWithA3ByteExponent) {
  tavi_test::TempRoot root;
  EXPECT_EQ(GetDTPublicKeyModulus(nullptr), 256u);
  EXPECT_EQ(GetDTPublicKeyExponent(nullptr), 3u);
}

// The built-in key is assembled from its masked form: it must come out as the
// key of the PEM the build was given, not as some other bytes.
TEST(DTPublicKey, BuiltInKeyIsThePemTheBuildWasGiven) {
  InOwnProcess([] {
    tavi_test::TempRoot root;
    EXPECT_EQ(BuiltInOrConfigured(GetDTPublicKeyModulus), ModulusOf(TAVI_DISPATCH_BUILTIN_KEY_PEM));
    EXPECT_EQ(BuiltInOrConfigured(GetDTPublicKeyExponent), std::string("\x01\x00\x01", 3));
  });
}

TEST(DTPublicKey, SettingNamesAPemThatReplacesTheBuiltInKey) {
  InOwnProcess([] {
    tavi_test::TempRoot root;
    tavi_test::InstallTestKey(root);
    EXPECT_EQ(BuiltInOrConfigured(GetDTPublicKeyModulus), TestKeyPair::shared().modulus());
    EXPECT_EQ(BuiltInOrConfigured(GetDTPublicKeyExponent), TestKeyPair::shared().exponent());
  });
}

TEST(DTPublicKey, ApplicationPreferenceComesBeforeTheEnvironment) {
  InOwnProcess([] {
    tavi_test::TempRoot root;
    const std::string good = tavi_test::InstallTestKey(root);
    ::setenv("KVXDispatchPublicKey", root.at("keys/missing.pem").c_str(), 1);
    root.writeFile(root.runnerHome().substr(root.path().size() + 1) + "/Library/Preferences/" +
                       platform::applicationId() + ".json",
                   "{\"KVXDispatchPublicKey\": \"" + good + "\"}");
    EXPECT_EQ(BuiltInOrConfigured(GetDTPublicKeyModulus), TestKeyPair::shared().modulus());
  });
}

// A setting naming a key that cannot be used must not fall back silently to
// another key: the key cannot be built and decryption fails with 7.
TEST(DTPublicKey, UnusableConfiguredKeyFailsTheCheck) {
  InOwnProcess([] {
    tavi_test::TempRoot root;
    const std::string smallKey =
        root.writeFile("keys/small.pem", TestKeyPair::generate(1024).publicPem());
    ::setenv("KVXDispatchPublicKey", smallKey.c_str(), 1);
    unsigned char modulus[256];
    EXPECT_EQ(GetDTPublicKeyModulus(nullptr), 256u);
    EXPECT_EQ(GetDTPublicKeyModulus(modulus), 0u);
    const std::string signature = TestKeyPair::shared().signRaw(std::string(32, 'x'));
    ByteString decrypted;
    EXPECT_EQ(DecryptDTSignature(reinterpret_cast<const unsigned char*>(signature.data()),
                                 signature.size(), decrypted),
              DispatchTableResult::kKeyOrDecryptFailed);
  });
}

// The cases below read the shared test key, in this process: no case above
// read a key here.
class VerifyTest : public ::testing::Test {
 protected:
  void SetUp() override { tavi_test::InstallTestKey(root); }
  tavi_test::TempRoot root;
};

TEST_F(VerifyTest, DecryptRecoversTheSignedDigest) {
  const std::string digest = tavi_test::Sha256("span");
  const std::string signature = TestKeyPair::shared().signRaw(digest);
  ASSERT_EQ(signature.size(), 256u);
  ByteString decrypted;
  ASSERT_EQ(DecryptDTSignature(reinterpret_cast<const unsigned char*>(signature.data()),
                               signature.size(), decrypted),
            DispatchTableResult::kLoaded);
  EXPECT_EQ(Text(decrypted), digest);
}

// A mismatch is reported only once the signature has decrypted to something of digest length; the
// one failing row that gets that far is the other digest. The 20 signed bytes carry proper padding
// but still count as a failed decryption. The foreign key and the flipped bit keep the signature
// at 256 bytes, so it is not the length that refuses them.
TEST_F(VerifyTest, ResultCodes) {
  const std::string digest = tavi_test::Sha256("span");
  const std::string good = TestKeyPair::shared().signRaw(digest);
  struct Row {
    const char* name;
    std::string signature;
    std::string digest;
    DispatchTableResult expected;
  } rows[] = {
      {"matching", good, digest, DispatchTableResult::kLoaded},
      {"other digest", good, tavi_test::Sha256("other"), DispatchTableResult::kSignatureMismatch},
      {"signature one byte short", good.substr(0, 255), digest,
       DispatchTableResult::kKeyOrDecryptFailed},
      {"signature one byte long", good + "x", digest, DispatchTableResult::kKeyOrDecryptFailed},
      {"signed with another key", TestKeyPair::generate().signRaw(digest), digest,
       DispatchTableResult::kKeyOrDecryptFailed},
      {"signed bytes of another length", TestKeyPair::shared().signRaw(digest.substr(0, 20)),
       digest, DispatchTableResult::kKeyOrDecryptFailed},
      {"flipped signature bit", std::string(1, static_cast<char>(good[0] ^ 1)) + good.substr(1),
       digest, DispatchTableResult::kKeyOrDecryptFailed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(VerifyDTSignature(Bytes(row.signature), Bytes(row.digest)), row.expected);
  }
}

}  // namespace
