// The key chain end to end: device secret -> identity -> wrapped repository key -> DEK -> object,
// with fixtures sealed by the test-only helpers.
#include <gtest/gtest.h>

#include <string>

#include "test_util.h"
#include "vantrel_crypto/device.h"
#include "vantrel_crypto/envelope.h"
#include "vantrel_testkit/seal.h"

namespace vantrel::crypto {
namespace {

using envelope::Identity;
using envelope::RepoKey;
using envelope::WrappedRepoKey;
using test::bytes_of;
using test::Bytes;

std::span<const std::uint8_t, 32> scalar_half(const testkit::RepoKeys& k) {
  return std::span<const std::uint8_t, 64>(k.device_secret).last<32>();
}

TEST(KeyChain, OpensObjectsSealedUnderTheWrappedChain) {
  const auto keys = testkit::make_repo_keys("desktop");
  auto pair = device::DeviceKeypair::from_secret_bytes("desktop", keys.device_secret);
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(pair->label(), "desktop");
  auto repo = pair->unwrap_repo_key(keys.wrapped);
  ASSERT_TRUE(repo.has_value()) << to_string(repo.error());
  auto dek = repo->open_dek(keys.sealed_dek);
  ASSERT_TRUE(dek.has_value()) << to_string(dek.error());

  const std::string oid = "0123456789abcdef0123456789abcdef01234567";
  const std::string text("blob 5\0hello", 12);  // binary content, NUL included
  const Bytes sealed = testkit::seal_object(keys.dek, oid, bytes_of(text));
  auto plain = dek->decrypt_object(bytes_of(oid), sealed);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(std::string(plain->begin(), plain->end()), text);

  // The same repository key opens the same sealed DEK again, to the same key.
  auto again = repo->open_dek(keys.sealed_dek);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->decrypt_object(bytes_of(oid), sealed).has_value());
}

TEST(KeyChain, UnwrapThroughIdentityEqualsUnwrapThroughKeyPair) {
  const auto keys = testkit::make_repo_keys("some recipient");
  auto id = Identity::from_secret_bytes(scalar_half(keys));
  ASSERT_TRUE(id.has_value());
  auto repo = RepoKey::unwrap(keys.wrapped, *id);
  ASSERT_TRUE(repo.has_value());
  EXPECT_TRUE(repo->open_dek(keys.sealed_dek).has_value());
}

TEST(KeyChain, AnotherDeviceIsNotARecipient) {
  const auto keys = testkit::make_repo_keys();
  const auto other = testkit::make_repo_keys();
  auto pair = device::DeviceKeypair::from_secret_bytes("desktop", other.device_secret);
  ASSERT_TRUE(pair.has_value());
  auto repo = pair->unwrap_repo_key(keys.wrapped);
  ASSERT_FALSE(repo.has_value());
  EXPECT_EQ(repo.error(), CryptoError::NotRecipient);
}

}  // namespace
}  // namespace vantrel::crypto
