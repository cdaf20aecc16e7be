#include "vantrel_desktop/core/markdown.h"

#include <md4c.h>

#include <algorithm>
#include <charconv>
#include <limits>

namespace vantrel::desktop::markdown {
namespace {

// The text of an MD_ATTRIBUTE with its entities decoded.
std::string attribute_text(const MD_ATTRIBUTE& attribute);

void append_utf8(std::string& out, std::uint32_t c) {
  if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// An entity as the parser hands it ("&amp;", "&#123;", "&#x1F;"): numeric ones and the common
// named ones decoded, any other name kept as written.
void append_entity(std::string& out, std::string_view entity) {
  if (entity.size() >= 4 && entity[1] == '#') {
    const bool hex = entity[2] == 'x' || entity[2] == 'X';
    const std::string_view digits = entity.substr(hex ? 3 : 2, entity.size() - (hex ? 4 : 3));
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
    append_utf8(out, ec == std::errc() && end == digits.data() + digits.size() ? value : 0xFFFD);
    return;
  }
  static constexpr std::pair<std::string_view, std::uint32_t> kNamed[] = {
      {"&amp;", '&'},       {"&lt;", '<'},       {"&gt;", '>'},       {"&quot;", '"'},    {"&apos;", '\''},
      {"&nbsp;", 0xA0},     {"&copy;", 0xA9},    {"&reg;", 0xAE},     {"&mdash;", 0x2014}, {"&ndash;", 0x2013},
      {"&hellip;", 0x2026}, {"&laquo;", 0xAB},   {"&raquo;", 0xBB},   {"&times;", 0xD7},  {"&rarr;", 0x2192},
      {"&larr;", 0x2190},   {"&trade;", 0x2122}, {"&middot;", 0xB7}, {"&deg;", 0xB0},
  };
  for (const auto& [name, c] : kNamed) {
    if (entity == name) {
      append_utf8(out, c);
      return;
    }
  }
  out += entity;
}

std::string attribute_text(const MD_ATTRIBUTE& attribute) {
  std::string out;
  if (attribute.text == nullptr) return out;
  for (unsigned i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
    const std::string_view part(attribute.text + attribute.substr_offsets[i],
                                attribute.substr_offsets[i + 1] - attribute.substr_offsets[i]);
    switch (attribute.substr_types[i]) {
      case MD_TEXT_ENTITY: append_entity(out, part); break;
      case MD_TEXT_NULLCHAR: append_utf8(out, 0xFFFD); break;
      default: out += part;
    }
  }
  return out;
}

std::uint16_t saturating_add(std::uint16_t v, int d) {
  const int r = std::clamp(static_cast<int>(v) + d, 0, static_cast<int>(std::numeric_limits<std::uint16_t>::max()));
  return static_cast<std::uint16_t>(r);
}

// Turns the parser's enter/leave/text events into the document. Block containers (quotes,
// lists, items) only change the depth and marker of the blocks inside them; every leaf (a
// paragraph, heading, code block, rule, table row) becomes one Block.
class Builder {
 public:
  Document doc;
  bool too_big = false;
  bool stopped = false;
  bool broken = false;  // the parser handed over a piece that cannot be the text's
  std::string_view input;
  const TaskControl* control = nullptr;

  int enter_block(MD_BLOCKTYPE type, void* detail) {
    end_loose_text();
    switch (type) {
      case MD_BLOCK_QUOTE: quote_depth_ = saturating_add(quote_depth_, 1); break;
      case MD_BLOCK_UL: lists_.push_back(List{false, 0}); break;
      case MD_BLOCK_OL: lists_.push_back(List{true, static_cast<MD_BLOCK_OL_DETAIL*>(detail)->start}); break;
      case MD_BLOCK_LI: start_item(*static_cast<MD_BLOCK_LI_DETAIL*>(detail)); break;
      case MD_BLOCK_HR: push_leaf(Block{.kind = BlockKind::rule}); break;
      case MD_BLOCK_H:
        begin_inline(Block{.kind = BlockKind::heading,
                           .level = static_cast<std::uint8_t>(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level)});
        break;
      case MD_BLOCK_P: begin_inline(Block{.kind = BlockKind::paragraph}); break;
      case MD_BLOCK_CODE: {
        Block block{.kind = BlockKind::code};
        const MD_ATTRIBUTE& lang = static_cast<MD_BLOCK_CODE_DETAIL*>(detail)->lang;
        if (lang.text != nullptr && !plausible(lang.text, lang.size)) {
          broken = true;
          return 1;
        }
        const std::string info = attribute_text(lang);
        block.info_begin = offset();
        doc.text += info;
        block.info_end = offset();
        block.text_begin = offset();
        open_ = block;
        in_code_ = true;
        break;
      }
      case MD_BLOCK_HTML: begin_inline(Block{.kind = BlockKind::paragraph}); break;  // not produced: HTML is off
      case MD_BLOCK_TR:
        open_ = Block{.kind = BlockKind::table_row, .header_row = in_head_};
        open_->cells_begin = static_cast<std::uint32_t>(doc.cells.size());
        break;
      case MD_BLOCK_THEAD: in_head_ = true; break;
      case MD_BLOCK_TH:
      case MD_BLOCK_TD: {
        Align align = Align::left;
        const auto md_align = static_cast<MD_BLOCK_TD_DETAIL*>(detail)->align;
        if (md_align == MD_ALIGN_CENTER) align = Align::center;
        if (md_align == MD_ALIGN_RIGHT) align = Align::right;
        const auto at = static_cast<std::uint32_t>(doc.runs.size());
        doc.cells.push_back(Cell{.runs_begin = at, .runs_end = at, .align = align});
        in_cell_ = true;
        count_item();
        break;
      }
      default: break;
    }
    return too_big || stopped ? 1 : 0;
  }

  int leave_block(MD_BLOCKTYPE type, void*) {
    switch (type) {
      case MD_BLOCK_QUOTE: end_loose_text(); quote_depth_ = saturating_add(quote_depth_, -1); break;
      case MD_BLOCK_UL:
      case MD_BLOCK_OL:
        end_loose_text();
        if (!lists_.empty()) lists_.pop_back();
        break;
      case MD_BLOCK_LI: end_loose_text(); break;
      case MD_BLOCK_H:
      case MD_BLOCK_P:
      case MD_BLOCK_HTML: end_inline(); break;
      case MD_BLOCK_CODE:
        if (open_) {
          open_->text_end = offset();
          push_leaf(*open_);
          open_.reset();
        }
        in_code_ = false;
        break;
      case MD_BLOCK_TH:
      case MD_BLOCK_TD:
        if (!doc.cells.empty()) doc.cells.back().runs_end = static_cast<std::uint32_t>(doc.runs.size());
        in_cell_ = false;
        break;
      case MD_BLOCK_TR:
        if (open_) {
          open_->cells_end = static_cast<std::uint32_t>(doc.cells.size());
          push_leaf(*open_);
          open_.reset();
        }
        break;
      case MD_BLOCK_THEAD: in_head_ = false; break;
      default: break;
    }
    return too_big || stopped ? 1 : 0;
  }

  int enter_span(MD_SPANTYPE type, void* detail) {
    switch (type) {
      case MD_SPAN_EM: ++emphasis_; break;
      case MD_SPAN_STRONG: ++strong_; break;
      case MD_SPAN_CODE: ++code_; break;
      case MD_SPAN_DEL: ++strike_; break;
      case MD_SPAN_A: {
        const MD_ATTRIBUTE& href = static_cast<MD_SPAN_A_DETAIL*>(detail)->href;
        if (href.text != nullptr && !plausible(href.text, href.size)) {
          broken = true;
          return 1;
        }
        link_stack_.push_back(static_cast<std::uint32_t>(doc.links.size()));
        doc.links.push_back(attribute_text(href));
        break;
      }
      case MD_SPAN_IMG: ++image_; break;
      default: break;
    }
    return 0;
  }

  int leave_span(MD_SPANTYPE type, void*) {
    switch (type) {
      case MD_SPAN_EM: --emphasis_; break;
      case MD_SPAN_STRONG: --strong_; break;
      case MD_SPAN_CODE: --code_; break;
      case MD_SPAN_DEL: --strike_; break;
      case MD_SPAN_A:
        if (!link_stack_.empty()) link_stack_.pop_back();
        break;
      case MD_SPAN_IMG: --image_; break;
      default: break;
    }
    return 0;
  }

  // The packaged parser, on some inputs, hands over a length it never set (seen by the fuzz
  // target as a multi-gigabyte piece). A piece is taken only when it lies inside the input, or
  // is one of the parser's own short constants (indentation, line ends); anything else ends the
  // reading instead of reading memory that is not the text's.
  bool plausible(const char* data, std::size_t size) const {
    const auto begin = reinterpret_cast<std::uintptr_t>(input.data());
    const auto at = reinterpret_cast<std::uintptr_t>(data);
    if (at >= begin && at <= begin + input.size()) return size <= begin + input.size() - at;
    return size <= 16;
  }

  int text(MD_TEXTTYPE type, std::string_view text) {
    if (!plausible(text.data(), text.size())) {
      broken = true;
      return 1;
    }
    if (in_code_) {
      doc.text += text;
      return 0;
    }
    // Text straight inside a list item of a tight list comes without a paragraph around it.
    if (!open_) begin_inline(Block{.kind = BlockKind::paragraph});
    const std::uint32_t begin = offset();
    switch (type) {
      case MD_TEXT_ENTITY: append_entity(doc.text, text); break;
      case MD_TEXT_NULLCHAR: append_utf8(doc.text, 0xFFFD); break;
      case MD_TEXT_BR: doc.text += '\n'; break;
      case MD_TEXT_SOFTBR: doc.text += ' '; break;
      default: doc.text += text;
    }
    add_run(begin, offset());
    return too_big || stopped ? 1 : 0;
  }

 private:
  struct List {
    bool ordered;
    unsigned next;
  };

  std::uint32_t offset() const { return static_cast<std::uint32_t>(doc.text.size()); }

  void count_item() {
    if (++items_ > kMaxItems) too_big = true;
    if (control != nullptr && items_ % 256 == 0 && control->cancelled()) stopped = true;
  }

  void start_item(const MD_BLOCK_LI_DETAIL& detail) {
    marker_.clear();
    if (detail.is_task) {
      marker_ = detail.task_mark == ' ' ? "☐" : "☑";
    } else if (!lists_.empty() && lists_.back().ordered) {
      marker_ = std::to_string(lists_.back().next++) + ".";
    } else {
      marker_ = "•";
    }
  }

  std::uint8_t style() const {
    std::uint8_t s = 0;
    if (emphasis_ > 0) s |= kEmphasis;
    if (strong_ > 0) s |= kStrong;
    if (code_ > 0) s |= kCode;
    if (strike_ > 0) s |= kStrike;
    if (!link_stack_.empty()) s |= kLink;
    if (image_ > 0) s |= kImage;
    return s;
  }

  void add_run(std::uint32_t begin, std::uint32_t end) {
    if (begin == end) return;
    const std::uint8_t s = style();
    const std::uint32_t link = link_stack_.empty() ? 0 : link_stack_.back();
    const auto first = in_cell_ && !doc.cells.empty() ? doc.cells.back().runs_begin : open_->runs_begin;
    if (doc.runs.size() > first) {
      Run& last = doc.runs.back();
      if (last.end == begin && last.style == s && last.link == link) {
        last.end = end;
        return;
      }
    }
    doc.runs.push_back(Run{.begin = begin, .end = end, .style = s, .link = link});
    count_item();
  }

  void begin_inline(Block block) {
    open_ = block;
    open_->runs_begin = static_cast<std::uint32_t>(doc.runs.size());
  }

  void end_inline() {
    if (!open_ || open_->kind == BlockKind::table_row || open_->kind == BlockKind::code) return;
    open_->runs_end = static_cast<std::uint32_t>(doc.runs.size());
    push_leaf(*open_);
    open_.reset();
  }

  // Ends a paragraph the parser did not announce (tight list text) before the next block.
  void end_loose_text() {
    if (open_ && (open_->kind == BlockKind::paragraph || open_->kind == BlockKind::heading)) end_inline();
  }

  void push_leaf(Block block) {
    block.quote_depth = quote_depth_;
    block.list_depth = static_cast<std::uint16_t>(std::min<std::size_t>(lists_.size(), 0xFFFF));
    if (!marker_.empty()) {
      block.marker_begin = offset();
      doc.text += marker_;
      block.marker_end = offset();
      marker_.clear();
    }
    doc.blocks.push_back(block);
    count_item();
  }

  std::optional<Block> open_;  // the leaf being filled
  bool in_code_ = false, in_cell_ = false, in_head_ = false;
  std::uint16_t quote_depth_ = 0;
  std::vector<List> lists_;
  std::string marker_;  // for the next leaf: the first of a list item
  int emphasis_ = 0, strong_ = 0, code_ = 0, strike_ = 0, image_ = 0;
  std::vector<std::uint32_t> link_stack_;
  std::size_t items_ = 0;
};

}  // namespace

std::expected<Document, std::string> parse(std::string_view text, const TaskControl* control) {
  if (text.size() > kMaxBytes) return std::unexpected("файл больше 16 МиБ");
  Builder builder;
  builder.control = control;
  builder.input = text;
  // Room for what a typical document makes, so the arrays are not copied as they grow (for a
  // megabyte of Markdown the copies cost more than the parse).
  builder.doc.text.reserve(text.size() + text.size() / 8 + 64);
  builder.doc.runs.reserve(text.size() / 16 + 16);
  builder.doc.blocks.reserve(text.size() / 48 + 16);
  MD_PARSER parser{};
  // Raw HTML is shown as the text it is, never interpreted.
  parser.flags = MD_DIALECT_GITHUB | MD_FLAG_NOHTML;
  parser.enter_block = [](MD_BLOCKTYPE t, void* d, void* u) { return static_cast<Builder*>(u)->enter_block(t, d); };
  parser.leave_block = [](MD_BLOCKTYPE t, void* d, void* u) { return static_cast<Builder*>(u)->leave_block(t, d); };
  parser.enter_span = [](MD_SPANTYPE t, void* d, void* u) { return static_cast<Builder*>(u)->enter_span(t, d); };
  parser.leave_span = [](MD_SPANTYPE t, void* d, void* u) { return static_cast<Builder*>(u)->leave_span(t, d); };
  parser.text = [](MD_TEXTTYPE t, const MD_CHAR* s, MD_SIZE n, void* u) {
    return static_cast<Builder*>(u)->text(t, std::string_view(s, n));
  };
  const int result = md_parse(text.data(), static_cast<MD_SIZE>(text.size()), &parser, &builder);
  if (builder.too_big) return std::unexpected("слишком много элементов разметки");
  if (builder.stopped) return std::unexpected("чтение разметки прервано");
  if (builder.broken) return std::unexpected("разметку не удалось прочитать");
  if (result != 0) return std::unexpected("разметку не удалось прочитать");
  // Offsets are 32-bit: the output text stays below 4 GiB because the input is at most 16 MiB
  // and each input byte yields a bounded number of output bytes.
  return std::move(builder.doc);
}

std::optional<std::string> repository_path(std::string_view from_path, std::string_view target) {
  target = target.substr(0, target.find_first_of("#?"));
  if (target.empty() || target.starts_with("//")) return std::nullopt;
  // A scheme: letters, digits, "+-." before the first ':' that comes before any '/'.
  const std::size_t colon = target.find(':');
  if (colon != std::string_view::npos && colon < target.find('/')) return std::nullopt;

  std::string decoded;
  for (std::size_t i = 0; i < target.size(); ++i) {
    unsigned value = 0;
    if (target[i] == '%' && i + 2 < target.size() &&
        std::from_chars(target.data() + i + 1, target.data() + i + 3, value, 16).ptr == target.data() + i + 3) {
      decoded += static_cast<char>(value);
      i += 2;
    } else {
      decoded += target[i];
    }
  }

  std::vector<std::string_view> parts;
  if (!decoded.starts_with('/')) {
    const std::size_t slash = from_path.rfind('/');
    std::string_view folder = slash == std::string_view::npos ? std::string_view() : from_path.substr(0, slash);
    while (!folder.empty()) {
      const std::size_t next = folder.find('/');
      parts.push_back(folder.substr(0, next));
      folder = next == std::string_view::npos ? std::string_view() : folder.substr(next + 1);
    }
  }
  std::string_view rest = decoded;
  while (!rest.empty()) {
    const std::size_t next = rest.find('/');
    const std::string_view part = rest.substr(0, next);
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return std::nullopt;
  std::string path;
  for (const auto& part : parts) {
    if (!path.empty()) path += '/';
    path += part;
  }
  return path;
}

}  // namespace vantrel::desktop::markdown
