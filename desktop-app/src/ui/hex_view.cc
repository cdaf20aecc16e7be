/*
 * Shows bytes as a hex dump of sixteen per row; hex_view counts the rows and hex_row builds each
 * from its index alone, so rows can be formatted in any order.
 */
#include "vantrel_desktop/ui/hex_view.h"

#include <algorithm>

#include <imgui.h>

#include "vantrel_desktop/ui/widgets.h"

namespace vantrel::desktop::ui {

std::string hex_row(std::string_view bytes, std::size_t row) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const std::size_t begin = row * 16;
  const std::size_t end = std::min(bytes.size(), begin + 16);
  std::string out;
  // A row with an eight-digit offset takes 8 + 2 + 48 + 1 + 2 + 16 + 1 = 78 characters.
  out.reserve(80);
  for (int shift = 28; shift >= 0; shift -= 4) out += kDigits[(begin >> shift) & 0xF];
  // Offsets past 4 GiB take more digits rather than wrap.
  if (begin >> 32) out.insert(0, std::string(1, kDigits[(begin >> 32) & 0xF]));
  out += "  ";
  for (std::size_t i = begin; i < begin + 16; ++i) {
    if (i == begin + 8) out += ' ';
    if (i < end) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      out += kDigits[b >> 4];
      out += kDigits[b & 0xF];
      out += ' ';
    } else {
      // Blanks as wide as a byte keep a short last row's text column aligned.
      out += "   ";
    }
  }
  out += " |";
  for (std::size_t i = begin; i < end; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    out += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.';
  }
  out += '|';
  return out;
}

void hex_view(std::string_view bytes) {
  // Rounds up: 17 bytes give 2 rows, empty input none.
  const std::size_t rows = (bytes.size() + 15) / 16;
  visible_rows(rows, [&](std::size_t i) { label(hex_row(bytes, i), TextStyle::mono); });
}

}  // namespace vantrel::desktop::ui
