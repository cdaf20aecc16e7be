#pragma once
// The data-encryption key of one repository: the AES-256 key of every object.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "vantrel_crypto/aead.h"
#include "vantrel_crypto/secret.h"

namespace vantrel::crypto {

namespace envelope {
class RepoKey;
}

// Made only by RepoKey::open_dek. Move-only; its 32 bytes are wiped on destruction, and so is
// the key schedule it keeps for opening objects.
//
// A repository open decrypts hundreds of objects under this one key, so the Dek keeps one keyed
// cipher context and reuses it: only the nonce and tag change per object. The context is used
// by one opening at a time; an opening that finds it busy (another thread opening with the same
// Dek) uses a fresh context of its own, so any number of threads may still open at once.
class Dek {
 public:
  Dek(Dek&&) noexcept = default;
  Dek& operator=(Dek&&) noexcept = default;
  ~Dek();

  // aead_open with this key; `aad` is the object id's 40 lower-case hex characters. AeadFailed
  // on every failure, std::bad_alloc as aead_open.
  [[nodiscard]] std::expected<Bytes, CryptoError> decrypt_object(std::span<const std::uint8_t> aad,
                                                                 std::span<const std::uint8_t> sealed) const;
  // aead_open_to with this key: `out` must be exactly the plaintext's length. AeadFailed on every
  // failure (and `out` wiped); never throws.
  [[nodiscard]] std::expected<void, CryptoError> decrypt_object_to(std::span<const std::uint8_t> aad,
                                                                   std::span<const std::uint8_t> sealed,
                                                                   std::span<std::uint8_t> out) const;
  // aead_open_in_place with this key: `sealed` is overwritten, see there. AeadFailed on every
  // failure (and `sealed` wiped); never throws.
  [[nodiscard]] std::expected<std::span<std::uint8_t>, CryptoError> decrypt_object_in_place(
      std::span<const std::uint8_t> aad, std::span<std::uint8_t> sealed) const;

 private:
  friend class envelope::RepoKey;
  explicit Dek(SecretArray<32> key);

  struct Keyed;  // the reusable opener and its busy flag
  struct KeyedFree {
    void operator()(Keyed* k) const noexcept;
  };
  SecretArray<32> key_;
  std::unique_ptr<Keyed, KeyedFree> keyed_;  // null when it could not be set up: fresh contexts
};

}  // namespace vantrel::crypto
