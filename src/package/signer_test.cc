#include "package/signer.h"

#include <string.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <string>

#include <gtest/gtest.h>

#include "package/legacy_curve.h"
#include "package/legacy_signature.h"
#include "platform/eddsa.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;
using testing_support::writeFile;

// The repository's keys/ directory, found from this file's path.
std::string repositoryKeys() {
  std::string file = __FILE__;
  std::string tail = "src/package/signer_test.cc";
  if (file.size() < tail.size() || file.compare(file.size() - tail.size(), tail.size(), tail) != 0) {
    return "";
  }
  return file.substr(0, file.size() - tail.size()) + "keys/";
}

TrustedKey randomKey() {
  TrustedKey key;
  RAND_bytes(key.data(), int(key.size()));
  return key;
}

std::string pemOf(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  std::string text(data, size_t(length));
  BIO_free(bio);
  return text;
}

std::string x25519Pem() {
  TrustedKey raw = randomKey();
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, raw.data(), raw.size());
  std::string text = pemOf(key);
  EVP_PKEY_free(key);
  return text;
}

bool ed25519Verifies(const TrustedKey& key, const uint8_t* digest, const std::string& content) {
  const uint8_t* signature = reinterpret_cast<const uint8_t*>(content.data()) + 68;
  return eddsa::verify({key.data(), key.data() + 32}, {digest, digest + 32},
                       {signature, signature + 64});
}

bool legacyVerifies(const TrustedKey& key, const uint8_t* digest, const std::string& content) {
  LegacySignature signature;
  memcpy(signature.check.data(), content.data() + 20, 16);
  memcpy(signature.scalar.data(), content.data() + 36, 32);
  return legacyVerify(key, digest, signature);
}

TEST(SignerTest, DevelopmentKeysAreTheBuiltInKeys) {
  std::string keys = repositoryKeys();
  if (keys.empty()) GTEST_SKIP() << "source path unknown";
  PackageSigner signer;
  std::string error;
  ASSERT_TRUE(signer.loadEd25519Key(keys + "dev-ed25519.pem", &error)) << error;
  ASSERT_TRUE(signer.loadLegacyKey(keys + "dev-legacy.key", &error)) << error;
  TrustedKey ed25519, legacy;
  ASSERT_TRUE(signer.ed25519PublicKey(&ed25519));
  ASSERT_TRUE(signer.legacyPublicKey(&legacy));
  EXPECT_EQ("88bf691cc8828e4ff11710e16ad00773d0ab133bcf14abff1c9f6cad454c493a", keyHex(ed25519));
  EXPECT_EQ("deafb7ff8d3eead19a039d1ca0be89c9337484ac8c6683c9cdaf44923c6e9554", keyHex(legacy));
  if (trustsDevelopmentKeys()) {
    EXPECT_EQ(builtInKeys().ed25519, ed25519);
    EXPECT_EQ(builtInKeys().legacy, legacy);
  }
  // Whatever key a build trusts, the legacy one must name a curve point.
  EXPECT_TRUE(legacyKeyOnCurve(builtInKeys().legacy));
}

TEST(SignerTest, KeyFilesThatHoldNoKeyAreRefusedWithTheirName) {
  TempDir dir;
  PackageSigner signer;
  std::string error;
  EXPECT_FALSE(signer.loadEd25519Key(dir.file("missing.pem"), &error));
  EXPECT_EQ("cannot open " + dir.file("missing.pem") + ": No such file or directory", error);

  ASSERT_TRUE(writeFile(dir.file("x25519.pem"), x25519Pem()));
  EXPECT_FALSE(signer.loadEd25519Key(dir.file("x25519.pem"), &error));
  EXPECT_EQ(dir.file("x25519.pem") + ": not an Ed25519 key", error);
  ASSERT_TRUE(writeFile(dir.file("junk.pem"), "-----BEGIN PRIVATE KEY-----\nAAAA\n"));
  EXPECT_FALSE(signer.loadEd25519Key(dir.file("junk.pem"), &error));
  EXPECT_EQ(dir.file("junk.pem") + ": not a PEM private key", error);
  EXPECT_FALSE(signer.hasEd25519Key());

  const std::string digits(64, 'a');
  const std::string bad[] = {"", "abc\n", "0x" + digits, "g" + digits.substr(1), digits + " \n"};
  for (const std::string& text : bad) {
    ASSERT_TRUE(writeFile(dir.file("bad.key"), text));
    EXPECT_FALSE(signer.loadLegacyKey(dir.file("bad.key"), &error)) << text;
    EXPECT_EQ(dir.file("bad.key") + ": expected 64 hexadecimal digits on one line", error);
  }
  ASSERT_TRUE(writeFile(dir.file("two.key"), digits + "\n" + digits + "\n"));
  EXPECT_FALSE(signer.loadLegacyKey(dir.file("two.key"), &error));
  ASSERT_TRUE(writeFile(dir.file("zero.key"), std::string(64, '0') + "\n"));
  EXPECT_FALSE(signer.loadLegacyKey(dir.file("zero.key"), &error));
  EXPECT_EQ(dir.file("zero.key") + ": not a legacy key (a multiple of the group order)", error);
  EXPECT_FALSE(signer.hasLegacyKey());

  // Upper case and a CRLF line end are fine; so is no line end.
  ASSERT_TRUE(writeFile(dir.file("crlf.key"), std::string(64, 'A') + "\r\n"));
  EXPECT_TRUE(signer.loadLegacyKey(dir.file("crlf.key"), &error)) << error;
  ASSERT_TRUE(writeFile(dir.file("bare.key"), digits));
  EXPECT_TRUE(signer.loadLegacyKey(dir.file("bare.key"), &error)) << error;
}

TEST(SignerTest, ContentFollowsTheKeysHeld) {
  uint8_t digest[32];
  RAND_bytes(digest, sizeof digest);
  std::string content, error;
  PackageSigner signer;
  EXPECT_FALSE(signer.sign(digest, true, &content, &error));
  EXPECT_EQ("no signing key", error);

  ASSERT_TRUE(signer.setEd25519Key(randomKey(), &error));
  TrustedKey ed25519, legacy;
  ASSERT_TRUE(signer.ed25519PublicKey(&ed25519));
  EXPECT_FALSE(signer.legacyPublicKey(&legacy));
  EXPECT_FALSE(signer.sign(digest, false, &content, &error));  // nobody would check it
  ASSERT_TRUE(signer.sign(digest, true, &content, &error)) << error;
  ASSERT_EQ(132u, content.size());
  EXPECT_EQ(std::string(68, '\0'), content.substr(0, 68));
  EXPECT_TRUE(ed25519Verifies(ed25519, digest, content));

  PackageSigner legacyOnly;
  ASSERT_TRUE(legacyOnly.setLegacyKey(randomKey(), &error));
  ASSERT_TRUE(legacyOnly.legacyPublicKey(&legacy));
  EXPECT_FALSE(legacyVerifies(legacy, digest, content));  // zero fields never verify
  ASSERT_TRUE(legacyOnly.sign(digest, false, &content, &error)) << error;
  ASSERT_EQ(68u, content.size());
  EXPECT_EQ(std::string(20, '\0'), content.substr(0, 20));
  EXPECT_TRUE(legacyVerifies(legacy, digest, content));

  ASSERT_TRUE(signer.setLegacyKey(randomKey(), &error));
  ASSERT_TRUE(signer.legacyPublicKey(&legacy));
  for (bool sha256 : {false, true}) {
    ASSERT_TRUE(signer.sign(digest, sha256, &content, &error)) << error;
    ASSERT_EQ(132u, content.size());
    EXPECT_TRUE(legacyVerifies(legacy, digest, content));
    EXPECT_TRUE(ed25519Verifies(ed25519, digest, content));
  }
}

TEST(SignerTest, KeyHexRoundTrips) {
  TrustedKey key = randomKey(), parsed{};
  ASSERT_TRUE(parseKeyHex(keyHex(key), &parsed));
  EXPECT_EQ(key, parsed);
  EXPECT_FALSE(parseKeyHex(keyHex(key).substr(1), &parsed));
  EXPECT_FALSE(parseKeyHex(keyHex(key) + "0", &parsed));
  EXPECT_FALSE(parseKeyHex(std::string(63, '0') + "z", &parsed));
}

}  // namespace
