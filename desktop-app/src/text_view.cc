#include "vantrel_desktop/text_view.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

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

inline float advance(const ImFont& font, unsigned int c) {
  return static_cast<int>(c) < font.IndexAdvanceX.Size ? font.IndexAdvanceX.Data[c] : font.FallbackAdvanceX;
}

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
        s = next_s;
        continue;
      }
    }
    const float char_width = advance(font, c);
    if (ImCharIsBlankW(c)) {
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

// Fixed advances of the font for plain ASCII lines: one advance shared by every character but
// tab, carriage return and line feed. Absent when the font's ASCII advances differ (a
// proportional face), and then every line takes the full scan.
struct AsciiMetrics {
  bool uniform = false;
  float advance = 0.0f;  // unscaled
  float tab = 0.0f;      // unscaled
};

AsciiMetrics ascii_metrics(const ImFont& font) {
  AsciiMetrics m;
  m.advance = advance(font, 'a');
  m.tab = advance(font, '\t');
  for (unsigned int c = 1; c < 0x80; ++c) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (advance(font, c) != m.advance) return m;
  }
  m.uniform = m.advance > 0.0f && m.tab > 0.0f;
  return m;
}

// A line that certainly fits on one row: no byte outside printable-or-control ASCII, no NUL
// (the wrap scan stops there) and a width below the wrap width with room to spare. Returns the
// line's width (scaled) or a negative value when the line needs the full scan.
float plain_line_width(const char* s, const char* nl, const AsciiMetrics& m, double wrap_unscaled,
                       float scale) {
  unsigned int high = 0;
  unsigned int nul = 0;
  std::size_t tabs = 0;
  std::size_t returns = 0;
  for (const char* p = s; p < nl; ++p) {
    const auto b = static_cast<unsigned char>(*p);
    high |= b & 0x80u;
    nul |= b == 0;
    tabs += b == '\t';
    returns += b == '\r';
  }
  if (high != 0 || nul != 0) return -1.0f;
  const std::size_t others = static_cast<std::size_t>(nl - s) - tabs - returns;
  const double width = static_cast<double>(others) * m.advance + static_cast<double>(tabs) * m.tab;
  // The margin keeps float rounding in ImGui's running sums from deciding a close call.
  if (!(width < wrap_unscaled * (1.0 - 1e-6))) return -1.0f;
  return static_cast<float>(width * scale);
}

struct Row {
  const char* begin;
  const char* end;
  float y;  // top, as the renderer positions it
};

// ImFont::RenderText for one row: the same glyph quads at the same positions.
void draw_row(ImDrawList& draw_list, const ImFont& font, float scale, const Row& row, float x,
              const ImVec4& clip, ImU32 color, const char* text_end) {
  const int reserve = static_cast<int>(row.end - row.begin) + 1;
  draw_list.PrimReserve(reserve * 6, reserve * 4);
  int used = 0;
  const char* s = row.begin;
  while (s < row.end) {
    unsigned int c;
    s = decode(s, text_end, c);
    if (c == '\r') continue;
    const ImFontGlyph* glyph = font.FindGlyph(static_cast<ImWchar>(c));
    if (glyph == nullptr) continue;
    const float char_width = glyph->AdvanceX * scale;
    if (glyph->Visible) {
      const float x1 = x + glyph->X0 * scale;
      const float x2 = x + glyph->X1 * scale;
      const float y1 = row.y + glyph->Y0 * scale;
      const float y2 = row.y + glyph->Y1 * scale;
      if (x1 <= clip.z && x2 >= clip.x && used < reserve) {
        draw_list.PrimRectUV(ImVec2(x1, y1), ImVec2(x2, y2), ImVec2(glyph->U0, glyph->V0),
                             ImVec2(glyph->U1, glyph->V1), color);
        ++used;
      }
    }
    x += char_width;
  }
  draw_list.PrimUnreserve((reserve - used) * 6, (reserve - used) * 4);
}

}  // namespace

void wrapped_text(std::string_view text) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  ImGuiContext& g = *GImGui;
  const ImFont& font = *g.Font;
  const float size = g.FontSize;
  const float scale = size / font.FontSize;

  const char* const begin = text.empty() ? "" : text.data();
  const char* const end = begin + text.size();
  const ImVec2 text_pos(window->DC.CursorPos.x, window->DC.CursorPos.y + window->DC.CurrLineTextBaseOffset);
  const float wrap_width = ImGui::CalcWrapWidthForPos(window->DC.CursorPos, 0.0f);
  const ImVec4 clip = window->DrawList->_CmdHeader.ClipRect;

  // Rows are laid out like ImFont::CalcTextSizeA (the item size) and placed like
  // ImFont::RenderText (whose rows advance by FontSize * scale from the floored position).
  const float size_line_height = size;
  const float draw_line_height = font.FontSize * scale;
  const float draw_x = IM_FLOOR(text_pos.x);
  float draw_y = IM_FLOOR(text_pos.y);
  std::vector<Row> visible;
  auto finish_row = [&](const char* row_begin, const char* row_end) {
    if (draw_y + 2 * draw_line_height >= clip.y && draw_y - draw_line_height <= clip.w && row_begin < row_end) {
      visible.push_back(Row{row_begin, row_end, draw_y});
    }
    draw_y += draw_line_height;
  };

  const AsciiMetrics metrics = ascii_metrics(font);
  const double wrap_unscaled = static_cast<double>(wrap_width) / scale;

  ImVec2 text_size(0.0f, 0.0f);
  float line_width = 0.0f;
  // Where the current row must wrap. `need_scan` means it is not known yet; `force_one` says
  // whether that scan starts a new row (ImGui then shows at least one character) or continues
  // the scan that ended at the previous newline (it does not).
  bool need_scan = true;
  bool force_one = true;
  bool past_newline = false;  // the known wrap lies beyond the next newline
  const char* eol = nullptr;
  const char* row_begin = begin;

  const char* s = begin;
  while (s < end) {
    if (need_scan) {
      // Every scan starts a row afresh, so a rest of line that surely fits is one row.
      if (metrics.uniform) {
        const char* nl = static_cast<const char*>(std::memchr(s, '\n', static_cast<std::size_t>(end - s)));
        if (nl != nullptr) {
          const float width = plain_line_width(s, nl, metrics, wrap_unscaled, scale);
          if (width >= 0.0f) {
            // The whole line is one row; the scan that ImGui would run carries on past it.
            text_size.x = std::max(text_size.x, width);
            text_size.y += size_line_height;
            finish_row(s, nl);
            s = nl + 1;
            row_begin = s;
            force_one = false;
            continue;
          }
        }
      }
      const Scan found = scan_row(font, scale, s, end, wrap_width);
      need_scan = false;
      past_newline = found.kind == Scan::Kind::newline;
      eol = found.pos;
      if (!past_newline && force_one && eol == s) ++eol;  // at least one character per row
    }

    if (!past_newline && s >= eol) {
      text_size.x = std::max(text_size.x, line_width);
      text_size.y += size_line_height;
      line_width = 0.0f;
      finish_row(row_begin, s);
      // A wrap skips the blanks that follow, and one line feed.
      while (s < end) {
        const char c = *s;
        if (ImCharIsBlankA(c)) {
          ++s;
        } else if (c == '\n') {
          ++s;
          break;
        } else {
          break;
        }
      }
      row_begin = s;
      need_scan = true;
      force_one = true;
      continue;
    }

    unsigned int c;
    const char* next = decode(s, end, c);
    const char* here = s;
    s = next;
    if (c < 32) {
      if (c == '\n') {
        text_size.x = std::max(text_size.x, line_width);
        text_size.y += size_line_height;
        line_width = 0.0f;
        finish_row(row_begin, here);
        row_begin = s;
        // ImGui's scan went on past this newline; its result is what a new scan finds, minus
        // the one-character rule.
        need_scan = true;
        force_one = false;
        continue;
      }
      if (c == '\r') continue;
    }
    line_width += advance(font, c) * scale;
  }
  text_size.x = std::max(text_size.x, line_width);
  if (line_width > 0.0f || text_size.y == 0.0f) text_size.y += size_line_height;
  if (row_begin < end) finish_row(row_begin, end);
  text_size.x = IM_FLOOR(text_size.x + 0.99999f);
  if (begin == end) text_size = ImVec2(0.0f, size);

  const ImRect bb(text_pos, ImVec2(text_pos.x + text_size.x, text_pos.y + text_size.y));
  ImGui::ItemSize(text_size, 0.0f);
  if (!ImGui::ItemAdd(bb, 0)) return;

  const ImU32 color = ImGui::GetColorU32(ImGuiCol_Text);
  if ((color & IM_COL32_A_MASK) == 0 || begin == end) return;
  if (IM_FLOOR(text_pos.y) > clip.w) return;
  for (const Row& row : visible) draw_row(*window->DrawList, font, scale, row, draw_x, clip, color, end);
}

}  // namespace vantrel::desktop::ui
