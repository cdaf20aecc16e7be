#pragma once
// Opening a sealed blob: 12-byte nonce || AES-256-GCM ciphertext || 16-byte tag.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "vantrel_crypto/crypto_error.h"

namespace vantrel::crypto {

using Bytes = std::vector<std::uint8_t>;

// What sealing adds to a plaintext: the 12-byte nonce in front and the 16-byte tag behind.
inline constexpr std::size_t kSealedOverhead = 12 + 16;

// Opens `sealed` under `key` with `aad` as associated data. Returns the plaintext in a new
// buffer owned by the caller (not wiped by this library), or AeadFailed for every kind of
// failure: too short, wrong key, wrong associated data, any changed bit. No plaintext is
// returned on failure: what was decrypted before the tag check failed is wiped. Inputs are only
// read. Throws std::bad_alloc when the plaintext buffer cannot be allocated.
[[nodiscard]] std::expected<Bytes, CryptoError> aead_open(std::span<const std::uint8_t, 32> key,
                                                          std::span<const std::uint8_t> aad,
                                                          std::span<const std::uint8_t> sealed);

// The same opening into a buffer of the caller's, which must be exactly the plaintext's length
// (the sealed size less kSealedOverhead) and must not overlap `sealed`: for a caller that keeps plaintext in
// a container of its own choosing. On any failure, a wrong length included, every byte of `out`
// is wiped and AeadFailed is returned. Allocates nothing; never throws.
[[nodiscard]] std::expected<void, CryptoError> aead_open_to(std::span<const std::uint8_t, 32> key,
                                                            std::span<const std::uint8_t> aad,
                                                            std::span<const std::uint8_t> sealed,
                                                            std::span<std::uint8_t> out);

// The same opening done where the bytes lie, for a caller that owns a sealed copy it no longer
// needs: the plaintext is written over the ciphertext, and on success the returned span points
// at it inside `sealed` (bytes 12 .. size-16; the nonce and tag around it stay as they were).
// On any failure every byte of `sealed` is wiped, since unverified plaintext may already be in
// it, and AeadFailed is returned. Allocates nothing; never throws.
[[nodiscard]] std::expected<std::span<std::uint8_t>, CryptoError> aead_open_in_place(
    std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> aad, std::span<std::uint8_t> sealed);

// An opener keyed once: the key schedule is made when the opener is built and kept for every
// later opening, so that opening many blobs under one key (every object of a repository) pays
// for the key setup once. Each opening gives exactly what aead_open / aead_open_in_place give
// with that key, including every failure; only the nonce, tag and data change between openings.
// The key state lives inside the library and is cleared when the opener is destroyed. Not for
// two threads at once: the caller serialises (Dek does). Move-only; a moved-from opener refuses
// everything with AeadFailed.
class AeadOpener {
 public:
  // Nullopt when the cipher cannot be set up (no memory, or the provider refuses the key);
  // callers then open with aead_open. Never throws.
  [[nodiscard]] static std::optional<AeadOpener> make(std::span<const std::uint8_t, 32> key) noexcept;

  AeadOpener(AeadOpener&&) noexcept = default;
  AeadOpener& operator=(AeadOpener&&) noexcept = default;
  ~AeadOpener();

  // As aead_open with the opener's key (throws std::bad_alloc as it does).
  [[nodiscard]] std::expected<Bytes, CryptoError> open(std::span<const std::uint8_t> aad,
                                                       std::span<const std::uint8_t> sealed);
  // As aead_open_to with the opener's key. Never throws.
  [[nodiscard]] std::expected<void, CryptoError> open_to(std::span<const std::uint8_t> aad,
                                                         std::span<const std::uint8_t> sealed,
                                                         std::span<std::uint8_t> out);
  // As aead_open_in_place with the opener's key. Never throws.
  [[nodiscard]] std::expected<std::span<std::uint8_t>, CryptoError> open_in_place(std::span<const std::uint8_t> aad,
                                                                                  std::span<std::uint8_t> sealed);

 private:
  struct Context;
  struct ContextFree {
    void operator()(Context* c) const noexcept;
  };
  explicit AeadOpener(std::unique_ptr<Context, ContextFree> ctx) noexcept : ctx_(std::move(ctx)) {}
  std::unique_ptr<Context, ContextFree> ctx_;
};

}  // namespace vantrel::crypto
