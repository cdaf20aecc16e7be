#include "vantrel_crypto/dek.h"

namespace vantrel::crypto {

std::expected<Bytes, CryptoError> Dek::decrypt_object(std::span<const std::uint8_t> aad,
                                                      std::span<const std::uint8_t> sealed) const {
  return aead_open(key_.bytes(), aad, sealed);
}

std::expected<std::span<std::uint8_t>, CryptoError> Dek::decrypt_object_in_place(std::span<const std::uint8_t> aad,
                                                                                 std::span<std::uint8_t> sealed) const {
  return aead_open_in_place(key_.bytes(), aad, sealed);
}

}  // namespace vantrel::crypto
