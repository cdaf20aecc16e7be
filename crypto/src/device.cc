#include "vantrel_crypto/device.h"

#include <openssl/evp.h>

#include "ossl.h"

namespace vantrel::crypto::device {

std::expected<DeviceKeypair, CryptoError> DeviceKeypair::from_secret_bytes(std::string_view label,
                                                                           std::span<const std::uint8_t, 64> secret) {
  std::string own_label(label);
  SecretArray<32> seed(secret.first<32>());

  // OpenSSL builds the key pair from the seed (RFC 8032 key generation) and clears the expanded
  // secret as soon as the public key exists; the key object, which keeps a copy of the seed, is
  // freed (and that copy cleared) before this block ends. Only the seed itself is kept.
  std::array<std::uint8_t, 32> pub{};
  {
    detail::PkeyPtr ed(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.bytes().data(), 32));
    std::size_t pub_len = pub.size();
    if (!ed || EVP_PKEY_get_raw_public_key(ed.get(), pub.data(), &pub_len) != 1 || pub_len != pub.size())
      return std::unexpected(CryptoError::KeyAgreement);
  }

  auto identity = envelope::Identity::from_secret_bytes(secret.last<32>());
  if (!identity) return std::unexpected(identity.error());  // `seed` wipes itself on the way out
  return DeviceKeypair(std::move(own_label), std::move(seed), pub, std::move(*identity));
}

std::expected<envelope::RepoKey, CryptoError> DeviceKeypair::unwrap_repo_key(
    const envelope::WrappedRepoKey& wrapped) const {
  return envelope::RepoKey::unwrap(wrapped, identity_);
}

}  // namespace vantrel::crypto::device
