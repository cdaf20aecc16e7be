#include "vantrel_desktop/ui/highlight.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

#include <KSyntaxHighlighting/AbstractHighlighter>
#include <KSyntaxHighlighting/Definition>
#include <KSyntaxHighlighting/Format>
#include <KSyntaxHighlighting/Repository>
#include <KSyntaxHighlighting/State>
#include <KSyntaxHighlighting/Theme>
#include <QString>
#include <QStringView>

namespace vantrel::desktop::ui {
namespace {

namespace ksh = KSyntaxHighlighting;

// The definitions and themes, loaded on first use (not at start-up) and kept for the run. Never
// destroyed: Qt objects must not outlive Qt's own statics, and the program ends right after.
ksh::Repository& repository() {
  static auto* const loaded = new ksh::Repository;
  return *loaded;
}

// A dark theme whose keywords, strings, comments, numbers and types each have a colour of their
// own (the engine's default dark theme leaves keywords in the text colour, set apart by weight
// alone, which one monospace face cannot show).
ksh::Theme dark_theme() {
  ksh::Theme theme = repository().theme(QStringLiteral("Atom One Dark"));
  return theme.isValid() ? theme : repository().defaultTheme(ksh::Repository::DarkTheme);
}

std::string_view file_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The interpreter a "#!" line names: its program's file name, or the program "env" runs
// (skipping its options and variable settings). Empty when there is none.
std::string_view interpreter(std::string_view text) {
  if (!text.starts_with("#!")) return {};
  std::string_view line = text.substr(2, std::min<std::size_t>(text.find('\n'), 256) - 2);
  auto next_word = [&line]() {
    const std::size_t b = line.find_first_not_of(" \t\r");
    if (b == std::string_view::npos) return std::string_view{};
    const std::size_t e = line.find_first_of(" \t\r", b);
    const std::string_view word = line.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
    line.remove_prefix(e == std::string_view::npos ? line.size() : e);
    return word;
  };
  std::string_view program = file_name(next_word());
  if (program == "env") {
    for (program = next_word(); program.starts_with('-') || program.find('=') != std::string_view::npos;) {
      program = next_word();
    }
    program = file_name(program);
  }
  // "python3.11" and "python3" are "python".
  while (!program.empty() && (program.back() == '.' || (program.back() >= '0' && program.back() <= '9'))) {
    program.remove_suffix(1);
  }
  return program;
}

QString definition_for_interpreter(std::string_view program) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kInterpreters{{
      {"sh", "Bash"},   {"bash", "Bash"},  {"dash", "Bash"},       {"ksh", "Bash"},          {"ash", "Bash"},
      {"mksh", "Bash"}, {"zsh", "Zsh"},    {"fish", "Fish"},       {"python", "Python"},     {"pypy", "Python"},
      {"perl", "Perl"}, {"ruby", "Ruby"},  {"node", "JavaScript"}, {"nodejs", "JavaScript"}, {"php", "PHP/PHP"},
      {"lua", "Lua"},   {"luajit", "Lua"}, {"tclsh", "Tcl/Tk"},    {"wish", "Tcl/Tk"},       {"awk", "AWK"},
      {"gawk", "AWK"},  {"mawk", "AWK"},   {"make", "Makefile"},   {"Rscript", "R Script"},
  }};
  for (const auto& [name, definition] : kInterpreters) {
    if (name == program) return QString::fromUtf8(definition.data(), static_cast<int>(definition.size()));
  }
  return {};
}

ksh::Definition definition_for(std::string_view path, std::string_view text) {
  const std::string_view name = file_name(path);
  ksh::Definition found =
      repository().definitionForFileName(QString::fromUtf8(name.data(), static_cast<int>(name.size())));
  if (found.isValid()) return found;
  const QString by_interpreter = definition_for_interpreter(interpreter(text));
  if (by_interpreter.isEmpty()) return {};
  return repository().definitionForName(by_interpreter);
}

ImU32 to_imgui(QRgb rgba) { return IM_COL32(qRed(rgba), qGreen(rgba), qBlue(rgba), qAlpha(rgba)); }

// Decodes a UTF-8 line into UTF-16 for the engine and notes, for each UTF-16 unit, the offset
// of the byte its character starts at (and the line's length after the last), so that the
// engine's ranges map back to bytes. A byte that starts no well-formed character becomes one
// U+FFFD, as the text's own decoding does.
void to_utf16(std::string_view line, std::u16string& units, std::vector<std::uint32_t>& byte_at) {
  units.clear();
  byte_at.clear();
  const auto* s = reinterpret_cast<const unsigned char*>(line.data());
  const std::size_t n = line.size();
  auto continuation = [&](std::size_t k) { return k < n && (s[k] & 0xC0u) == 0x80u; };
  for (std::size_t i = 0; i < n;) {
    const unsigned b = s[i];
    char32_t c = 0xFFFD;
    std::size_t length = 1;
    if (b < 0x80) {
      c = b;
    } else if (b >= 0xC2 && b <= 0xDF && continuation(i + 1)) {
      c = ((b & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
      length = 2;
    } else if ((b & 0xF0u) == 0xE0 && continuation(i + 1) && continuation(i + 2)) {
      const char32_t v = ((b & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
      if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) c = v, length = 3;
    } else if (b >= 0xF0 && b <= 0xF4 && continuation(i + 1) && continuation(i + 2) && continuation(i + 3)) {
      const char32_t v =
          ((b & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
      if (v >= 0x10000 && v <= 0x10FFFF) c = v, length = 4;
    }
    if (c >= 0x10000) {
      units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
      byte_at.push_back(static_cast<std::uint32_t>(i));
    } else {
      units.push_back(static_cast<char16_t>(c));
    }
    byte_at.push_back(static_cast<std::uint32_t>(i));
    i += length;
  }
  byte_at.push_back(static_cast<std::uint32_t>(n));
}

// Runs the engine over one line at a time and collects its formats as byte runs.
class LineColourer final : public ksh::AbstractHighlighter {
 public:
  ksh::State colour(std::string_view line, const ksh::State& before, std::vector<ColorRun>& out) {
    to_utf16(line, units_, byte_at_);
    out_ = &out;
    line_runs_begin_ = out.size();
    const ksh::State after = highlightLine(QStringView(units_.data(), static_cast<qsizetype>(units_.size())), before);
    out_ = nullptr;
    return after;
  }

  void use_theme(const ksh::Theme& theme) {
    setTheme(theme);
    normal_ = to_imgui(theme.textColor(ksh::Theme::Normal));
    colours_.clear();
  }

 protected:
  void applyFormat(int offset, int length, const ksh::Format& format) override {
    if (out_ == nullptr || offset < 0 || length <= 0) return;
    const auto last = byte_at_.size() - 1;
    const auto from = static_cast<std::size_t>(offset);
    const std::size_t to = std::min(from + static_cast<std::size_t>(length), last);
    if (from >= to) return;
    const ImU32 colour = colour_of(format);
    if (colour == normal_) return;
    ColorRun run{byte_at_[from], byte_at_[to], colour};
    if (out_->size() > line_runs_begin_) {
      ColorRun& previous = out_->back();
      run.begin = std::max(run.begin, previous.end);  // the engine's ranges come in order
      if (run.begin >= run.end) return;
      if (previous.end == run.begin && previous.color == run.color) {
        previous.end = run.end;
        return;
      }
    }
    out_->push_back(run);
  }

 private:
  ImU32 colour_of(const ksh::Format& format) {
    const auto [it, added] = colours_.try_emplace(format.id(), normal_);
    if (added && format.hasTextColor(theme())) it->second = to_imgui(format.textColor(theme()).rgba());
    return it->second;
  }

  std::u16string units_;
  std::vector<std::uint32_t> byte_at_;
  std::vector<ColorRun>* out_ = nullptr;
  std::size_t line_runs_begin_ = 0;
  ImU32 normal_ = 0;
  std::unordered_map<quint16, ImU32> colours_;  // by format id
};

}  // namespace

std::string language_for(std::string_view path, std::string_view text) {
  const ksh::Definition definition = definition_for(path, text);
  return definition.isValid() ? definition.name().toStdString() : std::string();
}

// Runs kept so that colouring never moves those already kept: a vector that doubled would copy
// all of them in one frame (megabytes for a big file) and fault in fresh pages for them. Runs go
// into blocks of fixed capacity, a line's runs all in one block; a line has at most one run per
// byte it colours, so a block with less room than that starts the next.
class RunStore {
 public:
  // Where line k's runs lie.
  struct Line {
    std::uint32_t block;
    std::uint32_t begin;
    std::uint32_t end;
  };

  // The block the next line's runs go to, with room for all of them.
  std::vector<ColorRun>& block_for_line() {
    if (blocks_.empty() || kBlock - blocks_.back().size() < Highlighter::kMaxColouredLine) {
      blocks_.emplace_back().reserve(kBlock);
    }
    return blocks_.back();
  }
  // Records the runs appended to the last block since its size was `begin`.
  void end_line(std::size_t begin) {
    lines_.push_back(Line{static_cast<std::uint32_t>(blocks_.size() - 1), static_cast<std::uint32_t>(begin),
                          static_cast<std::uint32_t>(blocks_.back().size())});
  }

  [[nodiscard]] std::span<const ColorRun> runs(std::size_t line) const {
    if (line >= lines_.size()) return {};
    const Line& l = lines_[line];
    return std::span<const ColorRun>(blocks_[l.block]).subspan(l.begin, l.end - l.begin);
  }
  [[nodiscard]] std::size_t lines() const { return lines_.size(); }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;  // runs: 768 KiB
  static_assert(kBlock >= 2 * Highlighter::kMaxColouredLine);
  std::vector<std::vector<ColorRun>> blocks_;  // each keeps its capacity; only this list grows
  std::deque<Line> lines_;                     // grows a piece at a time, without moving
};

struct Highlighter::State {
  std::string path;
  std::string_view text;
  std::string language;
  LineColourer colourer;
  ksh::State line_state;
  std::size_t next = 0;  // first byte of the next line to colour
  bool complete = true;
  RunStore runs;
};

Highlighter::Highlighter() = default;
Highlighter::~Highlighter() = default;

void Highlighter::show(std::string_view path, std::string_view text) {
  if (state_ && state_->path == path && state_->text.data() == text.data() && state_->text.size() == text.size()) {
    return;
  }
  // A fresh state: the previous file's lines go with the old one.
  state_ = std::make_unique<State>();
  state_->path = std::string(path);
  state_->text = text;
  const ksh::Definition definition = definition_for(path, text);
  if (!definition.isValid()) return;
  state_->language = definition.name().toStdString();
  state_->colourer.setDefinition(definition);
  state_->colourer.use_theme(dark_theme());
  state_->complete = false;
}

bool Highlighter::advance(std::chrono::microseconds budget) {
  if (!state_ || state_->complete) return true;
  State& s = *state_;
  const auto deadline = std::chrono::steady_clock::now() + budget;
  do {
    const std::size_t feed = s.text.find('\n', s.next);
    const std::size_t end = feed == std::string_view::npos ? s.text.size() : feed;
    std::string_view line = s.text.substr(s.next, end - s.next);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > kMaxColouredLine) {
      std::size_t cut = kMaxColouredLine;
      while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0u) == 0x80u) --cut;
      line = line.substr(0, cut);
    }
    std::vector<ColorRun>& block = s.runs.block_for_line();
    const std::size_t begin = block.size();
    s.line_state = s.colourer.colour(line, s.line_state, block);
    s.runs.end_line(begin);
    if (feed == std::string_view::npos) {
      s.complete = true;
      break;
    }
    s.next = feed + 1;
  } while (std::chrono::steady_clock::now() < deadline);
  return s.complete;
}

std::span<const ColorRun> Highlighter::runs(std::size_t line) const {
  return state_ ? state_->runs.runs(line) : std::span<const ColorRun>{};
}

bool Highlighter::complete() const { return !state_ || state_->complete; }

std::size_t Highlighter::lines_done() const { return state_ ? state_->runs.lines() : 0; }

const std::string& Highlighter::language() const {
  static const std::string kNone;
  return state_ ? state_->language : kNone;
}

Highlighter& shown_file_colors() {
  static auto* const colors = new Highlighter;  // never destroyed, as the repository it uses
  return *colors;
}

}  // namespace vantrel::desktop::ui
