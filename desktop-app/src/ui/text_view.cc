#include "vantrel_desktop/ui/text_view.h"

#include "vantrel_desktop/ui/display_text.h"

#include <cstdio>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrel::desktop::ui {
namespace {

// What ImGui's word-wrap scan found, starting from some position.
struct Scan {
  enum class Kind { stop, newline } kind;
  const char* pos;  // stop: where the row must end (may equal the start); newline: the '\n'
};

// Reads one character the way ImGui's text functions do.
inline const char* decode(const char* s, const char* end, unsigned int& c) {
  c = static_cast<unsigned char>(*s);
  if (c < 0x80) return s + 1;
  return s + ImTextCharFromUtf8(&c, s, end);
}

inline float advance_of(const ImFont& font, unsigned int c) {
  return static_cast<int>(c) < font.IndexAdvanceX.Size ? font.IndexAdvanceX.Data[c] : font.FallbackAdvanceX;
}

// Whether the text being laid out shows the characters that draw nothing, steer the text or pass
// for a plain space (display_text.h: shown_as_code) as their codes, "<202E>": a file's text does,
// so that it reads as a compiler reads it; wrapped_text keeps ImGui's own layout. Set by
// file_text for the length of its call (the window draws on one thread).
bool g_show_codes = false;

struct ShowCodes {
  ShowCodes() { g_show_codes = true; }
  ~ShowCodes() { g_show_codes = false; }
  ShowCodes(const ShowCodes&) = delete;
  ShowCodes& operator=(const ShowCodes&) = delete;
};

inline bool coded(unsigned int c) { return g_show_codes && c >= 0xA0 && shown_as_code(static_cast<char32_t>(c)); }

// The code a coded character is drawn as.
int code_of(unsigned int c, char (&code)[12]) { return std::snprintf(code, sizeof code, "<%04X>", c); }

// A carriage return that no line feed follows ends a line where the codes are shown, as the
// languages' compilers and interpreters count lines; it is drawn as its code at that line's end.
inline bool line_end_cr(const char* p, const char* end) {
  return g_show_codes && *p == '\r' && (p + 1 == end || p[1] != '\n');
}

// Unscaled width of the code of `c`.
float code_advance(const ImFont& font, unsigned int c) {
  char code[12];
  const int n = code_of(c, code);
  float width = 0.0f;
  for (int i = 0; i < n; ++i) width += advance_of(font, static_cast<unsigned char>(code[i]));
  return width;
}

// Unscaled advance of character `c` as the text draws it: its glyph's, or its code's.
float char_advance(const ImFont& font, unsigned int c) { return coded(c) ? code_advance(font, c) : advance_of(font, c); }

// ImFont::CalcWordWrapPositionA, except that it stops at the first newline instead of carrying
// on into the next line. ImGui resets its scan state at a newline, so carrying on gives what a
// new scan from the next line gives; stopping lets a caller settle whole lines without a scan.
Scan scan_row(const ImFont& font, float scale, const char* text, const char* end, float wrap_width) {
  float line_width = 0.0f;
  float word_width = 0.0f;
  float blank_width = 0.0f;
  wrap_width /= scale;  // unscaled widths, as ImGui compares them

  const char* word_end = text;
  const char* prev_word_end = nullptr;
  bool inside_word = true;

  const char* s = text;
  while (s < end) {
    unsigned int c;
    const char* next_s = decode(s, end, c);
    if (c == 0) break;
    if (c < 32) {
      if (c == '\n') return Scan{Scan::Kind::newline, s};
      if (c == '\r') {
        if (line_end_cr(s, end)) return Scan{Scan::Kind::newline, s};
        s = next_s;
        continue;
      }
    }
    const float char_width = char_advance(font, c);
    if (!coded(c) && ImCharIsBlankW(c)) {
      if (inside_word) {
        line_width += blank_width;
        blank_width = 0.0f;
        word_end = s;
      }
      blank_width += char_width;
      inside_word = false;
    } else {
      word_width += char_width;
      if (inside_word) {
        word_end = next_s;
      } else {
        prev_word_end = word_end;
        line_width += word_width + blank_width;
        word_width = blank_width = 0.0f;
      }
      // Wrapping is allowed after punctuation.
      inside_word = (c != '.' && c != ',' && c != ';' && c != '!' && c != '?' && c != '\"');
    }
    // Blanks at the end of a row do not count: they are skipped at the wrap.
    if (line_width + word_width > wrap_width) {
      // A word that cannot fit on any row is cut anywhere.
      if (word_width < wrap_width) s = prev_word_end ? prev_word_end : word_end;
      break;
    }
    s = next_s;
  }
  return Scan{Scan::Kind::stop, s};
}

// Lines of plain characters in a face where all of them but tab have one advance (a monospace
// face) are laid out in whole columns: ImGui's running float sums of such advances are exact,
// so its comparisons against the wrap width become comparisons of column counts, and a row's
// break follows from the few characters around the column where it overflows.
struct Columns {
  bool usable = false;
  float advance = 0.0f;  // unscaled width of one column
  std::size_t tab = 0;   // columns of a tab
  std::size_t fit = 0;   // most columns whose width is <= the wrap width
  // Per block of 256 codepoints above ASCII: whether all of them have the one advance and none is
  // drawn as its code, so that their characters need no look-up each (0: not looked at yet, 1:
  // yes, 2: no).
  std::array<std::uint8_t, 256> blocks{};

  bool one_width(const ImFont& font, unsigned int c) {
    std::uint8_t& block = blocks[c >> 8];
    if (block == 0) {
      block = 1;
      for (unsigned int k = std::max(0x80u, c & ~0xFFu); k <= (c | 0xFFu); ++k) {
        if (advance_of(font, k) != advance || coded(k)) block = 2;
      }
    }
    return block == 1 || (advance_of(font, c) == advance && !coded(c));
  }
};

Columns columns_for(const ImFont& font, float wrap_width, float scale) {
  Columns m;
  const float a = advance_of(font, 'a');
  for (unsigned int c = 1; c < 0x80; ++c) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (advance_of(font, c) != a) return m;
  }
  const float tab = advance_of(font, '\t');
  // Sums stay exact when the advance is a multiple of 1/64 (FreeType's unit).
  if (!(a > 0.0f) || a * 64.0f != std::floor(a * 64.0f) || !(tab > 0.0f)) return m;
  const double tab_columns = static_cast<double>(tab) / a;
  if (tab_columns != std::floor(tab_columns)) return m;
  m.advance = a;
  m.tab = static_cast<std::size_t>(tab_columns);
  const double wrap = static_cast<double>(wrap_width / scale);  // float division, as ImGui does it
  double fit = std::floor(wrap / a);
  while (fit > 0 && fit * a > wrap) fit -= 1;
  while ((fit + 1) * a <= wrap) fit += 1;
  // Rows of a million columns would leave the range where float sums are exact.
  if (fit > 1e6) return m;
  m.fit = static_cast<std::size_t>(fit);
  m.usable = true;
  return m;
}

inline bool blank(char b) { return b == ' ' || b == '\t'; }
inline bool punctuation(char b) { return b == '.' || b == ',' || b == ';' || b == '!' || b == '?' || b == '"'; }
// Bytes of multi-byte characters count as word characters: only ASCII blanks and punctuation
// end words.
inline bool word_char(char b) { return !blank(b) && !punctuation(b); }
inline bool char_start(char b) { return (static_cast<unsigned char>(b) & 0xC0u) != 0x80u; }

// A line the column layout can take, from a row start to its line feed.
struct PlainLine {
  const char* begin;
  const char* content_end;  // the line feed, or a carriage return right before it
  const char* end;          // the line feed
  const char* last_tab;     // or null
  bool ascii;               // one byte per column outside tabs
  std::size_t total;        // columns of [begin, content_end)
};

// What one pass over a line found: where its line feed is and which bytes that matter to the
// column layout it holds before it.
struct LineBytes {
  const char* feed = nullptr;  // the line feed, or null when the text ends first
  bool high = false;           // a byte >= 0x80
  bool nul = false;
  std::size_t returns = 0;
  std::size_t tabs = 0;
  const char* last_return = nullptr;
  const char* last_tab = nullptr;
};

// Scans from `s` to the next line feed. This runs over every line of every frame, so it reads
// sixteen bytes at a time where it can.
LineBytes scan_line_bytes(const char* s, const char* end) {
  LineBytes found;
  const char* p = s;
#if defined(__SSE2__)
  const __m128i feed = _mm_set1_epi8('\n');
  const __m128i ret = _mm_set1_epi8('\r');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i zero = _mm_setzero_si128();
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned feeds = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, feed)));
    unsigned keep = 0xFFFFu;  // lanes before the line feed
    if (feeds != 0) {
      const int k = std::countr_zero(feeds);
      keep = (1u << k) - 1;
      found.feed = p + k;
    }
    found.high = found.high || (static_cast<unsigned>(_mm_movemask_epi8(v)) & keep) != 0;
    found.nul = found.nul || (static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) & keep) != 0;
    if (const unsigned r = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, ret))) & keep; r != 0) {
      found.returns += static_cast<std::size_t>(std::popcount(r));
      found.last_return = p + (31 - std::countl_zero(r));
    }
    if (const unsigned t = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, tab))) & keep; t != 0) {
      found.tabs += static_cast<std::size_t>(std::popcount(t));
      found.last_tab = p + (31 - std::countl_zero(t));
    }
    if (found.feed != nullptr) return found;
  }
#endif
  for (; p < end; ++p) {
    const auto b = static_cast<unsigned char>(*p);
    if (b == '\n') {
      found.feed = p;
      break;
    }
    found.high = found.high || b >= 0x80;
    found.nul = found.nul || b == 0;
    if (b == '\r') found.returns += 1, found.last_return = p;
    if (b == '\t') found.tabs += 1, found.last_tab = p;
  }
  return found;
}

// Characters in [s, e) when every one of them is well-formed UTF-8 up to U+FFFF, not U+3000 (a
// blank to the scan but not to the skip after a wrap) and as wide as the face's ASCII; nothing
// otherwise.
std::optional<std::size_t> count_one_width_chars(const char* s, const char* e, const ImFont& font, Columns& m) {
  std::size_t chars = 0;
  for (const char* p = s; p < e;) {
    const auto b = static_cast<unsigned char>(*p);
    ++chars;
    if (b < 0x80) {
      ++p;
      continue;
    }
    const auto left = static_cast<std::size_t>(e - p);
    const auto b1 = static_cast<unsigned char>(left > 1 ? p[1] : 0);
    if (b >= 0xC2 && b <= 0xDF) {
      if (left < 2 || (b1 & 0xC0) != 0x80) return std::nullopt;
      const unsigned int c = ((b & 0x1Fu) << 6) | (b1 & 0x3Fu);
      if (!m.one_width(font, c)) return std::nullopt;
      p += 2;
    } else if ((b & 0xF0) == 0xE0) {
      const auto b2 = static_cast<unsigned char>(left > 2 ? p[2] : 0);
      if (left < 3 || (b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return std::nullopt;
      if ((b == 0xE0 && b1 < 0xA0) ||                 // overlong
          (b == 0xED && b1 >= 0xA0) ||                // surrogate
          (b == 0xE3 && b1 == 0x80 && b2 == 0x80)) {  // U+3000
        return std::nullopt;
      }
      const unsigned int c = ((b & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
      if (!m.one_width(font, c)) return std::nullopt;
      p += 3;
    } else {
      return std::nullopt;  // a stray byte, an overlong pair or a character above U+FFFF
    }
  }
  return chars;
}

// Finds the line feed that ends the line at `s` (null when there is none) and whether the line
// is plain: no NUL (the wrap scan stops there), no carriage return but one right before the line
// feed (it has no width), and every other character one column wide (count_one_width_chars).
bool plain_line(const char* s, const char* end, const ImFont& font, Columns& m, PlainLine& line) {
  const LineBytes found = scan_line_bytes(s, end);
  const char* const nl = found.feed;
  line.end = nl;
  if (nl == nullptr || found.nul || found.returns > 1 || (found.returns == 1 && found.last_return != nl - 1)) {
    return false;
  }
  line.begin = s;
  line.content_end = found.returns == 1 ? nl - 1 : nl;
  line.last_tab = found.last_tab;
  line.ascii = !found.high;
  std::size_t chars = static_cast<std::size_t>(line.content_end - s);
  if (!line.ascii) {
    const std::optional<std::size_t> counted = count_one_width_chars(s, line.content_end, font, m);
    if (!counted) return false;
    chars = *counted;
  }
  line.total = chars + found.tabs * (m.tab - 1);
  return true;
}

// Columns taken by [b, e) of a plain line.
std::size_t columns(const char* b, const char* e, const PlainLine& line, std::size_t tab) {
  if (b == line.begin && e == line.content_end) return line.total;
  std::size_t n = 0;
  if (line.ascii) {
    n = static_cast<std::size_t>(e - b);
  } else {
    for (const char* p = b; p < e; ++p) n += char_start(*p);
  }
  for (const char* p = b; line.last_tab != nullptr && p < e && p <= line.last_tab; ++p) {
    if (*p == '\t') n += tab - 1;
  }
  return n;
}

// The character at which ImGui's scan from row start `p0` overflows: the first non-blank whose
// end column is past `fit` (blanks never overflow: the scan leaves trailing blanks out). Null
// when the rest of the line fits.
const char* overflow_at(const char* p0, const PlainLine& line, const Columns& m) {
  const char* const nl = line.content_end;
  if (p0 == line.begin && line.total <= m.fit) return nullptr;
  std::size_t col = 0;
  const char* q = p0;
  if (!line.ascii) {
    for (; q < nl; ++q) {
      if (!char_start(*q)) continue;
      const std::size_t w = *q == '\t' ? m.tab : 1;
      if (!blank(*q) && col + w > m.fit) return q;
      col += w;
    }
    return nullptr;
  }
  for (; line.last_tab != nullptr && q < nl && q <= line.last_tab; ++q) {
    const std::size_t w = *q == '\t' ? m.tab : 1;
    if (!blank(*q) && col + w > m.fit) return q;
    col += w;
  }
  // One column per byte from here on.
  const std::size_t ahead = m.fit >= col ? m.fit - col : 0;
  if (static_cast<std::size_t>(nl - q) <= ahead) return nullptr;
  q += ahead;
  while (q < nl && *q == ' ') ++q;
  return q < nl ? q : nullptr;
}

// Where ImGui's scan ends the row that overflows at `over`. A word starts at a non-blank after
// a blank or after punctuation; the scan's `word_end` moves at every character it sees inside a
// word. The row ends where that mark stood when the overflowing word began; when that word
// began the row, it is cut at `over`. (ImGui also cuts a word too wide for any row, but in
// whole columns a word that did not begin the row always fits one.)
const char* row_break(const char* p0, const char* over) {
  const char* start = over;
  while (start > p0 && !(!blank(*start) && !word_char(start[-1]))) --start;
  if (start == p0) return over;
  const char* q = start - 1;
  while (q > p0 && !word_char(q[-1])) --q;
  return blank(*q) ? q : q + 1;
}

struct Row {
  const char* begin;
  const char* end;
  float y;                           // top, as the renderer positions it
  std::size_t line = 0;              // number of the line it starts (from 1), or 0 for a continued line
  std::size_t line_index = 0;        // the line it belongs to, from 0
  const char* line_begin = nullptr;  // that line's first byte
};

// ImFont::RenderText for one row: the same glyph quads at the same positions, each in the
// colour of the run that holds its first byte (`runs`, counted from `row.line_begin`), or in
// `color` outside them.
void draw_row(ImDrawList& draw_list, const ImFont& font, float scale, const Row& row, float x, const ImVec4& clip,
              ImU32 color, const char* text_end, std::span<const ColorRun> runs = {}) {
  // A coded character takes up to three glyphs per byte ("<00A0>" for two bytes).
  const int reserve = 3 * static_cast<int>(row.end - row.begin) + 1;
  draw_list.PrimReserve(reserve * 6, reserve * 4);
  const ImU32 code_color = ImGui::GetColorU32(ImGuiCol_TextDisabled);
  int used = 0;
  const char* s = row.begin;
  // The first run that ends after the row's start; runs are ascending.
  auto run = runs.begin();
  if (!runs.empty()) {
    const auto row_offset = static_cast<std::size_t>(row.begin - row.line_begin);
    run = std::partition_point(runs.begin(), runs.end(), [&](const ColorRun& r) { return r.end <= row_offset; });
  }
  while (s < row.end) {
    ImU32 glyph_color = color;
    if (run != runs.end()) {
      const auto offset = static_cast<std::size_t>(s - row.line_begin);
      while (run != runs.end() && run->end <= offset) ++run;
      if (run != runs.end() && run->begin <= offset) glyph_color = run->color;
    }
    unsigned int c;
    const char* const at = s;
    s = decode(s, text_end, c);
    if (c == '\r' && !line_end_cr(at, text_end)) continue;
    auto draw_glyph = [&](unsigned int shown, ImU32 shown_color) {
      const ImFontGlyph* glyph = font.FindGlyph(static_cast<ImWchar>(shown));
      if (glyph == nullptr) return;
      if (glyph->Visible) {
        const float x1 = x + glyph->X0 * scale;
        const float x2 = x + glyph->X1 * scale;
        const float y1 = row.y + glyph->Y0 * scale;
        const float y2 = row.y + glyph->Y1 * scale;
        if (x1 <= clip.z && x2 >= clip.x && used < reserve) {
          draw_list.PrimRectUV(ImVec2(x1, y1), ImVec2(x2, y2), ImVec2(glyph->U0, glyph->V0),
                               ImVec2(glyph->U1, glyph->V1), shown_color);
          ++used;
        }
      }
      x += glyph->AdvanceX * scale;
    };
    if (coded(c) || c == '\r') {
      char code[12];
      const int n = code_of(c, code);
      for (int i = 0; i < n; ++i) draw_glyph(static_cast<unsigned char>(code[i]), code_color);
    } else {
      draw_glyph(c, glyph_color);
    }
  }
  draw_list.PrimUnreserve((reserve - used) * 6, (reserve - used) * 4);
}

// Receives the rows of a layout in text order: [begin, end) and its width in pixels. A row
// that ends the text without width adds no height but is still drawn (`counts` false).
class RowSink {
 public:
  virtual void row(const char* begin, const char* end, float width, bool counts) = 0;

 protected:
  ~RowSink() = default;
};

// Splits a text into rows exactly as ImGui's wrapped text does. Lines the column layout can take
// are settled a line at a time (lay_out_plain_line); everything else follows ImGui's own
// character scan (lay_out_by_scan).
class RowLayout {
 public:
  RowLayout(const ImFont& font, float scale, float wrap_width, const char* begin, const char* end, RowSink& sink)
      : font_(font),
        scale_(scale),
        wrap_width_(wrap_width),
        end_(end),
        sink_(sink),
        metrics_(columns_for(font, wrap_width, scale)),
        column_width_(metrics_.advance * scale),
        s_(begin),
        row_begin_(begin),
        scan_only_until_(begin) {}

  // Returns whether any row added height.
  bool run() {
    while (s_ < end_) {
      if (need_scan_ && metrics_.usable && s_ >= scan_only_until_ && lay_out_plain_line()) continue;
      lay_out_by_scan();
    }
    // The last row counts when it has width (or when there is no row at all).
    const bool counts = line_width_ > 0.0f || !any_rows_;
    if (counts || row_begin_ < end_) sink_.row(row_begin_, end_, line_width_, counts);
    return any_rows_ || counts;
  }

 private:
  void finish_row(const char* row_begin, const char* row_end, float width) {
    any_rows_ = true;
    sink_.row(row_begin, row_end, width, true);
  }
  float width_of(const char* b, const char* e, const PlainLine& line) const {
    return static_cast<float>(columns(b, e, line, metrics_.tab) * column_width_);
  }

  // The rest of a plain line at s_, row by row in columns; every row starts a fresh scan.
  // Returns false (and remembers how far) when the line is not plain.
  bool lay_out_plain_line() {
    PlainLine line;
    if (!plain_line(s_, end_, font_, metrics_, line)) {
      scan_only_until_ = line.end == nullptr ? end_ : line.end + 1;
      return false;
    }
    const char* const nl = line.end;
    const char* p0 = s_;
    bool force = force_one_;
    for (;;) {
      const char* over = overflow_at(p0, line, metrics_);
      if (over == nullptr) {
        // The rest fits; the line feed ends the row and ImGui's scan carries on past it.
        finish_row(p0, nl, width_of(p0, line.content_end, line));
        s_ = nl + 1;
        force_one_ = false;
        break;
      }
      const char* stop = row_break(p0, over);
      if (stop == p0 && force) stop += ImTextCountUtf8BytesFromChar(p0, nl);
      finish_row(p0, stop, width_of(p0, stop, line));
      const char* next = stop;
      while (next < line.content_end && blank(*next)) ++next;
      if (next == nl) {
        // The wrap's skip takes the line feed too; the next line starts a fresh scan.
        s_ = nl + 1;
        force_one_ = true;
        break;
      }
      if (next == line.content_end) {
        // The skip stops at the carriage return: it makes a row of its own, which the line
        // feed ends, and the scan carries on past it.
        finish_row(next, nl, 0.0f);
        s_ = nl + 1;
        force_one_ = false;
        break;
      }
      p0 = next;
      force = true;
    }
    row_begin_ = s_;
    return true;
  }

  // One step of ImGui's scan: a wrap, a line feed or one character.
  void lay_out_by_scan() {
    if (need_scan_) {
      const Scan found = scan_row(font_, scale_, s_, end_, wrap_width_);
      need_scan_ = false;
      past_newline_ = found.kind == Scan::Kind::newline;
      eol_ = found.pos;
      if (!past_newline_ && force_one_ && eol_ == s_) ++eol_;  // at least one character per row
    }

    if (!past_newline_ && s_ >= eol_) {
      finish_row(row_begin_, s_, line_width_);
      line_width_ = 0.0f;
      // A wrap skips the blanks that follow, and one line feed.
      while (s_ < end_) {
        const char c = *s_;
        if (ImCharIsBlankA(c)) {
          ++s_;
        } else if (c == '\n') {
          ++s_;
          break;
        } else {
          break;
        }
      }
      row_begin_ = s_;
      need_scan_ = true;
      force_one_ = true;
      return;
    }

    unsigned int c;
    const char* next = decode(s_, end_, c);
    const char* here = s_;
    s_ = next;
    if (c < 32) {
      if (c == '\n') {
        finish_row(row_begin_, here, line_width_);
        line_width_ = 0.0f;
        row_begin_ = s_;
        // ImGui's scan went on past this newline; its result is what a new scan finds, minus
        // the one-character rule.
        need_scan_ = true;
        force_one_ = false;
        return;
      }
      if (c == '\r') {
        if (!line_end_cr(here, end_)) return;
        // Ends the line like a line feed, with its code drawn in the row.
        finish_row(row_begin_, s_, line_width_ + code_advance(font_, c) * scale_);
        line_width_ = 0.0f;
        row_begin_ = s_;
        need_scan_ = true;
        force_one_ = false;
        return;
      }
    }
    line_width_ += char_advance(font_, c) * scale_;
  }

  const ImFont& font_;
  const float scale_;
  const float wrap_width_;
  const char* const end_;
  RowSink& sink_;
  Columns metrics_;
  const double column_width_;

  const char* s_;
  float line_width_ = 0.0f;
  // Where the current row must wrap. `need_scan_` means it is not known yet; `force_one_` says
  // whether that scan starts a new row (ImGui then shows at least one character) or continues
  // the scan that ended at the previous newline (it does not).
  bool need_scan_ = true;
  bool force_one_ = true;
  bool past_newline_ = false;  // the known wrap lies beyond the next newline
  const char* eol_ = nullptr;
  const char* row_begin_;
  const char* scan_only_until_;  // the line there was found not plain
  bool any_rows_ = false;
};

// Collects the item size (as ImFont::CalcTextSizeA measures it) and the rows inside the clip
// rectangle, placed as ImFont::RenderText places them (rows advance by FontSize * scale from the
// floored position).
class VisibleRows final : public RowSink {
 public:
  VisibleRows(const char* text, const char* text_end, float size_line_height, float draw_line_height, float top,
              const ImVec4& clip,
              std::optional<std::size_t> reveal = std::nullopt)
      : text_(text),
        text_end_(text_end),
        size_line_height_(size_line_height),
        draw_line_height_(draw_line_height),
        draw_y_(top),
        clip_(clip),
        reveal_(reveal) {}

  void row(const char* begin, const char* end, float width, bool counts) override {
    // Every line begins a row of its own, so counting rows that follow a line feed numbers them.
    const bool starts_line = begin == text_ || begin[-1] == '\n' || (begin[-1] == '\r' && line_end_cr(begin - 1, text_end_));
    lines += starts_line ? 1 : 0;
    if (starts_line) line_begin_ = begin;
    if (reveal_ && !reveal_y && static_cast<std::size_t>(end - text_) >= *reveal_) reveal_y = draw_y_;
    if (reveal_line && !reveal_line_y && starts_line && lines == *reveal_line) reveal_line_y = draw_y_;
    if (draw_y_ + 2 * draw_line_height_ >= clip_.y && draw_y_ - draw_line_height_ <= clip_.w &&
        (begin < end || (counts && starts_line))) {
      visible.push_back(Row{begin, end, draw_y_, starts_line && counts ? lines : 0, lines - 1, line_begin_});
    }
    if (!counts) return;
    size.x = std::max(size.x, width);
    size.y += size_line_height_;
    draw_y_ += draw_line_height_;
  }

  std::vector<Row> visible;
  ImVec2 size{0.0f, 0.0f};
  std::size_t lines = 0;
  std::optional<float> reveal_y;
  std::optional<std::size_t> reveal_line;
  std::optional<float> reveal_line_y;

 private:
  const char* text_;
  const char* text_end_;
  const char* line_begin_ = nullptr;
  float size_line_height_, draw_line_height_, draw_y_;
  ImVec4 clip_;
  std::optional<std::size_t> reveal_;
};

// Width of [row.begin, stop) as draw_row advances the pen.
float width_to(const ImFont& font, float scale, const Row& row, const char* stop, const char* text_end) {
  float x = 0.0f;
  for (const char* s = row.begin; s < stop && s < row.end;) {
    unsigned int c;
    const char* const at = s;
    s = decode(s, text_end, c);
    if (c == '\r') {
      if (line_end_cr(at, text_end)) x += code_advance(font, c) * scale;
    } else if (coded(c)) {
      x += char_advance(font, c) * scale;
    } else if (const ImFontGlyph* glyph = font.FindGlyph(static_cast<ImWchar>(c))) {
      x += glyph->AdvanceX * scale;
    }
  }
  return x;
}

// The byte offset in `row` nearest to pen position `x` (relative to the row's left edge).
const char* offset_at(const ImFont& font, float scale, const Row& row, float x, const char* text_end) {
  float pen = 0.0f;
  for (const char* s = row.begin; s < row.end;) {
    unsigned int c;
    const char* next = decode(s, text_end, c);
    const ImFontGlyph* glyph = c == '\r' || coded(c) ? nullptr : font.FindGlyph(static_cast<ImWchar>(c));
    float advance = coded(c) ? char_advance(font, c) * scale : glyph != nullptr ? glyph->AdvanceX * scale : 0.0f;
    if (line_end_cr(s, text_end)) advance = code_advance(font, c) * scale;
    if (pen + advance / 2 > x) return s;
    pen += advance;
    s = next;
  }
  return row.end;
}

// Fills the part of `row` that [from, to) covers.
void mark_range(ImDrawList& draw_list, const ImFont& font, float scale, const Row& row, float x, float height,
                std::size_t from, std::size_t to, const char* text, const char* text_end, ImU32 color) {
  const char* b = std::max(row.begin, text + from);
  const char* e = std::min(row.end, text + to);
  const bool takes_feed = text + to > row.end && row.end < text_end && *row.end == '\n';
  if (b > e || (b == e && !takes_feed)) return;
  const float x1 = x + width_to(font, scale, row, b, text_end);
  float x2 = x + width_to(font, scale, row, e, text_end);
  if (takes_feed) x2 += font.FallbackAdvanceX * scale * 0.5f;  // a selected line feed shows as a sliver
  draw_list.AddRectFilled(ImVec2(x1, row.y), ImVec2(x2, row.y + height), color);
}

// What both text items start from: the window they go in (none when it skips its items), the
// current font at its current size, and the text's bounds (an empty text still points at a
// valid string).
struct TextItem {
  ImGuiWindow* window;
  const ImFont& font;
  float size;   // of the font as drawn
  float scale;  // of the font's own size
  const char* begin;
  const char* end;
};

std::optional<TextItem> text_item(std::string_view text) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return std::nullopt;
  const ImGuiContext& g = *GImGui;
  const char* const begin = text.empty() ? "" : text.data();
  return TextItem{window, *g.Font, g.FontSize, g.FontSize / g.Font->FontSize, begin, begin + text.size()};
}

}  // namespace

void wrapped_text(std::string_view text) {
  const std::optional<TextItem> item = text_item(text);
  if (!item) return;
  const auto& [window, font, size, scale, begin, end] = *item;
  const ImVec2 text_pos(window->DC.CursorPos.x, window->DC.CursorPos.y + window->DC.CurrLineTextBaseOffset);
  const float wrap_width = ImGui::CalcWrapWidthForPos(window->DC.CursorPos, 0.0f);
  const ImVec4 clip = window->DrawList->_CmdHeader.ClipRect;

  VisibleRows rows(begin, end, size, font.FontSize * scale, IM_FLOOR(text_pos.y), clip);
  RowLayout(font, scale, wrap_width, begin, end, rows).run();
  ImVec2 text_size = rows.size;
  text_size.x = IM_FLOOR(text_size.x + 0.99999f);
  if (begin == end) text_size = ImVec2(0.0f, size);

  const ImRect bb(text_pos, ImVec2(text_pos.x + text_size.x, text_pos.y + text_size.y));
  ImGui::ItemSize(text_size, 0.0f);
  if (!ImGui::ItemAdd(bb, 0)) return;

  const ImU32 color = ImGui::GetColorU32(ImGuiCol_Text);
  if ((color & IM_COL32_A_MASK) == 0 || begin == end) return;
  if (IM_FLOOR(text_pos.y) > clip.w) return;
  const float draw_x = IM_FLOOR(text_pos.x);
  for (const Row& row : rows.visible) draw_row(*window->DrawList, font, scale, row, draw_x, clip, color, end);
}

namespace {

// Lines of the text last shown as file_text counts them, so the gutter's width does not cost a
// pass per frame.
std::size_t line_count(std::string_view text) {
  static const char* cached_data = nullptr;
  static std::size_t cached_size = 0;
  static std::size_t cached_lines = 0;
  if (text.data() != cached_data || text.size() != cached_size) {
    cached_data = text.data();
    cached_size = text.size();
    cached_lines = 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    // And the carriage returns that end lines of their own (no line feed after them).
    for (std::size_t p = text.find('\r'); p != std::string_view::npos; p = text.find('\r', p + 1)) {
      cached_lines += p + 1 == text.size() || text[p + 1] != '\n' ? 1 : 0;
    }
  }
  return cached_lines;
}

}  // namespace

FileTextLayout file_text(std::string_view text, const FileTextMarks& marks) {
  const ShowCodes codes;
  FileTextLayout result;
  const std::optional<TextItem> item = text_item(text);
  if (!item) return result;
  const auto& [window, font, size, scale, begin, end] = *item;
  // The gutter: the widest line number, right-aligned, and a gap.
  char digits[24];
  const int digit_count = std::snprintf(digits, sizeof digits, "%zu", line_count(text));
  const float digit_width = advance_of(font, '0') * scale;
  const float gutter = digit_width * static_cast<float>(digit_count) + 2.0f * digit_width;

  const ImVec2 start = window->DC.CursorPos;
  const ImVec2 text_pos(start.x + gutter, start.y + window->DC.CurrLineTextBaseOffset);
  const float wrap_width = ImGui::CalcWrapWidthForPos(ImVec2(start.x + gutter, start.y), 0.0f);
  const ImVec4 clip = window->DrawList->_CmdHeader.ClipRect;

  const float row_height = font.FontSize * scale;
  VisibleRows rows(begin, end, size, row_height, IM_FLOOR(text_pos.y), clip, marks.reveal);
  rows.reveal_line = marks.reveal_line;
  RowLayout(font, scale, wrap_width, begin, end, rows).run();
  ImVec2 text_size = rows.size;
  text_size.x = IM_FLOOR(text_size.x + 0.99999f);
  if (begin == end) text_size = ImVec2(0.0f, size);
  result.reveal_y = rows.reveal_y;
  result.reveal_line_y = rows.reveal_line_y;
  result.lines = rows.lines;
  for (const Row& row : rows.visible) {
    if (row.y >= clip.y - 0.5f) {
      result.top_line = row.line_index + 1;
      break;
    }
  }

  const ImRect bb(start, ImVec2(text_pos.x + text_size.x, text_pos.y + text_size.y));
  ImGui::ItemSize(ImVec2(gutter + text_size.x, text_size.y), 0.0f);
  result.min = bb.Min;
  result.max = bb.Max;
  if (!ImGui::ItemAdd(bb, 0)) return result;

  const float draw_x = IM_FLOOR(text_pos.x);
  ImDrawList& draw_list = *window->DrawList;
  // The offset under the pointer, for selecting: rows above the first visible one cannot be
  // under it, and below the last the text ends.
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  if (ImGui::IsWindowHovered() || ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
    if (!rows.visible.empty() && mouse.y >= rows.visible.front().y) {
      const char* hit = end;
      for (const Row& row : rows.visible) {
        if (mouse.y < row.y + row_height) {
          hit = offset_at(font, scale, row, mouse.x - draw_x, end);
          break;
        }
      }
      result.offset_under_mouse = static_cast<std::size_t>(hit - begin);
    } else if (!rows.visible.empty()) {
      result.offset_under_mouse = static_cast<std::size_t>(rows.visible.front().begin - begin);
    }
  }

  const ImU32 selection_color = ImGui::GetColorU32(ImGuiCol_TextSelectedBg);
  const ImU32 match_color = IM_COL32(0x8A, 0x6D, 0x1E, 0xB0);
  const ImU32 current_color = IM_COL32(0xE0, 0x9A, 0x28, 0xE0);
  const ImU32 number_color = ImGui::GetColorU32(ImGuiCol_TextDisabled);
  for (const Row& row : rows.visible) {
    if (marks.marked_line && row.line_index + 1 == *marks.marked_line) {
      draw_list.AddRectFilled(ImVec2(start.x, row.y), ImVec2(std::max(clip.z, draw_x), row.y + row_height),
                              marks.marked_color);
    }
    const auto row_begin = static_cast<std::size_t>(row.begin - begin);
    if (marks.match_length > 0 && !marks.matches.empty()) {
      // Matches that end inside or after this row's start.
      auto it = std::lower_bound(marks.matches.begin(), marks.matches.end(),
                                 row_begin >= marks.match_length ? row_begin - marks.match_length + 1 : 0);
      for (; it != marks.matches.end() && *it < static_cast<std::size_t>(row.end - begin) + (row.end == row.begin);
           ++it) {
        const bool current =
            marks.current_match && *marks.current_match == static_cast<std::size_t>(it - marks.matches.begin());
        mark_range(draw_list, font, scale, row, draw_x, row_height, *it, *it + marks.match_length, begin, end,
                   current ? current_color : match_color);
      }
    }
    if (marks.selection_begin < marks.selection_end) {
      mark_range(draw_list, font, scale, row, draw_x, row_height, marks.selection_begin, marks.selection_end, begin,
                 end, selection_color);
    }
    if (row.line != 0) {
      const int n = std::snprintf(digits, sizeof digits, "%zu", row.line);
      const float x = start.x + gutter - digit_width * (1.0f + static_cast<float>(n));
      draw_list.AddText(&font, size, ImVec2(x, row.y), number_color, digits, digits + n);
    }
  }
  const ImU32 color = ImGui::GetColorU32(ImGuiCol_Text);
  if ((color & IM_COL32_A_MASK) == 0 || begin == end) return result;
  for (const Row& row : rows.visible) {
    if (row.begin == row.end) continue;
    const std::span<const ColorRun> runs =
        marks.colors != nullptr ? marks.colors->runs(row.line_index) : std::span<const ColorRun>{};
    draw_row(draw_list, font, scale, row, draw_x, clip, color, end, runs);
  }
  return result;
}

}  // namespace vantrel::desktop::ui
