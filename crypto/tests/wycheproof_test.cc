// The public Wycheproof vectors, run through the library's own entry points. The repository keeps
// a copy (crypto/tests/vectors, the default VANTREL_VECTORS_DIR); pointed elsewhere and not
// found there, these tests skip, except under CI, where that is a failure.
#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <simdjson.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "hkdf.h"
#include "test_util.h"
#include "vantrel_crypto/aead.h"
#include "vantrel_crypto/envelope.h"
#include "vantrel_testkit/seal.h"

namespace vantrel::crypto {
namespace {

using test::Bytes;
using test::from_hex;

std::filesystem::path vector_file(const char* name) {
  return std::filesystem::path(VANTREL_VECTORS_DIR) / "wycheproof" / name;
}

// Skips (or, under CI, fails) the calling test when the vector file is missing.
#define LOAD_VECTORS_OR_SKIP(doc, parser, name)                                                                 \
  const auto vector_path_ = vector_file(name);                                                                  \
  if (!std::filesystem::exists(vector_path_)) {                                                                 \
    if (std::getenv("CI") != nullptr) FAIL() << "CI is set but the test vectors are missing: " << vector_path_; \
    GTEST_SKIP() << "Wycheproof vectors not found at " << vector_path_                                          \
                 << " (configure with -DVANTREL_VECTORS_DIR=...); skipping";                                    \
  }                                                                                                             \
  simdjson::dom::element doc;                                                                                   \
  ASSERT_EQ(parser.load(vector_path_.string()).get(doc), simdjson::SUCCESS) << vector_path_

std::string str(simdjson::dom::element e, const char* key) {
  std::string_view v;
  if (e[key].get(v) != simdjson::SUCCESS) ADD_FAILURE() << "missing string member " << key;
  return std::string(v);
}

std::int64_t num(simdjson::dom::element e, const char* key) {
  std::int64_t v = -1;
  if (e[key].get(v) != simdjson::SUCCESS) ADD_FAILURE() << "missing integer member " << key;
  return v;
}

struct Tally {
  const char* file;
  int run = 0, valid_ok = 0, invalid_refused = 0, failed = 0, not_applicable = 0;
  ~Tally() {
    std::cout << "[ vectors  ] " << file << ": " << run << " run, " << (valid_ok + invalid_refused) << " passed ("
              << valid_ok << " accepted as expected, " << invalid_refused << " refused as expected), " << failed
              << " failed, " << not_applicable << " outside the format and not run\n";
    ::testing::Test::RecordProperty(std::string(file) + ".run", run);
    ::testing::Test::RecordProperty(std::string(file) + ".refused", invalid_refused);
  }
};

TEST(Wycheproof, AesGcmThroughAeadOpen) {
  simdjson::dom::parser parser;
  LOAD_VECTORS_OR_SKIP(doc, parser, "aes_gcm_test.json");
  Tally t{"aes_gcm_test.json"};
  for (simdjson::dom::element group : doc["testGroups"].get_array()) {
    const bool fits = num(group, "keySize") == 256 && num(group, "ivSize") == 96 && num(group, "tagSize") == 128;
    for (simdjson::dom::element tc : group["tests"].get_array()) {
      if (!fits) {
        ++t.not_applicable;
        continue;
      }
      ++t.run;
      SCOPED_TRACE("tcId " + std::to_string(num(tc, "tcId")));
      const Bytes key = from_hex(str(tc, "key")), iv = from_hex(str(tc, "iv")), aad = from_hex(str(tc, "aad"));
      const Bytes msg = from_hex(str(tc, "msg")), ct = from_hex(str(tc, "ct")), tag = from_hex(str(tc, "tag"));
      const std::string result = str(tc, "result");
      ASSERT_EQ(key.size(), 32u);
      Bytes sealed = iv;
      sealed.insert(sealed.end(), ct.begin(), ct.end());
      sealed.insert(sealed.end(), tag.begin(), tag.end());
      const std::span<const std::uint8_t, 32> k(key.data(), 32);
      auto out = aead_open(k, aad, sealed);
      // The in-place opening must agree case by case: the plaintext where the ciphertext was, or
      // a refusal that leaves nothing but zeros behind.
      Bytes in_place = sealed;
      auto opened = aead_open_in_place(k, aad, in_place);
      // And into a buffer of the plaintext's length: the plaintext, or nothing but zeros.
      Bytes to(ct.size(), 0x5a);
      auto opened_to = aead_open_to(k, aad, sealed, to);
      EXPECT_EQ(opened_to.has_value(), out.has_value());
      EXPECT_EQ(to, out ? *out : Bytes(ct.size(), 0));
      // A keyed opener, used twice (the second opening after the first one's success or
      // refusal), must agree with the fresh opening each time.
      auto opener = AeadOpener::make(k);
      ASSERT_TRUE(opener.has_value());
      for (int use = 0; use < 2; ++use) {
        auto reused = opener->open(aad, sealed);
        EXPECT_TRUE(reused.has_value() == out.has_value() && (!out || *reused == *out)) << "use " << use;
      }
      if (result == "valid") {
        const bool ok = out.has_value() && *out == msg && opened.has_value() &&
                        Bytes(opened->begin(), opened->end()) == msg &&
                        (msg.empty() || opened->data() == in_place.data() + 12);
        EXPECT_TRUE(ok);
        ok ? ++t.valid_ok : ++t.failed;
      } else {
        const bool ok = !out.has_value() && out.error() == CryptoError::AeadFailed && !opened.has_value() &&
                        opened.error() == CryptoError::AeadFailed && in_place == Bytes(sealed.size(), 0);
        EXPECT_TRUE(ok) << result;
        ok ? ++t.invalid_refused : ++t.failed;
      }
    }
  }
  EXPECT_GT(t.run, 0);
  EXPECT_EQ(t.failed, 0);
}

TEST(Wycheproof, HkdfSha256AtEverySize) {
  simdjson::dom::parser parser;
  LOAD_VECTORS_OR_SKIP(doc, parser, "hkdf_sha256_test.json");
  Tally t{"hkdf_sha256_test.json"};
  int step_cases = 0;
  for (simdjson::dom::element group : doc["testGroups"].get_array()) {
    for (simdjson::dom::element tc : group["tests"].get_array()) {
      ++t.run;
      SCOPED_TRACE("tcId " + std::to_string(num(tc, "tcId")));
      const Bytes ikm = from_hex(str(tc, "ikm")), salt = from_hex(str(tc, "salt")), info = from_hex(str(tc, "info"));
      const Bytes okm = from_hex(str(tc, "okm"));
      const auto size = static_cast<std::size_t>(num(tc, "size"));
      Bytes out(size);
      const bool derived = detail::hkdf_sha256(salt, ikm, info, out);
      if (str(tc, "result") == "valid") {
        const bool ok = derived && out == okm;
        EXPECT_TRUE(ok);
        ok ? ++t.valid_ok : ++t.failed;
        if (size == 32) {
          // The library's 32-byte step itself.
          ++step_cases;
          SecretArray<32> key;
          const std::string info_text(info.begin(), info.end());
          ASSERT_TRUE(detail::derive_key32(salt, ikm, info_text, key));
          EXPECT_EQ(Bytes(key.bytes().begin(), key.bytes().end()), okm);
        }
      } else {
        const bool ok = !derived;
        EXPECT_TRUE(ok);
        ok ? ++t.invalid_refused : ++t.failed;
      }
    }
  }
  EXPECT_GT(step_cases, 0);
  EXPECT_EQ(t.failed, 0);
}

TEST(Wycheproof, EcdhSecp256r1ThroughRepoKeyUnwrap) {
  simdjson::dom::parser parser;
  LOAD_VECTORS_OR_SKIP(doc, parser, "ecdh_secp256r1_ecpoint_test.json");
  Tally t{"ecdh_secp256r1_ecpoint_test.json"};
  for (simdjson::dom::element group : doc["testGroups"].get_array()) {
    ASSERT_EQ(str(group, "curve"), "secp256r1");
    for (simdjson::dom::element tc : group["tests"].get_array()) {
      ++t.run;
      const std::string result = str(tc, "result");
      SCOPED_TRACE("tcId " + std::to_string(num(tc, "tcId")) + " (" + result + ")");
      // Private keys come as signed big-endian integers of varying length: normalise to 32 bytes.
      Bytes priv = from_hex(str(tc, "private"));
      while (priv.size() > 32 && priv.front() == 0) priv.erase(priv.begin());
      ASSERT_LE(priv.size(), 32u);
      std::array<std::uint8_t, 32> d{};
      std::copy(priv.begin(), priv.end(), d.begin() + (32 - priv.size()));
      auto id = envelope::Identity::from_secret_bytes(d);
      ASSERT_TRUE(id.has_value());

      std::array<std::uint8_t, 32> repo_key{}, dek{};
      ASSERT_EQ(RAND_bytes(repo_key.data(), 32), 1);
      ASSERT_EQ(RAND_bytes(dek.data(), 32), 1);
      const Bytes pub = from_hex(str(tc, "public"));
      const std::string rid = "wycheproof-" + std::to_string(num(tc, "tcId"));
      if (result == "valid" || result == "acceptable") {
        const Bytes shared = from_hex(str(tc, "shared"));
        auto wrapped = testkit::wrap_with_shared_secret(repo_key, pub, shared, rid);
        auto k = envelope::RepoKey::unwrap(wrapped, *id);
        // The unwrapped key is the sealed one exactly when it opens a DEK sealed under it.
        const bool ok = k.has_value() && k->open_dek(testkit::seal_dek(repo_key, dek)).has_value();
        EXPECT_TRUE(ok);
        ok ? ++t.valid_ok : ++t.failed;
      } else {
        // No shared secret exists for these points; whatever the wrap key, the point is refused.
        std::array<std::uint8_t, 32> any{};
        ASSERT_EQ(RAND_bytes(any.data(), 32), 1);
        auto wrapped = testkit::wrap_with_shared_secret(repo_key, pub, any, rid);
        auto k = envelope::RepoKey::unwrap(wrapped, *id);
        const bool ok = !k.has_value() && k.error() == CryptoError::NotRecipient;
        EXPECT_TRUE(ok);
        ok ? ++t.invalid_refused : ++t.failed;
      }
    }
  }
  EXPECT_GT(t.run, 0);
  EXPECT_EQ(t.failed, 0);
}

}  // namespace
}  // namespace vantrel::crypto
