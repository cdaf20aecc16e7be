#pragma once
// Syntax colours for the file shown, worked out a few lines per frame so that a big file shows
// at once and its colours fill in over the next frames.
#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "vantrel_desktop/ui/text_view.h"

namespace vantrel::desktop::ui {

// Highlighting work per frame, in wall-clock time: under a fifth of a 60 Hz frame. A step may
// run over by the line it is on (at most kMaxColouredLine bytes, about a millisecond), and a
// frame while colours fill in should cost at most 8 ms more than one without; on a busy machine
// the rest of the margin goes to the time others take from the frame.
inline constexpr std::chrono::microseconds kHighlightBudget{3000};

// The name of the syntax definition for a file: by its path's file name (the usual extensions
// and names such as "Makefile" or "CMakeLists.txt"), else by a "#!" first line of `text` naming
// an interpreter (directly or through "env"). Empty when neither gives one: the file is shown
// plain. The first call loads the syntax definitions (tens of milliseconds); any bytes are
// accepted; nothing fails.
std::string language_for(std::string_view path, std::string_view text);

// The colours of one file's lines. It holds them for one file only: showing another drops them.
// Not thread-safe; all calls on the window's thread.
class Highlighter final : public LineColors {
 public:
  Highlighter();
  ~Highlighter();
  Highlighter(const Highlighter&) = delete;
  Highlighter& operator=(const Highlighter&) = delete;

  // Makes `text` (the file at `path`) the file coloured. The same path, bytes and address as
  // before keep the colours worked out so far; anything else drops them and starts again from
  // the first line. Only the language is chosen here (see language_for); the text is not read
  // further. The highlighter keeps a view of `text`: the caller keeps those bytes alive and
  // unchanged until it shows another text or the highlighter is destroyed.
  void show(std::string_view path, std::string_view text);

  // Colours further lines, in order, until `budget` has passed (checked after every line, so
  // one line may run over; lines longer than kMaxColouredLine are coloured in their first
  // bytes only). At least one line per call when any is left. Returns complete().
  bool advance(std::chrono::microseconds budget);

  // Colour runs of line `line` (from 0), ascending and not overlapping, counted in bytes from
  // the line's first byte. Empty for a line not coloured yet, a plain file, or bytes in the
  // theme's normal text colour.
  std::span<const ColorRun> runs(std::size_t line) const override;
  bool complete() const override;
  // Lines coloured so far.
  std::size_t lines_done() const;
  // The syntax definition used, or empty for a plain file (or none shown).
  const std::string& language() const;

  // Bytes of a line that are coloured; the rest of a longer line is drawn plain and the line
  // after it is coloured as if the line ended there. Keeps one line's work within the budget.
  static constexpr std::size_t kMaxColouredLine = 2048;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The colours of the file the window shows: one for the window, since it shows one file at a
// time. Lives until the program ends.
Highlighter& shown_file_colors();

}  // namespace vantrel::desktop::ui
