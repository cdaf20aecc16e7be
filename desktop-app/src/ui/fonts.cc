#include "vantrel_desktop/ui/fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <imgui_freetype.h>

#include "vantrel_desktop/core/character_set.h"
#include "vantrel_desktop/ui/text_zoom.h"

extern "C" const unsigned char vantrel_font_sans[];
extern "C" const unsigned long vantrel_font_sans_size;
extern "C" const unsigned char vantrel_font_mono[];
extern "C" const unsigned long vantrel_font_mono_size;

namespace vantrel::desktop::ui {

const ImWchar* glyph_ranges() {
  static const ImWchar ranges[] = {
      0x0020, 0x007E,  // Basic Latin
      0x00AB, 0x00AB,  // guillemets
      0x00B7, 0x00B7,  // middle dot
      0x00BB, 0x00BB,
      0x00D7, 0x00D7,  // multiplication sign (image sizes)
      0x0401, 0x0401,  // Russian: Ё, А...я, ё
      0x0410, 0x044F,
      0x0451, 0x0451,
      0x2013, 0x2014,  // dashes
      0x2018, 0x201E,  // quotation marks
      0x2022, 0x2022,  // bullet
      0x2026, 0x2026,  // ellipsis
      0x203A, 0x203A,  // single right guillemet (breadcrumb)
      0x25CF, 0x25CF,  // black circle: the connection indicator
      0x2713, 0x2713,  // check mark
      0x2717, 0x2717,  // ballot x
      0xFFFD, 0xFFFD,  // replacement character, also the fallback glyph
      0,
  };
  return ranges;
}

namespace {

constexpr std::size_t kChars = 0x10000;  // the atlas's characters are 16 bits
// Installed fonts taken for characters the DejaVu faces lack, at most this many: each one is
// held in memory and opened once per face at every build.
constexpr std::size_t kMaxInstalledFonts = 8;

struct InstalledFont {
  std::string key;  // "file#index": a font is taken once
  std::vector<unsigned char> bytes;
  int index = 0;  // face within a collection file
};

struct GlyphState {
  std::bitset<kChars> known;      // the base set and everything recorded
  std::bitset<kChars> looked_up;  // recorded characters already checked against the faces
  std::vector<ImWchar> recorded;  // recorded characters outside the base set
  bool pending = false;
  std::vector<InstalledFont> installed;
  // The ranges of the last build (the atlas points into them): the base set and the recorded
  // characters, and the recorded characters alone.
  std::vector<ImWchar> ranges;
  std::vector<ImWchar> recorded_ranges;

  GlyphState() {
    for (const ImWchar* r = glyph_ranges(); r[0] != 0; r += 2) {
      for (unsigned c = r[0]; c <= r[1]; ++c) known.set(c);
    }
  }
};

GlyphState& glyphs() {
  static GlyphState state;
  return state;
}

// Which characters the embedded faces have, asked of FreeType directly (the atlas builder opens
// its own copies and says nothing of what it lacked).
class EmbeddedCoverage {
 public:
  EmbeddedCoverage() {
    if (FT_Init_FreeType(&library_) != 0) {
      library_ = nullptr;
      return;
    }
    open(vantrel_font_sans, vantrel_font_sans_size);
    open(vantrel_font_mono, vantrel_font_mono_size);
  }
  ~EmbeddedCoverage() {
    for (FT_Face f : faces_) FT_Done_Face(f);
    if (library_ != nullptr) FT_Done_FreeType(library_);
  }
  EmbeddedCoverage(const EmbeddedCoverage&) = delete;
  EmbeddedCoverage& operator=(const EmbeddedCoverage&) = delete;

  bool has(unsigned c) const {
    return std::any_of(faces_.begin(), faces_.end(), [c](FT_Face f) { return FT_Get_Char_Index(f, c) != 0; });
  }

 private:
  void open(const unsigned char* data, unsigned long size) {
    FT_Face f = nullptr;
    if (FT_New_Memory_Face(library_, data, static_cast<FT_Long>(size), 0, &f) == 0) faces_.push_back(f);
  }
  FT_Library library_ = nullptr;
  std::vector<FT_Face> faces_;
};

std::vector<unsigned char> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Asks fontconfig for the installed fonts ordered by how well they cover `missing`, and takes
// each one that has a character still missing, until none is or the limit is reached.
void take_installed_fonts(GlyphState& state, std::vector<unsigned>& missing) {
  if (!FcInit()) return;
  FcCharSet* wanted = FcCharSetCreate();
  for (unsigned c : missing) FcCharSetAddChar(wanted, c);
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcFontSet* sorted = FcFontSort(nullptr, pattern, FcTrue, nullptr, &result);
  for (int i = 0;
       sorted != nullptr && i < sorted->nfont && !missing.empty() && state.installed.size() < kMaxInstalledFonts; ++i) {
    FcPattern* font = sorted->fonts[i];
    FcCharSet* has = nullptr;
    FcChar8* file = nullptr;
    int index = 0;
    FcBool scalable = FcTrue;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &has) != FcResultMatch ||
        FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) {
      continue;
    }
    (void)FcPatternGetBool(font, FC_SCALABLE, 0, &scalable);
    if (!scalable) continue;  // bitmap fonts come in fixed sizes only
    (void)FcPatternGetInteger(font, FC_INDEX, 0, &index);
    std::vector<unsigned> still;
    for (unsigned c : missing) {
      if (!FcCharSetHasChar(has, c)) still.push_back(c);
    }
    if (still.size() == missing.size()) continue;
    const char* path = reinterpret_cast<const char*>(file);
    const std::string key = std::string(path) + "#" + std::to_string(index);
    const bool taken = std::any_of(state.installed.begin(), state.installed.end(),
                                   [&](const InstalledFont& f) { return f.key == key; });
    if (!taken) {
      std::vector<unsigned char> bytes = read_file(path);
      if (bytes.empty()) continue;
      state.installed.push_back(InstalledFont{key, std::move(bytes), index});
    }
    missing = std::move(still);
  }
  if (sorted != nullptr) FcFontSetDestroy(sorted);
  FcPatternDestroy(pattern);
  FcCharSetDestroy(wanted);
}

// The characters recorded since the last build that the embedded faces lack go to fontconfig.
void look_up_new_characters(GlyphState& state) {
  static EmbeddedCoverage* coverage = nullptr;  // made at the first need, kept for the process
  std::vector<unsigned> missing;
  for (ImWchar c : state.recorded) {
    if (state.looked_up.test(c)) continue;
    state.looked_up.set(c);
    if (coverage == nullptr) coverage = new EmbeddedCoverage();
    if (!coverage->has(c)) missing.push_back(c);
  }
  if (!missing.empty()) take_installed_fonts(state, missing);
}

// The base ranges followed by the recorded characters as runs, and those runs alone.
void build_ranges(GlyphState& state) {
  state.ranges.clear();
  state.recorded_ranges.clear();
  for (const ImWchar* r = glyph_ranges(); r[0] != 0; r += 2) {
    state.ranges.push_back(r[0]);
    state.ranges.push_back(r[1]);
  }
  std::vector<ImWchar> extra = state.recorded;
  std::sort(extra.begin(), extra.end());
  for (std::size_t i = 0; i < extra.size();) {
    std::size_t j = i;
    while (j + 1 < extra.size() && extra[j + 1] == extra[j] + 1) ++j;
    for (auto* ranges : {&state.ranges, &state.recorded_ranges}) {
      ranges->push_back(extra[i]);
      ranges->push_back(extra[j]);
    }
    i = j + 1;
  }
  state.ranges.push_back(0);
  state.recorded_ranges.push_back(0);
}

ImFont* add_face(ImFontAtlas& atlas, const unsigned char* data, std::size_t size, float pixels, const char* name,
                 const ImWchar* ranges, bool merge, int index = 0) {
  ImFontConfig config;
  // The bytes live in the binary's read-only data or in GlyphState; the atlas must not free them.
  config.FontDataOwnedByAtlas = false;
  config.PixelSnapH = true;
  config.MergeMode = merge;
  config.FontNo = index;
  std::snprintf(config.Name, sizeof config.Name, "%s", name);
  return atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(data), static_cast<int>(size), pixels, &config, ranges);
}

// One face of the atlas: its own DejaVu face, then the other DejaVu face and the installed
// fonts merged into it (the builder takes each character from the first font that has it).
// The merged fonts give recorded characters only: the base set stays the face's own whatever
// was recorded (an installed font may have a glyph of its own width, even none, for a base
// character the face lacks, such as DEL, and the monospace face must keep one advance for
// every character it had).
bool add_merged_face(ImFontAtlas& atlas, const GlyphState& state, bool mono, float pixels, const char* name) {
  const ImWchar* ranges = state.ranges.data();
  const ImWchar* recorded = state.recorded_ranges.data();
  const unsigned char* own = mono ? vantrel_font_mono : vantrel_font_sans;
  const std::size_t own_size = mono ? vantrel_font_mono_size : vantrel_font_sans_size;
  const unsigned char* other = mono ? vantrel_font_sans : vantrel_font_mono;
  const std::size_t other_size = mono ? vantrel_font_sans_size : vantrel_font_mono_size;
  if (add_face(atlas, own, own_size, pixels, name, ranges, false) == nullptr) return false;
  if (state.recorded.empty()) return true;  // the base set: every face has it all
  if (add_face(atlas, other, other_size, pixels, name, recorded, true) == nullptr) return false;
  return std::all_of(state.installed.begin(), state.installed.end(), [&](const InstalledFont& font) {
    return add_face(atlas, font.bytes.data(), font.bytes.size(), pixels, name, recorded, true, font.index) != nullptr;
  });
}

}  // namespace

namespace {
void record(GlyphState& state, char16_t c) {
  if (!state.known.test(c)) {
    state.known.set(c);
    state.recorded.push_back(static_cast<ImWchar>(c));
    state.pending = true;
  }
}
}  // namespace

void want_glyphs(std::string_view text) {
  GlyphState& state = glyphs();
  for_each_bmp_character(text, [&](char16_t c) { record(state, c); });
}

void want_glyphs(const CharacterSet& characters) {
  GlyphState& state = glyphs();
  characters.for_each([&](char16_t c) { record(state, c); });
}

bool glyphs_pending() { return glyphs().pending; }

namespace {
float g_built_zoom = 1.0f;  // the text zoom of the last load_fonts
}  // namespace

bool atlas_outdated() { return glyphs_pending() || text_zoom() != g_built_zoom; }

std::expected<void, std::string> load_fonts(ImFontAtlas& atlas, float pixels_per_point) {
  if (!(pixels_per_point > 0.0f)) pixels_per_point = 1.0f;
  GlyphState& state = glyphs();
  look_up_new_characters(state);
  build_ranges(state);
  state.pending = false;
  g_built_zoom = text_zoom();
  pixels_per_point *= g_built_zoom;
  atlas.Clear();
  atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  // Hinting fits outlines to the pixel grid: it is what keeps text of 10 to 20 pixels sharp, and
  // a quarter of the build's time. From twice the default size on, glyphs of 28 pixels and more
  // are as sharp without it, and a zoom step's rebuild stays within a frame.
  atlas.FontBuilderFlags = pixels_per_point >= 2.0f ? ImGuiFreeTypeBuilderFlags_NoHinting : 0;
  // Order matters: face() finds them by position.
  const bool added = add_merged_face(atlas, state, false, kBodySize * pixels_per_point, "DejaVu Sans") &&
                     add_merged_face(atlas, state, false, kHeadingSize * pixels_per_point, "DejaVu Sans heading") &&
                     add_merged_face(atlas, state, true, kMonoSize * pixels_per_point, "DejaVu Sans Mono");
  if (!added || !atlas.Build()) {
    atlas.Clear();
    return std::unexpected(std::string("could not build the font atlas"));
  }
  return {};
}

ImFont* face(Face which) {
  const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  const int index = static_cast<int>(which);
  if (atlas == nullptr || index >= atlas->Fonts.Size) return ImGui::GetFont();
  return atlas->Fonts[index];
}

}  // namespace vantrel::desktop::ui
