#pragma once
// The application's object source: sealed bytes by object id text, filled once, then read.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "vantrel_core_git/cipher_source.h"

namespace vantrel::desktop {

class MapSource final : public git::CipherSource {
 public:
  // Keys are used exactly as given (no case folding, no trimming).
  std::unordered_map<std::string, std::vector<std::uint8_t>> objects;

  std::expected<std::optional<std::vector<std::uint8_t>>, git::GitError> get_object(std::string_view key) const override;
};

}  // namespace vantrel::desktop
