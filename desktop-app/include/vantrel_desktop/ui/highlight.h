#pragma once
// Syntax colours for the file shown, worked out on a thread of their own so that a big file
// shows at once, its colours fill in over the next frames, and a line that the syntax engine
// takes ages over never holds the window.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vantrel_desktop/ui/text_view.h"

namespace vantrel::desktop::ui {

// Processor time the colouring of one line may take before the colouring of its file is given
// up (that line and the rest stay plain). The engine's definitions hold backtracking regular
// expressions, and a hostile line of a couple of kilobytes can keep it busy for minutes; an
// ordinary line colours in well under a millisecond and a dense one (minified code, 2 KiB) in
// a few. Fifty times the worst ordinary line gives up on a hostile file within a few frames.
// Processor time rather than wall time: a busy machine slows every line alike and must not
// make an ordinary one look hostile.
inline constexpr std::chrono::milliseconds kSlowLineLimit{50};

// What advance() was given per frame when the colouring ran in the window's time; advance()
// no longer uses it.
inline constexpr std::chrono::microseconds kHighlightBudget{3000};

// The name of the syntax definition for a file: by its path's file name (the usual extensions
// and names such as "Makefile" or "CMakeLists.txt"), else by a "#!" first line of `text` naming
// an interpreter (directly or through "env"). Empty when neither gives one: the file is shown
// plain. The first call loads the list of syntax definitions (tens of milliseconds); any bytes
// are accepted; nothing fails.
std::string language_for(std::string_view path, std::string_view text);

// The colours of one file's lines. It holds them for one file only: showing another drops them.
// The lines are coloured in order on a colour thread with its own syntax engine; the window's
// thread takes the finished ones at the start of a frame (poll) and draws what it has. No call
// waits for the colour thread, except wait. All calls on one thread (the window's).
class Highlighter final : public LineColors {
 public:
  Highlighter();
  // Abandons the colouring without waiting: the colour thread ends after the line it is on.
  ~Highlighter();
  Highlighter(const Highlighter&) = delete;
  Highlighter& operator=(const Highlighter&) = delete;

  // Makes `text` (the file at `path`) the file coloured. The same path, bytes and address as
  // before keep the colours worked out so far; anything else abandons the colouring under way
  // and starts again from the first line. Only the language is chosen here (see language_for).
  // The colour thread gets its own copy of the text, a piece at each call of show and poll:
  // the caller keeps the bytes alive and unchanged until it shows another text or the
  // highlighter is destroyed, but may free them any time after that.
  void show(std::string_view path, std::string_view text);

  // Hands the colour thread the next piece of the text, takes the lines it has finished since
  // the last call and, when the line it is on has taken longer than kSlowLineLimit, gives up on
  // the file (stopped_line). Holds locks for moments only; never waits for a line. Call once
  // per frame. While no colour thread can be started, the file stays plain and incomplete.
  void poll();

  // poll(), then complete(). The budget is not used: the colouring no longer runs in the
  // caller's time. Kept for callers written when it did.
  bool advance(std::chrono::microseconds budget);

  // Polls until the colouring is complete or `timeout` has passed; returns complete(). For
  // tests and benchmarks: the window never calls it.
  bool wait(std::chrono::nanoseconds timeout);

  // Colour runs of line `line` (from 0), ascending and not overlapping, counted in bytes from
  // the line's first byte. Empty for a line not coloured yet, a plain file, or bytes in the
  // theme's normal text colour.
  std::span<const ColorRun> runs(std::size_t line) const override;
  // True once every line that will get colours has them: all lines, or those before a line
  // the colouring stopped at, or none (a plain file, no colour thread).
  bool complete() const override;
  std::optional<std::size_t> stopped_line() const override;
  // Lines taken so far.
  std::size_t lines_done() const;
  // The syntax definition used, or empty for a plain file (or none shown).
  const std::string& language() const;

  // Bytes of a line that are coloured; the rest of a longer line is drawn plain and the line
  // after it is coloured as if the line ended there. Bounds the runs a line can have (one per
  // byte) and, for ordinary text, the engine's work on one line.
  static constexpr std::size_t kMaxColouredLine = 2048;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The colours of the file the window shows: one for the window, since it shows one file at a
// time. Lives until the program ends.
Highlighter& shown_file_colors();

}  // namespace vantrel::desktop::ui
