#pragma once
// Opening a sealed blob: 12-byte nonce || AES-256-GCM ciphertext || 16-byte tag.
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "vantrel_crypto/crypto_error.h"

namespace vantrel::crypto {

using Bytes = std::vector<std::uint8_t>;

// Opens `sealed` under `key` with `aad` as associated data. Returns the plaintext in a new
// buffer owned by the caller (not wiped by this library), or AeadFailed for every kind of
// failure: too short, wrong key, wrong associated data, any changed bit. No plaintext is
// returned on failure. Inputs are only read.
std::expected<Bytes, CryptoError> aead_open(std::span<const std::uint8_t, 32> key,
                                            std::span<const std::uint8_t> aad,
                                            std::span<const std::uint8_t> sealed);

}  // namespace vantrel::crypto
