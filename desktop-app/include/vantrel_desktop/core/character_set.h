#pragma once
// The characters of the Basic Multilingual Plane that texts use, as a set: what the window's
// atlas must hold to draw them. A worker collects it for a whole listing (every name and every
// text) so that the window only merges the result.
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vantrel::desktop {

// Calls `f(c)` for every character of `text` (UTF-8) in U+0080..U+FFFF, in order, repeats
// included. ASCII is passed over eight bytes at a time; characters above U+FFFF and invalid
// sequences (overlong forms, surrogates, stray continuation bytes) are skipped.
template <class F>
void for_each_bmp_character(std::string_view text, F&& f) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if ((word & 0x8080808080808080ULL) != 0) break;
      p += 8;
    }
    if (p == end) break;
    const unsigned char b = *p;
    unsigned c = 0;
    std::size_t n = 0;
    if (b < 0x80) {
      ++p;
      continue;
    }
    if (b >= 0xC2 && b <= 0xDF) {
      c = b & 0x1Fu;
      n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      c = b & 0x0Fu;
      n = 3;
    } else {
      ++p;  // a continuation without a lead, an invalid lead, or a character above U+FFFF
      continue;
    }
    if (static_cast<std::size_t>(end - p) < n) break;
    bool valid = true;
    for (std::size_t k = 1; k < n; ++k) {
      valid = valid && (p[k] & 0xC0) == 0x80;
      c = (c << 6) | (p[k] & 0x3Fu);
    }
    if (!valid || (n == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)))) {
      ++p;
      continue;
    }
    p += n;
    f(static_cast<char16_t>(c));
  }
}

class CharacterSet {
 public:
  // Adds the characters of `text` that for_each_bmp_character passes on.
  void add_text(std::string_view text) {
    for_each_bmp_character(text, [this](char16_t c) { bits_.set(c); });
  }
  [[nodiscard]] bool contains(char16_t c) const { return bits_.test(c); }
  // Calls `f(c)` for every character in the set, in ascending order.
  template <class F>
  void for_each(F&& f) const {
    for (std::size_t c = 0x80; c < bits_.size(); ++c) {
      if (bits_.test(c)) f(static_cast<char16_t>(c));
    }
  }

 private:
  std::bitset<0x10000> bits_;
};

}  // namespace vantrel::desktop
