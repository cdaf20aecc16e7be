#pragma once
// A hash for tables keyed by text that someone else chose: names in a repository, keys of a
// gateway's object map. The standard library's string hash has a fixed seed, so keys that all
// collide under it can be prepared in advance, and a table of them turns every insert and lookup
// into a scan of all the others. This one mixes every byte under this process's random seed, the
// one the id tables use (SeededOidHash), so no set of keys can be prepared to collide.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "vantrel_core_git/oid.h"

namespace vantrel::git {

// The hash of the `size` bytes at `data` under `seed`. Never fails.
inline std::uint64_t seeded_text_hash(const void* data, std::size_t size, std::uint64_t seed) noexcept {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::uint64_t h = seed ^ size;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, bytes + i, 8);
    h = SeededOidHash::mix(h ^ w);
  }
  std::uint64_t tail = 0;
  if (i < size) std::memcpy(&tail, bytes + i, size - i);
  return SeededOidHash::mix(h ^ tail ^ 0x9e3779b97f4a7c15ULL);
}

// For unordered containers keyed by std::string or std::string_view. Transparent: with
// std::equal_to<> a lookup by view needs no temporary string.
struct SeededTextHash {
  using is_transparent = void;
  std::uint64_t seed = oid_hash_seed();
  std::size_t operator()(std::string_view text) const noexcept {
    return seeded_text_hash(text.data(), text.size(), seed);
  }
};

}  // namespace vantrel::git
