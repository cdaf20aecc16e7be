#pragma once
// Test-only: every secret a repository open handles, for tests that look for leftovers in
// memory. Each secret is kept masked (XORed with kSecretMask) so that the holder of this list
// is never itself a copy of what it looks for.
#include <cstdint>
#include <string>
#include <vector>

#include "vantrel_testkit/seal.h"

namespace vantrel::testkit {

inline constexpr std::uint8_t kSecretMask = 0xA5;

struct MaskedSecret {
  std::string name;
  Bytes masked;  // the secret's bytes, each XORed with kSecretMask
};

// The device key text (lower and upper case), the device secret and its two halves, the ECDH
// output, the wrap key, the DEK-sealing key, the repository key and the DEK of `keys`.
std::vector<MaskedSecret> key_chain_secrets(const RepoKeys& keys);

// One secret per line: "<name> <masked bytes as hex>".
std::string format_secrets(const std::vector<MaskedSecret>& secrets);
std::vector<MaskedSecret> parse_secrets(const std::string& text);

}  // namespace vantrel::testkit
