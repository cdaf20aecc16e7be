#include "vantrel_desktop/ui/display_text.h"

#include <cstdio>
#include <cstring>

namespace vantrel::desktop::ui {
namespace {

// Decodes one well-formed UTF-8 character at `p`; returns its length, or 0 when the bytes there
// are not one (they are then kept as they are).
std::size_t decode(std::string_view s, std::size_t p, char32_t& c) {
  const auto b = static_cast<unsigned char>(s[p]);
  const std::size_t left = s.size() - p;
  auto cont = [&](std::size_t k) { return k < left && (static_cast<unsigned char>(s[p + k]) & 0xC0u) == 0x80u; };
  if (b < 0x80) {
    c = b;
    return 1;
  }
  if (b >= 0xC2 && b <= 0xDF && cont(1)) {
    c = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(s[p + 1]) & 0x3Fu);
    return 2;
  }
  if ((b & 0xF0) == 0xE0 && cont(1) && cont(2)) {
    c = ((b & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[p + 1]) & 0x3Fu) << 6) |
        (static_cast<unsigned char>(s[p + 2]) & 0x3Fu);
    return c >= 0x800 && (c < 0xD800 || c > 0xDFFF) ? 3 : 0;
  }
  if (b >= 0xF0 && b <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    c = ((b & 0x07u) << 18) | ((static_cast<unsigned char>(s[p + 1]) & 0x3Fu) << 12) |
        ((static_cast<unsigned char>(s[p + 2]) & 0x3Fu) << 6) | (static_cast<unsigned char>(s[p + 3]) & 0x3Fu);
    return c >= 0x10000 && c <= 0x10FFFF ? 4 : 0;
  }
  return 0;
}


void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

bool shown_as_code(char32_t c) {
  if (c < 0xA0) return false;
  // Unicode's Default_Ignorable_Code_Point set (Unicode 15), whole.
  const bool ignorable = c == 0xAD || c == 0x34F || c == 0x61C || c == 0x115F || c == 0x1160 || c == 0x17B4 ||
                         c == 0x17B5 || (c >= 0x180B && c <= 0x180F) || (c >= 0x200B && c <= 0x200F) ||
                         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0x3164 ||
                         (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || c == 0xFFA0 || (c >= 0xFFF0 && c <= 0xFFF8) ||
                         (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) ||
                         (c >= 0xE0000 && c <= 0xE0FFF);
  // Format characters outside it that draw nothing of their own, the line and paragraph
  // separators, and the interlinear annotation marks.
  const bool format = c == 0x70F || c == 0x2028 || c == 0x2029 || (c >= 0xFFF9 && c <= 0xFFFB) ||
                      (c >= 0x13430 && c <= 0x1343F);
  // Spaces that look like the ASCII space but are not one to a compiler.
  const bool space = c == 0xA0 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x2800 ||
                     c == 0x3000;
  return ignorable || format || space;
}

bool bidi_control(char32_t c) {
  return c == 0x61C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::size_t count_bidi_controls(std::string_view text) {
  // All of them are encoded D8 9C, E2 80 xx or E2 81 xx: only those lead bytes need a look, and
  // memchr finds them at memory speed (the file view counts a whole text when it is shown).
  std::size_t count = 0;
  for (const char lead : {'\xD8', '\xE2'}) {
    const char* p = text.data();
    const char* const end = text.data() + text.size();
    while (p < end) {
      const auto* found = static_cast<const char*>(std::memchr(p, lead, static_cast<std::size_t>(end - p)));
      if (found == nullptr) break;
      char32_t c = 0;
      if (decode(text, static_cast<std::size_t>(found - text.data()), c) != 0 && bidi_control(c)) ++count;
      p = found + 1;
    }
  }
  return count;
}

bool needs_marks(std::string_view name) {
  for (std::size_t p = 0; p < name.size();) {
    char32_t c = 0;
    const std::size_t n = decode(name, p, c);
    if (n == 0) {
      ++p;
      continue;
    }
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || shown_as_code(c)) return true;
    p += n;
  }
  return false;
}

std::string one_line(std::string_view name) {
  if (!needs_marks(name)) return std::string(name);
  std::string out;
  out.reserve(name.size() + 16);
  for (std::size_t p = 0; p < name.size();) {
    char32_t c = 0;
    const std::size_t n = decode(name, p, c);
    if (n == 0) {
      out += name[p++];
      continue;
    }
    if (c < 0x20) {
      append_utf8(out, 0x2400 + c);  // SYMBOL FOR NULL ... SYMBOL FOR UNIT SEPARATOR
    } else if (c == 0x7F) {
      append_utf8(out, 0x2421);  // SYMBOL FOR DELETE
    } else if ((c >= 0x80 && c <= 0x9F) || shown_as_code(c)) {
      char code[16];
      std::snprintf(code, sizeof code, "<%04X>", static_cast<unsigned>(c));
      out += code;
    } else {
      out.append(name.substr(p, n));
    }
    p += n;
  }
  return out;
}

namespace {

// Where a cut of `text` (longer than `limit`) ends: at `limit`, or before the character it
// falls in.
std::size_t cut_point(std::string_view text, std::size_t limit) {
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0u) == 0x80u) --end;
  return limit - end < 4 ? end : limit;  // further back it is no character anyway
}

}  // namespace

std::string clip(std::string_view text, std::size_t limit, bool* cut) {
  const bool cutting = text.size() > limit;
  if (cut != nullptr) *cut = cutting;
  if (!cutting) return std::string(text);
  return std::string(text.substr(0, cut_point(text, limit))) + "…";
}

std::string row_text(std::string_view name, bool* cut) {
  const bool cutting = name.size() > kRowBytes;
  if (cut != nullptr) *cut = cutting;
  if (!cutting) return one_line(name);
  return one_line(name.substr(0, cut_point(name, kRowBytes))) + "…";
}

std::string first_line_text(std::string_view text, bool* cut) {
  // Only as far as a row reaches: beyond it the row is cut by length anyway.
  const std::size_t end = text.substr(0, kRowBytes + 1).find_first_of("\r\n");
  if (end == std::string_view::npos) return row_text(text, cut);
  if (cut != nullptr) *cut = true;
  return one_line(text.substr(0, end)) + "…";
}

}  // namespace vantrel::desktop::ui
