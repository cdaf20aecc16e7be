#pragma once
// The application's faces: DejaVu Sans (body and heading) and DejaVu Sans Mono, built into the
// binary, rasterised by FreeType with the glyphs the views need. Beyond a fixed base set, the
// atlas holds the characters the shown texts use: each from the DejaVu faces when they have it,
// otherwise from an installed font that the system's font lookup (fontconfig) offers.
#include <expected>
#include <string>
#include <string_view>

#include <imgui.h>

namespace vantrel::desktop {
class CharacterSet;
}  // namespace vantrel::desktop

namespace vantrel::desktop::ui {

// Sizes in logical points.
inline constexpr float kBodySize = 15.0f;
inline constexpr float kHeadingSize = 21.0f;
inline constexpr float kMonoSize = 14.0f;

// Position of each face in the atlas, in the order load_fonts adds them.
enum class Face { body = 0, heading = 1, mono = 2 };

// The base set, always in the atlas (zero-terminated pairs): Basic Latin, the Russian alphabet,
// the few other characters of the interface's own texts (guillemets, dashes, quotation marks,
// bullet, ellipsis, middle dot, multiplication sign), the marks the views use (U+25CF, U+2713,
// U+2717) and U+FFFD for what a face lacks. It is kept small because every character in it is
// rasterised in three faces at every build (a zoom step rebuilds the atlas). Everything else,
// the rest of Latin and Cyrillic and the control pictures that mark control characters in names
// included, is added when a shown text uses it.
const ImWchar* glyph_ranges();

// Records the characters of `text` (UTF-8) that the atlas lacks, for the next load_fonts.
// Characters above U+FFFF are not recorded: the atlas keeps 16-bit characters, so they draw as
// U+FFFD. Invalid sequences are skipped. Cheap when nothing is new (one bit test per non-ASCII
// character), so shown texts may be passed every frame. Process-wide state of the UI thread.
void want_glyphs(std::string_view text);
// Records every character of `characters` that the atlas lacks (a set collected beside the
// window, so that a whole listing costs the window one pass over 64 Ki bits).
void want_glyphs(const CharacterSet& characters);

// Whether want_glyphs recorded characters that the last load_fonts did not build.
[[nodiscard]] bool glyphs_pending();
// Whether the atlas must be built again before the next frame: characters pending, or the text
// zoom (text_zoom.h) changed since the last load_fonts.
[[nodiscard]] bool atlas_outdated();

// Replaces the atlas's fonts with the three faces rasterised at their sizes times the text
// zoom (text_zoom.h) times `pixels_per_point` (the monitor's content scale) and builds the atlas from the base set and every character
// want_glyphs recorded: each face takes a character from its own DejaVu face, else from the
// other one, else from installed fonts found through fontconfig (each character is looked up
// once per process; the fonts found stay loaded). The caller shows them at logical size by
// setting io.FontGlobalScale = 1 / pixels_per_point, and must re-create the renderer's font
// texture when it rebuilds a live atlas. The embedded font bytes stay owned by the binary.
// A character no font has keeps the fallback glyph. Fails with a readable text when FreeType
// cannot build the atlas (the atlas is then empty).
[[nodiscard]] std::expected<void, std::string> load_fonts(ImFontAtlas& atlas, float pixels_per_point);

// The face in the current context's atlas (the default font when the atlas lacks it).
ImFont* face(Face which);

}  // namespace vantrel::desktop::ui
