// Sealed-blob opening, the DEK's object opening, the error texts and the self-wiping secrets.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>
#include <string>

#include "test_util.h"
#include "vantrel_crypto/aead.h"
#include "vantrel_crypto/crypto_error.h"
#include "vantrel_crypto/dek.h"
#include "vantrel_crypto/secret.h"
#include "vantrel_testkit/seal.h"

namespace vantrel::crypto {
namespace {

using test::Bytes;
using test::bytes_of;

constexpr std::array<std::uint8_t, 32> kKey = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                               17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

TEST(CryptoError, TextsAreExactlyTheFixedOnes) {
  EXPECT_EQ(text(CryptoError::AeadFailed), "AEAD decryption failed (wrong key or tampered ciphertext)");
  EXPECT_EQ(text(CryptoError::KeyAgreement), "key agreement failed");
  EXPECT_EQ(text(CryptoError::NotRecipient), "recipient is not authorized for this repo key");
  EXPECT_EQ(static_cast<int>(CryptoError::AeadFailed), 0);
  EXPECT_EQ(static_cast<int>(CryptoError::KeyAgreement), 1);
  EXPECT_EQ(static_cast<int>(CryptoError::NotRecipient), 2);
}

TEST(AeadOpen, RoundTripsEverySizeIncludingEmpty) {
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 255u, 4096u, 65537u, (1u << 20) + 3}) {
    SCOPED_TRACE(n);
    Bytes plain(n);
    for (std::size_t i = 0; i < n; ++i) plain[i] = static_cast<std::uint8_t>(i * 31 + 7);
    const Bytes sealed = testkit::seal(kKey, bytes_of("aad"), plain);
    ASSERT_EQ(sealed.size(), n + 28);
    auto out = aead_open(kKey, bytes_of("aad"), sealed);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, plain);
  }
}

TEST(AeadOpen, BlobsShorterThanNoncePlusTagFail) {
  // Zero bytes, nonce only, and nonce plus a partial tag: all fail the same way, whatever the bytes.
  const Bytes valid = testkit::seal(kKey, {}, {});
  ASSERT_EQ(valid.size(), 28u);
  ASSERT_TRUE(aead_open(kKey, {}, valid).has_value());
  EXPECT_TRUE(aead_open(kKey, {}, valid)->empty());
  for (std::size_t len = 0; len < 28; ++len) {
    SCOPED_TRACE(len);
    for (const Bytes& src : {valid, Bytes(28, 0)}) {
      auto out = aead_open(kKey, {}, std::span(src).first(len));
      ASSERT_FALSE(out.has_value());
      EXPECT_EQ(out.error(), CryptoError::AeadFailed);
    }
  }
}

TEST(AeadOpen, AnyFlippedBitOfBlobKeyOrAssociatedDataFails) {
  const std::string aad = "0123456789abcdef0123456789abcdef01234567";
  const Bytes plain(40, 0x5a);
  const Bytes sealed = testkit::seal(kKey, bytes_of(aad), plain);
  ASSERT_TRUE(aead_open(kKey, bytes_of(aad), sealed).has_value());

  auto expect_fail = [](const std::expected<Bytes, CryptoError>& r) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), CryptoError::AeadFailed);
  };
  for (std::size_t bit = 0; bit < sealed.size() * 8; ++bit) {  // nonce, ciphertext and tag
    SCOPED_TRACE("blob bit " + std::to_string(bit));
    Bytes b = sealed;
    b[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    expect_fail(aead_open(kKey, bytes_of(aad), b));
  }
  for (std::size_t bit = 0; bit < aad.size() * 8; ++bit) {
    SCOPED_TRACE("aad bit " + std::to_string(bit));
    std::string a = aad;
    a[bit / 8] = static_cast<char>(a[bit / 8] ^ (1 << (bit % 8)));
    expect_fail(aead_open(kKey, bytes_of(a), sealed));
  }
  for (std::size_t bit = 0; bit < 256; ++bit) {
    SCOPED_TRACE("key bit " + std::to_string(bit));
    auto k = kKey;
    k[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    expect_fail(aead_open(k, bytes_of(aad), sealed));
  }
  // Associated data cut, extended, or dropped; the blob cut or extended by one byte.
  expect_fail(aead_open(kKey, bytes_of(aad.substr(1)), sealed));
  expect_fail(aead_open(kKey, bytes_of(aad + "0"), sealed));
  expect_fail(aead_open(kKey, {}, sealed));
  expect_fail(aead_open(kKey, bytes_of(aad), std::span(sealed).first(sealed.size() - 1)));
  Bytes longer = sealed;
  longer.push_back(0);
  expect_fail(aead_open(kKey, bytes_of(aad), longer));
}

TEST(AeadOpenInPlace, AgreesWithTheCopyingOpenAndWipesWhatItRefuses) {
  const std::string aad = "0123456789abcdef0123456789abcdef01234567";
  for (std::size_t n : {0u, 1u, 17u, 4096u, 65537u}) {
    SCOPED_TRACE(n);
    Bytes plain(n);
    for (std::size_t i = 0; i < n; ++i) plain[i] = static_cast<std::uint8_t>(i * 13 + 1);
    const Bytes sealed = testkit::seal(kKey, bytes_of(aad), plain);

    Bytes buf = sealed;
    auto opened = aead_open_in_place(kKey, bytes_of(aad), buf);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(Bytes(opened->begin(), opened->end()), plain);
    EXPECT_EQ(opened->data(), buf.data() + 12);
    // Nonce and tag are left where they were.
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 12, sealed.begin()));
    EXPECT_TRUE(std::equal(buf.end() - 16, buf.end(), sealed.end() - 16));

    // A changed last tag byte: refused, and no plaintext (nor anything else) is left behind.
    Bytes bad = sealed;
    bad.back() ^= 1;
    auto refused = aead_open_in_place(kKey, bytes_of(aad), bad);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), CryptoError::AeadFailed);
    EXPECT_EQ(bad, Bytes(sealed.size(), 0));
  }
  for (std::size_t len : {0u, 11u, 27u}) {
    Bytes short_blob(len, 0x77);
    EXPECT_FALSE(aead_open_in_place(kKey, {}, short_blob).has_value());
    EXPECT_EQ(short_blob, Bytes(len, 0));
  }
}

// One keyed opener, reused across openings that succeed and fail in every way, must give what
// a fresh opening gives each time: a failure must not leave state that spoils the next one.
TEST(AeadOpener, ReusedAcrossSuccessAndFailureAgreesWithFreshOpenings) {
  auto opener = AeadOpener::make(kKey);
  ASSERT_TRUE(opener.has_value());
  const std::string id = "0123456789abcdef0123456789abcdef01234567";
  auto sealed_of = [&](std::size_t n, std::string_view aad) {
    Bytes plain(n);
    for (std::size_t i = 0; i < n; ++i) plain[i] = static_cast<std::uint8_t>(i * 29 + n);
    return testkit::seal(kKey, bytes_of(aad), plain);
  };
  auto flipped = [](Bytes b, std::size_t at) {
    b[at] ^= 0x40;
    return b;
  };
  const Bytes big = sealed_of(65537, id), small = sealed_of(17, id), empty = sealed_of(0, ""),
              no_aad = sealed_of(33, "");
  struct Case {
    const char* what;
    Bytes sealed;
    std::string aad;
  };
  const Case cases[] = {
      {"large", big, id},
      {"tag changed", flipped(big, big.size() - 1), id},
      {"small after a refusal", small, id},
      {"nonce changed", flipped(small, 0), id},
      {"ciphertext changed", flipped(small, 13), id},
      {"empty plaintext, no associated data", empty, ""},
      {"other associated data", small, "x"},
      {"no associated data", no_aad, ""},
      {"associated data where none was sealed", no_aad, id},
      {"too short", Bytes(27, 1), ""},
      {"nonce only", Bytes(small.begin(), small.begin() + 12), id},
      {"empty after failures", empty, ""},
      {"large again", big, id},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const auto want = aead_open(kKey, bytes_of(c.aad), c.sealed);
      const auto got = opener->open(bytes_of(c.aad), c.sealed);
      ASSERT_EQ(got.has_value(), want.has_value());
      EXPECT_TRUE(want ? *got == *want : got.error() == CryptoError::AeadFailed);

      Bytes buf = c.sealed;
      const auto in_place = opener->open_in_place(bytes_of(c.aad), buf);
      ASSERT_EQ(in_place.has_value(), want.has_value());
      // On a refusal nothing unverified is left behind.
      EXPECT_EQ(want ? Bytes(in_place->begin(), in_place->end()) : buf, want ? *want : Bytes(c.sealed.size(), 0));

      // Into a buffer of the plaintext's length, keyed and fresh.
      const std::size_t n = c.sealed.size() >= 28 ? c.sealed.size() - 28 : 0;
      Bytes keyed_out(n, 0x5a), fresh_out(n, 0x5a);
      const auto keyed_to = opener->open_to(bytes_of(c.aad), c.sealed, keyed_out);
      const auto fresh_to = aead_open_to(kKey, bytes_of(c.aad), c.sealed, fresh_out);
      ASSERT_EQ(keyed_to.has_value(), want.has_value());
      ASSERT_EQ(fresh_to.has_value(), want.has_value());
      EXPECT_EQ(keyed_out, want ? *want : Bytes(n, 0));
      EXPECT_EQ(fresh_out, want ? *want : Bytes(n, 0));
    }
  }
  // A moved-from opener has no key: it refuses instead of touching freed state.
  AeadOpener moved = std::move(*opener);
  EXPECT_FALSE(opener->open(bytes_of(id), small).has_value());
  EXPECT_TRUE(moved.open(bytes_of(id), small).has_value());
}

// A buffer that is not exactly the plaintext's length is refused whole: a shorter one would cut
// the plaintext, a longer one would hand out bytes no opening wrote.
TEST(AeadOpenTo, RefusesABufferOfAnyOtherLengthAndWipesIt) {
  const std::string aad = "0123456789abcdef0123456789abcdef01234567";
  const std::string text = "seventeen bytes!!";
  const Bytes sealed = testkit::seal(kKey, bytes_of(aad), bytes_of(text));
  auto opener = AeadOpener::make(kKey);
  ASSERT_TRUE(opener.has_value());
  for (std::size_t n : {0u, 16u, 18u, 45u}) {
    SCOPED_TRACE(n);
    Bytes fresh(n, 0x5a), keyed(n, 0x5a);
    EXPECT_FALSE(aead_open_to(kKey, bytes_of(aad), sealed, fresh).has_value());
    EXPECT_FALSE(opener->open_to(bytes_of(aad), sealed, keyed).has_value());
    EXPECT_EQ(fresh, Bytes(n, 0));
    EXPECT_EQ(keyed, Bytes(n, 0));
  }
  Bytes exact(17);
  ASSERT_TRUE(opener->open_to(bytes_of(aad), sealed, exact).has_value());
  EXPECT_EQ(exact, Bytes(text.begin(), text.end()));
}

TEST(AeadOpen, NonceIsTheFirstTwelveBytes) {
  const std::array<std::uint8_t, 12> nonce = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0xff, 0xee};
  const Bytes sealed = testkit::seal(kKey, {}, bytes_of("x"), nonce);
  EXPECT_TRUE(std::equal(nonce.begin(), nonce.end(), sealed.begin()));
  auto out = aead_open(kKey, {}, sealed);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, Bytes{'x'});
}

TEST(Dek, OpensAnObjectOnlyUnderItsOwnLowerCaseId) {
  const auto keys = testkit::make_repo_keys();
  const Dek dek = testkit::open_dek(keys);
  const std::string id = "a94a8fe5ccb19ba61c4c0873d391e987982fbbd3";
  const std::string other = "b94a8fe5ccb19ba61c4c0873d391e987982fbbd3";
  const std::string content("blob 4\0test", 11);
  const Bytes sealed = testkit::seal_object(keys.dek, id, bytes_of(content));

  auto ok = dek.decrypt_object(bytes_of(id), sealed);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(std::string(ok->begin(), ok->end()), content);

  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& wrong : {upper, other, std::string()}) {
    SCOPED_TRACE(wrong);
    auto r = dek.decrypt_object(bytes_of(wrong), sealed);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), CryptoError::AeadFailed);
  }
  // Sealed under another repository's DEK: refused.
  const auto other_keys = testkit::make_repo_keys();
  EXPECT_FALSE(dek.decrypt_object(bytes_of(id), testkit::seal_object(other_keys.dek, id, bytes_of("x"))));
}

// The Dek reuses one keyed context; threads opening with the same Dek at once must each get
// their own object back (an opening that finds the context busy uses a fresh one).
TEST(Dek, ManyThreadsOpeningWithOneDekEachGetTheirOwnObject) {
  const auto keys = testkit::make_repo_keys();
  const Dek dek = testkit::open_dek(keys);
  constexpr int kThreads = 4, kObjects = 64;
  std::vector<std::string> ids;
  std::vector<Bytes> plains, sealed;
  for (int i = 0; i < kObjects; ++i) {
    char id[41];
    std::snprintf(id, sizeof id, "%040x", i * 7919 + 1);
    ids.emplace_back(id);
    plains.emplace_back(static_cast<std::size_t>(i * 997 % 5000), static_cast<std::uint8_t>(i));
    sealed.push_back(testkit::seal_object(keys.dek, ids.back(), plains.back()));
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < kObjects; ++i) {
          const int k = (i + t * 13) % kObjects;
          auto out = dek.decrypt_object(bytes_of(ids[k]), sealed[k]);
          if (!out || *out != plains[k]) ++wrong;
          // A refusal in between must not disturb the others' openings.
          if (dek.decrypt_object(bytes_of(ids[(k + 1) % kObjects]), sealed[k])) ++wrong;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Secrets, MovedFromValuesAreWipedAndMovedToValuesKeepTheBytes) {
  SecretArray<32> a{std::span<const std::uint8_t, 32>(kKey)};
  SecretArray<32> b(std::move(a));
  EXPECT_EQ(Bytes(b.bytes().begin(), b.bytes().end()), Bytes(kKey.begin(), kKey.end()));
  EXPECT_EQ(Bytes(a.bytes().begin(), a.bytes().end()), Bytes(32, 0));  // NOLINT(bugprone-use-after-move)
  SecretArray<32> c;
  c = std::move(b);
  EXPECT_EQ(Bytes(c.bytes().begin(), c.bytes().end()), Bytes(kKey.begin(), kKey.end()));
  EXPECT_EQ(Bytes(b.bytes().begin(), b.bytes().end()), Bytes(32, 0));  // NOLINT(bugprone-use-after-move)

  SecretBuffer s{std::span<const std::uint8_t>(kKey)};
  SecretBuffer t(std::move(s));
  EXPECT_EQ(t.size(), 32u);
  EXPECT_TRUE(s.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(Bytes(t.bytes().begin(), t.bytes().end()), Bytes(kKey.begin(), kKey.end()));

  static_assert(!std::is_copy_constructible_v<SecretArray<32>>);
  static_assert(!std::is_copy_constructible_v<SecretBuffer>);
  static_assert(!std::is_copy_constructible_v<Dek>);
  static_assert(std::is_nothrow_move_constructible_v<Dek>);
}

}  // namespace
}  // namespace vantrel::crypto
