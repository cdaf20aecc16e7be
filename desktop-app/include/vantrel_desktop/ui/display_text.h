#pragma once
// Names (repository ids, file paths) as one visible line: the characters that draw nothing or
// move the pen (controls, line breaks, zero-width and direction marks) are shown as marks, so
// that two names that differ only by them look different and no name spills onto other rows.
#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel::desktop::ui {

// `name` with every C0 control and DEL as its control picture (U+2400...U+2421), every C1
// control and every character shown_as_code names as its hexadecimal code in angle brackets
// ("<200B>", "<E0001>"), and everything else unchanged (invalid UTF-8 included: the font's fallback
// shows it). Returns a copy; nothing fails.
std::string one_line(std::string_view name);

// Whether one_line(name) would differ from `name` (lets callers skip the copy).
bool needs_marks(std::string_view name);

// Whether character `c` is drawn as its code ("<202E>") rather than as itself: it draws nothing,
// steers the text around it, or looks like a plain space where a compiler sees none. Every
// Default_Ignorable_Code_Point (zero-width characters, variation selectors, fillers such as
// U+3164 and U+115F, tags), the bidirectional controls, the invisible format characters U+070F,
// U+2028, U+2029, U+FFF9...U+FFFB and the Egyptian format controls, and the spaces U+00A0,
// U+2000...U+200A, U+202F, U+205F, U+2800 and U+3000.
bool shown_as_code(char32_t c);

// The bidirectional controls: U+061C, U+200E, U+200F, U+202A...U+202E, U+2066...U+2069.
bool bidi_control(char32_t c);
// How many bidirectional controls `text` holds (as well-formed UTF-8). Any bytes are accepted.
std::size_t count_bidi_controls(std::string_view text);

// How much of one name, id, author or status a row draws: a few screen widths, so that a frame
// costs what short names cost however long the names a repository or a server chose.
inline constexpr std::size_t kRowBytes = 4000;
// How much of it a hover shows: a screenful of wrapped lines (and within what one ImGui draw
// list can index).
inline constexpr std::size_t kHoverBytes = 8 * 1024;

// At most `limit` bytes of `text`, fewer where that would split a UTF-8 character, followed by
// "…" when that left anything out (and then sets *cut, when given). Returns a copy; nothing fails.
std::string clip(std::string_view text, std::size_t limit, bool* cut = nullptr);

// A name as a row shows it: one_line of at most kRowBytes of it, "…" when it is longer. Sets
// *cut, when given, to whether the row leaves part of the name out.
std::string row_text(std::string_view name, bool* cut = nullptr);

// A status as one row shows it: its first line (up to a line feed or carriage return) as
// row_text shows it, "…" when more lines follow. Sets *cut as row_text does.
std::string first_line_text(std::string_view text, bool* cut = nullptr);

}  // namespace vantrel::desktop::ui
