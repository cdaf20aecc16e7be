/*
 * Draws a parsed markdown document block by block through the ImGui draw list and returns the
 * index of a link clicked in this frame. draw() keeps one height per block: estimate() supplies it
 * cheaply, and draw_block() replaces it with the real one once the block comes into view, so long
 * documents are not laid out in full. Runs of text go through RunLayout, which wraps them and
 * carries its pen position from one run to the next. Code blocks take their colours from a
 * Highlighter kept per block, advanced under a time budget shared by the whole frame. A change of
 * document drops heights and highlighters; a change of width drops only the heights.
 */
#include "vantrel_desktop/ui/markdown_view.h"

#include <algorithm>
#include <cmath>
#include <cfloat>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>

#include <imgui.h>

#include "vantrel_desktop/ui/fonts.h"
#include "vantrel_desktop/ui/highlight.h"
#include "vantrel_desktop/ui/widgets.h"

namespace vantrel::desktop::ui {

namespace md = markdown;

namespace {

constexpr ImU32 kLinkColor = IM_COL32(0x6C, 0xB6, 0xFF, 0xFF);
constexpr ImU32 kCodeBackground = IM_COL32(0x30, 0x33, 0x3A, 0xFF);
constexpr ImU32 kQuoteBar = IM_COL32(0x5A, 0x60, 0x6B, 0xFF);
constexpr ImU32 kRuleColor = IM_COL32(0x50, 0x55, 0x60, 0xFF);
constexpr int kMaxIndentLevels = 12;  // deeper nesting draws at this depth
constexpr float kSlant = 0.2f;        // emphasis: x shift per unit of height above the baseline
// Syntax colouring of the code blocks in view, per frame.
constexpr std::chrono::microseconds kCodeColorBudget{1500};

// AddText and CalcTextSizeA use the size they are given as it is, so the global scale has to be
// multiplied in here.
float px(ImFont* font) { return font->FontSize * ImGui::GetIO().FontGlobalScale; }

}  // namespace

// Sizes are in screen pixels with the global font scale already applied.
struct MarkdownView::Fonts {
  ImFont* body;
  ImFont* heading;
  ImFont* mono;
  float body_size, heading_size, mono_size;
};

namespace {

using Fonts = MarkdownView::Fonts;

Fonts fonts() {
  Fonts f{face(Face::body), face(Face::heading), face(Face::mono), 0, 0, 0};
  f.body_size = px(f.body);
  f.heading_size = px(f.heading);
  f.mono_size = px(f.mono);
  return f;
}

// Judges by the lead byte alone: 0xD0 gives 2, 0xE2 gives 3, and a stray continuation byte gives
// 1. The result is cut to the bytes left, so a truncated character cannot run past `end`. Needs p
// < end.
std::size_t utf8_length(const char* p, const char* end) {
  const auto b = static_cast<unsigned char>(*p);
  const std::size_t n = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  return std::min<std::size_t>(n, static_cast<std::size_t>(end - p));
}

// Lays out styled runs in a column, breaking lines at spaces (or anywhere in a word longer than
// the column), and draws them when `paint`.
class RunLayout {
 public:
  RunLayout(const md::Document& doc, float x0, float y0, float width, ImFont* font, float size, bool paint,
            bool strong_all, ImU32 color)
      : doc_(doc), x0_(x0), width_(std::max(width, size)), font_(font), size_(size), line_height_(size * 1.35f),
        paint_(paint), strong_all_(strong_all), color_(color), x_(x0), y_(y0) {}

  // Appends one run at the current pen position, so a style change in mid-line continues on that
  // line. Measuring and painting take the same path, which is what makes their heights agree.
  void run(const md::Run& run, std::optional<std::size_t>& clicked) {
    const Fonts f = fonts();
    const bool code = (run.style & md::kCode) != 0;
    ImFont* font = code ? f.mono : font_;
    // Code keeps its ratio to the body font but never exceeds the surrounding text. With body 16
    // and mono 14, code in a 24 pixel heading gets min(24, 14 * 24 / 16) = 21.
    const float size = code ? std::min(size_, f.mono_size * size_ / f.body_size) : size_;
    const char* p = doc_.text.data() + run.begin;
    const char* end = doc_.text.data() + run.end;
    while (p < end) {
      if (*p == '\n') {
        new_line();
        ++p;
        continue;
      }
      const char* line_end = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      if (line_end == nullptr) line_end = end;
      // Spaces are dropped at the start of a line, so the space at which a line was broken does
      // not indent the next one.
      if (x_ == x0_) {
        while (p < line_end && *p == ' ') ++p;
        if (p == line_end) continue;
      }
      const float room = x0_ + width_ - x_;
      const char* word_end = p;
      while (word_end < line_end && *word_end != ' ') ++word_end;
      const float word = font->CalcTextSizeA(size, FLT_MAX, 0.0f, p, word_end).x;
      // A word that does not fit in the rest of the line moves down whole. At the line start this
      // test fails, so a word longer than the column goes on to be split below instead of looping
      // here.
      if (x_ > x0_ && word > room && word_end > p) {
        new_line();
        continue;
      }
      // This call takes a scale relative to the font's own size, not a pixel size.
      const char* brk = font->CalcWordWrapPositionA(size / font->FontSize, p, line_end, room);
      // At least one character is consumed even when none fits; otherwise the loop would never
      // advance.
      if (brk <= p) brk = p + utf8_length(p, line_end);
      const float w = font->CalcTextSizeA(size, FLT_MAX, 0.0f, p, brk).x;
      piece(run, font, size, p, brk, w, clicked);
      x_ += w;
      p = brk;
      if (p < line_end) new_line();
    }
  }

  // The current line counts only if something stands on it, so a trailing newline adds no empty
  // line. The result is relative to set_top(), which must be given the same y as the constructor.
  float height() const { return (x_ > x0_ ? y_ + line_height_ : y_) - top_; }
  void set_top(float top) { top_ = top; }

 private:
  void new_line() {
    x_ = x0_;
    y_ += line_height_;
  }

  // Draws one unbroken stretch of a line. It leaves x_ alone, since run() advances it in measuring
  // passes too.
  void piece(const md::Run& run, ImFont* font, float size, const char* b, const char* e, float w,
             std::optional<std::size_t>& clicked) {
    if (!paint_ || b == e) return;
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float top = y_ + (line_height_ - size) * 0.5f;
    const ImVec2 min(x_, top), max(x_ + w, top + size);
    ImU32 color = color_;
    // Later tests win: image colour replaces strong, and the link colour replaces both.
    if ((run.style & md::kStrong) != 0 || strong_all_) color = style_color(TextStyle::strong);
    if ((run.style & md::kImage) != 0) color = style_color(TextStyle::weak);
    if ((run.style & md::kCode) != 0) {
      list->AddRectFilled(ImVec2(min.x - 1, y_ + 1), ImVec2(max.x + 1, y_ + line_height_ - 1), kCodeBackground, 3.0f);
    }
    const bool link = (run.style & md::kLink) != 0;
    bool hovered = false;
    if (link) {
      color = kLinkColor;
      hovered = ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(min, max);
    }
    // Marks where this piece's vertices begin, so the slant below moves its glyphs, including the
    // second bold copy, but not the code background drawn before.
    const int first_vertex = list->VtxBuffer.Size;
    list->AddText(font, size, min, color, b, e);
    // Bold is made by drawing the same text again 0.7 pixels to the right.
    if ((run.style & md::kStrong) != 0 || strong_all_) list->AddText(font, size, ImVec2(min.x + 0.7f, min.y), color, b, e);
    if ((run.style & md::kEmphasis) != 0 || (run.style & md::kImage) != 0) {
      const float baseline = max.y - size * 0.2f;
      for (int i = first_vertex; i < list->VtxBuffer.Size; ++i) {
        // Shears the glyphs around the baseline. At size 20 the baseline lies 16 below the top, so
        // the top edge moves 3.2 pixels right and the bottom edge 0.8 left.
        list->VtxBuffer[i].pos.x += (baseline - list->VtxBuffer[i].pos.y) * kSlant;
      }
    }
    if ((run.style & md::kStrike) != 0) {
      const float mid = (min.y + max.y) * 0.5f + 1.0f;
      list->AddLine(ImVec2(min.x, mid), ImVec2(max.x, mid), color);
    }
    if (link) {
      if (hovered) {
        list->AddLine(ImVec2(min.x, max.y), ImVec2(max.x, max.y), color);
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        const std::string& target = doc_.links[run.link];
        want_glyphs(target);
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(target.data(), target.data() + target.size());
        ImGui::EndTooltip();
      }
      // A link counts as clicked when the button is released over it. A wrapped link is several
      // pieces, each with its own rectangle and its own recorder entry, all reporting the same
      // index.
      const bool released = hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Left);
      if (released) clicked = run.link;
      if (Recorder* r = recorder()) {
        r->drawn.push_back(DrawnWidget{.kind = WidgetKind::selectable, .text = std::string(b, e), .min = min,
                                       .max = max, .highlighted = false, .clicked = released,
                                       .style = TextStyle::body, .color = kLinkColor});
      }
    }
  }

  const md::Document& doc_;
  float x0_, width_;
  ImFont* font_;
  float size_, line_height_;
  bool paint_, strong_all_;
  ImU32 color_;
  float x_, y_;
  float top_ = 0;
};

std::string plain_text(const md::Document& doc, std::uint32_t begin, std::uint32_t end) {
  std::string out;
  for (std::uint32_t i = begin; i < end; ++i) out += doc.slice(doc.runs[i].begin, doc.runs[i].end);
  return out;
}

// A syntax definition for a fence's info word, through the file-name lookup.
std::string code_path(std::string_view info) {
  static constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
      {"python", "py"}, {"javascript", "js"}, {"typescript", "ts"}, {"rust", "rs"},   {"ruby", "rb"},
      {"shell", "sh"},  {"bash", "sh"},       {"console", "sh"},    {"c++", "cpp"},   {"golang", "go"},
      {"yaml", "yml"},  {"markdown", "md"},   {"kotlin", "kt"},     {"csharp", "cs"}, {"text", "txt"},
  };
  // Only the first word counts: "Python {.x}" becomes "python" and then "code.py". A word without
  // an alias serves as the extension itself, so "json" gives "code.json"; an empty one gives
  // "code.txt".
  std::string word(info.substr(0, info.find_first_of(" \t{,")));
  for (char& c : word) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  for (const auto& [name, ext] : kAliases) {
    if (word == name) return "code." + std::string(ext);
  }
  return word.empty() ? std::string("code.txt") : "code." + word;
}

}  // namespace

MarkdownView::MarkdownView() = default;
MarkdownView::~MarkdownView() = default;

// Creates the block's highlighter on first use and hands it the source once. The key is only a
// block index, so the map must be cleared when the document changes, as draw() and forget() do.
Highlighter& MarkdownView::code_colors(const md::Document& doc, std::size_t block) {
  auto& slot = code_colors_[block];
  if (!slot) {
    slot = std::make_unique<Highlighter>();
    const md::Block& b = doc.blocks[block];
    slot->show(code_path(doc.slice(b.info_begin, b.info_end)), doc.slice(b.text_begin, b.text_end));
  }
  return *slot;
}

// Guesses a block's height without measuring text. The rule and code formulas equal those in
// draw_block(), so change them together; the others may be off until the block is drawn.
float MarkdownView::estimate(const md::Document& doc, std::size_t index, float width, const Fonts& f) const {
  const md::Block& b = doc.blocks[index];
  const float gap = f.body_size * 0.6f;
  switch (b.kind) {
    case md::BlockKind::rule: return f.body_size + gap;
    case md::BlockKind::code: {
      const auto code = doc.slice(b.text_begin, b.text_end);
      const auto lines = static_cast<float>(std::count(code.begin(), code.end(), '\n'));
      return std::max(1.0f, lines) * f.mono_size * 1.3f + f.mono_size + gap;
    }
    case md::BlockKind::table_row: return f.body_size * 1.35f + 8.0f;
    default: {
      std::size_t bytes = 0;
      for (std::uint32_t i = b.runs_begin; i < b.runs_end; ++i) bytes += doc.runs[i].end - doc.runs[i].begin;
      const float size = b.kind == md::BlockKind::heading ? f.heading_size : f.body_size;
      // Takes a character as 0.55 of the font size wide. At size 16 and width 880 a line holds 100
      // bytes, so 250 bytes make 3 lines: 64.8 plus a gap of 9.6. Bytes are counted, not
      // characters, so non-ASCII text is guessed taller.
      const float per_line = std::max(1.0f, width / (size * 0.55f));
      return std::max(1.0f, std::ceil(static_cast<float>(bytes) / per_line)) * size * 1.35f + gap;
    }
  }
}

// Returns the full height including the gap below the block. With `paint` false it only measures:
// nothing is drawn or recorded, and `clicked` stays as it was.
float MarkdownView::draw_block(const md::Document& doc, std::size_t index, float x, float y, float width, bool paint,
                               std::optional<std::size_t>& clicked) {
  const Fonts f = fonts();
  const md::Block& b = doc.blocks[index];
  const float indent_step = f.body_size * 1.6f;
  const int quotes = std::min<int>(b.quote_depth, kMaxIndentLevels);
  const int lists = std::min<int>(b.list_depth, kMaxIndentLevels);
  const float indent = static_cast<float>(quotes + lists) * indent_step;
  const float left = x + indent;
  // Deep nesting could use up the whole width, so the column keeps at least four body sizes, even
  // if that passes the right edge.
  const float column = std::max(width - indent, f.body_size * 4);
  const float gap = f.body_size * 0.6f;
  ImDrawList* list = ImGui::GetWindowDrawList();
  float height = 0;
  std::string recorded;
  TextStyle recorded_style = TextStyle::body;

  switch (b.kind) {
    case md::BlockKind::rule:
      height = f.body_size + gap;
      if (paint) list->AddLine(ImVec2(left, y + height * 0.5f), ImVec2(left + column, y + height * 0.5f), kRuleColor, 2.0f);
      break;
    case md::BlockKind::code: {
      const float pad = f.mono_size * 0.5f;
      const float line_height = f.mono_size * 1.3f;
      const std::string_view code = doc.slice(b.text_begin, b.text_end);
      const auto lines = static_cast<std::size_t>(std::max<std::ptrdiff_t>(1, std::count(code.begin(), code.end(), '\n')));
      height = static_cast<float>(lines) * line_height + pad * 2 + gap;
      if (!paint) break;
      recorded = std::string(code);
      recorded_style = TextStyle::mono;
      const ImVec2 box_min(left, y), box_max(left + column, y + height - gap);
      list->AddRectFilled(box_min, box_max, kCodeBackground, 4.0f);
      // Code lines are not wrapped; what is wider than the box is cut off here.
      list->PushClipRect(box_min, box_max, true);
      Highlighter& colors = code_colors(doc, index);
      // One budget for all the code blocks in view this frame.
      const auto left_over = std::chrono::duration_cast<std::chrono::microseconds>(color_deadline_ - std::chrono::steady_clock::now());
      // The deadline may already have passed when a later block is reached, so the remainder is
      // clamped to zero rather than handed on as a negative time.
      if (!colors.complete()) colors.advance(std::max(left_over, std::chrono::microseconds(0)));
      const float view_top = ImGui::GetWindowPos().y, view_bottom = view_top + ImGui::GetWindowHeight();
      std::size_t start = 0;
      for (std::size_t line = 0; start < code.size(); ++line) {
        std::size_t stop = code.find('\n', start);
        if (stop == std::string_view::npos) stop = code.size();
        const float ly = y + pad + static_cast<float>(line) * line_height;
        // Lines outside the window are not drawn, but the loop still steps through them, because
        // `line` sets the vertical position and is the index into the colour runs.
        if (ly + line_height >= view_top && ly <= view_bottom) {
          float lx = left + pad;
          std::size_t at = start;
          auto text = [&](std::size_t from, std::size_t to, ImU32 color) {
            if (from >= to) return;
            const char* s = code.data() + from;
            const char* e = code.data() + to;
            list->AddText(f.mono, f.mono_size, ImVec2(lx, ly), color, s, e);
            lx += f.mono->CalcTextSizeA(f.mono_size, FLT_MAX, 0.0f, s, e).x;
          };
          for (const ColorRun& run : colors.runs(line)) {
            // Run offsets count from the line start and are clamped to its end: in a line spanning
            // 100 to 110, a run of 4 to 20 colours 104 to 110. Text between runs, or on a line
            // without any, gets the default colour.
            const std::size_t rb = std::min(start + run.begin, stop), re = std::min(start + run.end, stop);
            text(at, rb, ImGui::GetColorU32(ImGuiCol_Text));
            text(rb, re, run.color);
            at = re;
          }
          text(at, stop, ImGui::GetColorU32(ImGuiCol_Text));
        }
        // Steps over the newline. After a last line without one, start ends up past code.size(),
        // which also ends the loop.
        start = stop + 1;
      }
      list->PopClipRect();
      break;
    }
    case md::BlockKind::table_row: {
      const std::size_t cells = b.cells_end - b.cells_begin;
      // All columns are equally wide; the lower bound of 1 avoids dividing by zero for a row
      // without cells.
      const float cell_width = column / static_cast<float>(std::max<std::size_t>(cells, 1));
      const float pad = 6.0f;
      float row = 0;
      // Two passes are needed because the header background and the cell borders use the height of
      // the tallest cell, and the background must be drawn before the text.
      for (int pass = 0; pass < 2; ++pass) {
        // Pass 0 measures the row; pass 1 draws the cells at its height.
        if (pass == 1 && !paint) break;
        if (pass == 1 && b.header_row) {
          list->AddRectFilled(ImVec2(left, y), ImVec2(left + column, y + row), kCodeBackground);
        }
        for (std::size_t c = 0; c < cells; ++c) {
          const md::Cell& cell = doc.cells[b.cells_begin + c];
          const float cx = left + static_cast<float>(c) * cell_width;
          float shift = 0;
          if (cell.align != md::Align::left) {
            float w = 0;
            for (std::uint32_t r = cell.runs_begin; r < cell.runs_end; ++r) {
              w += f.body->CalcTextSizeA(f.body_size, FLT_MAX, 0.0f, doc.text.data() + doc.runs[r].begin,
                                         doc.text.data() + doc.runs[r].end)
                       .x;
            }
            // The text is measured as if on one line. In a cell of 100 with 40 of text, 100 - 12 -
            // 40 leaves 48: centring shifts by 24, right alignment by 48. Text too wide for the
            // cell gets no shift and wraps from the left.
            const float room = std::max(0.0f, cell_width - 2 * pad - w);
            shift = cell.align == md::Align::center ? room * 0.5f : room;
          }
          RunLayout layout(doc, cx + pad + shift, y + pad * 0.5f, cell_width - 2 * pad - shift, f.body, f.body_size,
                           pass == 1, b.header_row, ImGui::GetColorU32(ImGuiCol_Text));
          layout.set_top(y + pad * 0.5f);
          for (std::uint32_t r = cell.runs_begin; r < cell.runs_end; ++r) layout.run(doc.runs[r], clicked);
          row = std::max(row, layout.height() + pad);
          if (pass == 1) {
            list->AddRect(ImVec2(cx, y), ImVec2(cx + cell_width, y + row), kRuleColor);
            if (!recorded.empty()) recorded += " | ";
            recorded += plain_text(doc, cell.runs_begin, cell.runs_end);
          }
        }
        // A row of empty cells still gets the height of one text line.
        row = std::max(row, f.body_size * 1.35f + pad);
      }
      height = row;
      recorded_style = b.header_row ? TextStyle::strong : TextStyle::body;
      break;
    }
    default: {
      ImFont* font = f.body;
      float size = f.body_size;
      bool heavy = false;
      if (b.kind == md::BlockKind::heading) {
        font = f.heading;
        static constexpr float kScale[] = {1.45f, 1.2f, 1.0f, 0.85f, 0.8f, 0.75f};
        // Levels outside 1 to 6 are clamped to keep the index in the table. With a 24 pixel
        // heading font, level 2 draws at 28.8.
        size = f.heading_size * kScale[std::clamp<int>(b.level, 1, 6) - 1];
        heavy = b.level >= 3;
        recorded_style = TextStyle::heading;
      }
      RunLayout layout(doc, left, y, column, font, size, paint, heavy, ImGui::GetColorU32(ImGuiCol_Text));
      layout.set_top(y);
      for (std::uint32_t r = b.runs_begin; r < b.runs_end; ++r) layout.run(doc.runs[r], clicked);
      // An empty paragraph still takes up one line.
      height = std::max(layout.height(), size * 1.35f) + gap;
      // Headings of levels 1 and 2 get a line beneath. Its position is taken from `height` before
      // the extra space is added, so the order matters.
      if (b.kind == md::BlockKind::heading && b.level <= 2) {
        if (paint) list->AddLine(ImVec2(left, y + height - gap * 0.6f), ImVec2(left + column, y + height - gap * 0.6f), kRuleColor);
        height += gap * 0.4f;
      }
      if (paint) recorded = plain_text(doc, b.runs_begin, b.runs_end);
      break;
    }
  }

  if (!paint) return height;
  // Quote bars, then the list marker in the indent.
  for (int q = 0; q < quotes; ++q) {
    const float bx = x + static_cast<float>(q) * indent_step + 3.0f;
    // The bars cover the gap below the block too, so those of consecutive quoted blocks join into
    // one.
    list->AddRectFilled(ImVec2(bx, y), ImVec2(bx + 3.0f, y + height), kQuoteBar);
  }
  if (b.marker_end > b.marker_begin) {
    const std::string_view marker = doc.slice(b.marker_begin, b.marker_end);
    const float w = f.body->CalcTextSizeA(f.body_size, FLT_MAX, 0.0f, marker.data(), marker.data() + marker.size()).x;
    // The marker is right-aligned against the text, so "9." and "10." end at the same x.
    list->AddText(f.body, f.body_size, ImVec2(left - w - f.body_size * 0.4f, y), style_color(TextStyle::weak),
                  marker.data(), marker.data() + marker.size());
  }
  if (Recorder* r = recorder()) {
    r->drawn.push_back(DrawnWidget{.kind = WidgetKind::label, .text = std::move(recorded), .min = ImVec2(left, y),
                                   .max = ImVec2(left + column, y + height), .highlighted = false, .clicked = false,
                                   .style = recorded_style, .color = std::nullopt});
  }
  return height;
}

// draw() recognises a document by its address and block count only, so this is needed when another
// one may take the same place in memory. The width of -1 can never match a real one and forces new
// estimates.
void MarkdownView::forget() {
  doc_ = nullptr;
  width_ = -1.0f;
  heights_.clear();
  measured_.clear();
  code_colors_.clear();
}

std::optional<std::size_t> MarkdownView::draw(const md::Document& doc) {
  const float width = std::max(ImGui::GetContentRegionAvail().x, 40.0f);
  if (doc_ != &doc || heights_.size() != doc.blocks.size()) {
    doc_ = &doc;
    code_colors_.clear();
    width_ = -1.0f;
    want_glyphs(doc.text);  // the atlas gains the document's characters before the next frame
  }
  // Heights depend on the width, so measured ones fall back to estimates here. The highlighters do
  // not, and are kept.
  if (width != width_) {
    width_ = width;
    heights_.resize(doc.blocks.size());
    measured_.assign(doc.blocks.size(), false);
    const Fonts f = fonts();
    for (std::size_t i = 0; i < doc.blocks.size(); ++i) heights_[i] = estimate(doc, i, width, f);
  }
  // Must be set before the loop, as draw_block() reads it for code blocks.
  color_deadline_ = std::chrono::steady_clock::now() + kCodeColorBudget;
  std::optional<std::size_t> clicked;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float view_top = ImGui::GetWindowPos().y;
  const float view_bottom = view_top + ImGui::GetWindowHeight();
  float y = origin.y;
  for (std::size_t i = 0; i < doc.blocks.size(); ++i) {
    if (y + heights_[i] >= view_top && y <= view_bottom) {
      // Measured where it is drawn: an estimate above the view never moves what is shown.
      heights_[i] = draw_block(doc, i, origin.x, y, width, true, clicked);
      measured_[i] = true;
    }
    // Uses the height just measured, if there was one, so the next block starts exactly below this
    // one.
    y += heights_[i];
  }
  // Draw-list output does not move the layout cursor; this item reserves the total height so the
  // window can scroll over it.
  ImGui::Dummy(ImVec2(width, std::max(1.0f, y - origin.y)));
  return clicked;
}

}  // namespace vantrel::desktop::ui
