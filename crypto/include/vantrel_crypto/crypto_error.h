#pragma once
// The one error type of the crypto library. No variant carries detail.
#include <string_view>

namespace vantrel::crypto {

enum class CryptoError {
  AeadFailed,
  KeyAgreement,
  NotRecipient,
};

// The fixed English display text of an error; static storage, never null.
std::string_view to_string(CryptoError e) noexcept;

}  // namespace vantrel::crypto
