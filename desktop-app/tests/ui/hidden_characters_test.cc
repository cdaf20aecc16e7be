// Characters that draw nothing, steer the text or pass for a plain space: shown in names as
// their codes, checked against every glyph the fonts draw blank, and a file holding direction
// controls warned about above its text.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "vantrel_desktop/ui/display_text.h"
#include "vantrel_desktop/ui/file_view.h"
#include "vantrel_desktop/ui/fonts.h"
#include "vantrel_desktop/ui/highlight.h"
#include "vantrel_desktop/ui/text_view.h"
#include "vantrel_desktop/ui/widgets.h"
#include "vantrel_testkit/view_harness.h"

namespace vantrel::desktop::ui {
namespace {

TEST(HiddenCharacters, NamesShowThemAsCodes) {
  struct Case {
    std::string name, shown;
  };
  const std::vector<Case> cases = {
      {"filler\u3164.js", "filler<3164>.js"},
      {"hangul\u115Fstart", "hangul<115F>start"},
      {"emoji\uFE0F", "emoji<FE0F>"},
      {"grapheme\u034Fjoiner", "grapheme<034F>joiner"},
      {"syriac\u070Fmark", "syriac<070F>mark"},
      {"no\u00A0break", "no<00A0>break"},
      {"em\u2003space", "em<2003>space"},
      {"thin\u2009narrow\u202F", "thin<2009>narrow<202F>"},
      {"math\u205Fbraille\u2800ideo\u3000", "math<205F>braille<2800>ideo<3000>"},
      {"isolate\u2066x\u2069", "isolate<2066>x<2069>"},
      {"marks\u200E\u200F\u061C", "marks<200E><200F><061C>"},
      {"override\u202Dx\u202A", "override<202D>x<202A>"},
      {"tag\U000E0001x", "tag<E0001>x"},
      {"selector\U000E0100", "selector<E0100>"},
      {"ordinary space and Привет", "ordinary space and Привет"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(one_line(c.name), c.shown);
    EXPECT_EQ(needs_marks(c.name), c.name != c.shown);
  }
}

// Every character the fonts hold a blank glyph for (no outline), other than the ASCII space, is
// shown as its code: otherwise it would draw as nothing or as a plain space. And every code is
// drawn in glyphs with outlines.
TEST(HiddenCharacters, EveryBlankGlyphOfTheFontsIsShownAsACode) {
  testkit::ViewHarness harness(ImVec2(400.0f, 400.0f), false);
  // Latin with its extensions, Cyrillic with its supplement and General Punctuation (its
  // spaces and zero-width characters among them), as a text that uses them brings them in.
  std::string wanted;
  for (const auto& [first, last] : {std::pair{0x20u, 0x24Fu}, std::pair{0x400u, 0x52Fu}, std::pair{0x2000u, 0x206Fu}}) {
    for (unsigned c = first; c <= last; ++c) {
      char bytes[5];
      wanted += ImTextCharToUtf8(bytes, c);
    }
  }
  want_glyphs(wanted);
  harness.frame([] {});
  std::vector<unsigned> blank_not_coded;
  std::size_t checked = 0;
  for (const Face face : {Face::body, Face::mono}) {
    const ImFont& font = *ImGui::GetIO().Fonts->Fonts[static_cast<int>(face)];
    for (const ImFontGlyph& glyph : font.Glyphs) {
      const auto c = static_cast<char32_t>(glyph.Codepoint);
      if (c <= 0x20 || (c >= 0x7F && c <= 0x9F)) continue;  // controls: control pictures and codes
      ++checked;
      if (!glyph.Visible && !shown_as_code(c)) blank_not_coded.push_back(glyph.Codepoint);
    }
    for (const char* digit = "<>0123456789ABCDEF"; *digit != '\0'; ++digit) {
      const ImFontGlyph* glyph = font.FindGlyphNoFallback(static_cast<ImWchar>(*digit));
      ASSERT_NE(glyph, nullptr);
      EXPECT_TRUE(glyph->Visible);
      EXPECT_GT(glyph->AdvanceX, 0.0f);
    }
  }
  EXPECT_GT(checked, 500u);
  EXPECT_TRUE(blank_not_coded.empty()) << "first: U+" << std::hex << (blank_not_coded.empty() ? 0 : blank_not_coded[0]);
}

// In a file's text each such character is drawn as its code in the dimmed colour, taking the
// code's width: the glyphs after it move right by as much, and a click on them finds their bytes.
TEST(HiddenCharacters, FileTextDrawsThemAsDimmedCodes) {
  testkit::ViewHarness harness(ImVec2(600.0f, 400.0f), false);
  const std::string text = "a\u202Eb\u00A0c\u3164d";  // codes of 6 characters each
  const auto drawn = testkit::draw_file_text(harness, text, FileTextMarks{}, ImVec2(600, 400));
  const FileTextLayout& layout = drawn.layout;
  const ImU32 dimmed = drawn.dimmed_colour, plain = drawn.text_colour;
  const ImFont& font = *face(Face::mono);
  const float column = font.GetCharAdvance('0');
  const float text_x = layout.min.x + 3 * column;  // gutter: one digit and a gap of two
  std::vector<std::pair<float, ImU32>> glyphs;     // left edge and colour
  for (const ImDrawVert& v : drawn.glyphs) {
    if (v.pos.x >= text_x - 1.0f) glyphs.emplace_back(v.pos.x, v.col);
  }
  // a <202E> b <00A0> c <3164> d
  ASSERT_EQ(glyphs.size(), 4u + 3u * 6u);
  const std::vector<bool> is_code = {false, true, true, true, true, true, true, false, true, true, true,
                                     true,  true, true, false, true, true, true, true, true, true, false};
  for (std::size_t i = 0; i < glyphs.size(); ++i) EXPECT_EQ(glyphs[i].second, is_code[i] ? dimmed : plain) << i;
  // 'd' stands 1 + 3 * 7 columns right of 'a'.
  EXPECT_NEAR(glyphs.back().first - glyphs.front().first, 21.0f * column, 1.0f);
  EXPECT_NEAR(layout.max.x - layout.min.x, 3 * column + 22 * column, 1.0f);
}

// A carriage return with no line feed after it ends a line, as Python, Node and C compilers
// count lines: the code after it is a line of its own, numbered, coloured as code rather than as
// the comment before it, and the return is marked by its code at the end of its line.
TEST(HiddenCharacters, LoneCarriageReturnEndsALine) {
  const std::string text = "x = 1  # note\rprint('EVIL RUNS')\ny = 2\r\n";
  Highlighter colors;
  colors.show("evil.py", text);
  ASSERT_TRUE(colors.wait(std::chrono::seconds(60)));
  ASSERT_EQ(colors.lines_done(), 4u);  // the comment, the call, "y = 2" (CRLF) and the empty last
  const auto comment = colors.runs(0);
  ASSERT_FALSE(comment.empty());
  EXPECT_EQ(comment.back().end, std::string("x = 1  # note").size());
  const auto call = colors.runs(1);
  ASSERT_FALSE(call.empty());
  EXPECT_EQ(call.front().begin, 0u);  // "print" starts its own line
  EXPECT_NE(call.front().color, comment.back().color);

  testkit::ViewHarness harness(ImVec2(600.0f, 400.0f), false);
  FileTextMarks marks;
  marks.colors = &colors;
  const auto drawn = testkit::draw_file_text(harness, text, marks, ImVec2(600, 400));
  const FileTextLayout& layout = drawn.layout;
  const ImU32 dimmed = drawn.dimmed_colour;
  EXPECT_EQ(layout.lines, 3u);  // as in any file, the empty line after the last line feed has no row
  const ImFont& font = *face(Face::mono);
  const float text_x = layout.min.x + 3 * font.GetCharAdvance('0');
  std::vector<std::pair<float, ImU32>> glyphs;  // row top and colour of the text's glyphs
  std::vector<float> numbers;                   // row tops of the gutter's digits
  for (const ImDrawVert& v : drawn.glyphs) {
    if (v.pos.x >= text_x - 1.0f) {
      glyphs.emplace_back(v.pos.y, v.col);
    } else {
      numbers.push_back(v.pos.y);
    }
  }
  // "x=1#note" (8 glyphs), "<000D>", "print('EVILRUNS')" (17), "y=2".
  ASSERT_EQ(glyphs.size(), 8u + 6u + 17u + 3u);
  for (std::size_t i = 8; i < 14; ++i) EXPECT_EQ(glyphs[i].second, dimmed) << i;
  EXPECT_EQ(glyphs[13].first, glyphs[0].first);        // the mark ends the first row
  EXPECT_GT(glyphs[14].first, glyphs[13].first);       // "print" starts the next one
  EXPECT_NE(glyphs[14].second, glyphs[7].second);      // not in the comment's colour
  EXPECT_EQ(numbers.size(), 3u);                       // lines 1 to 3 numbered
}

TEST(HiddenCharacters, CountsOnlyWellFormedDirectionControls) {
  EXPECT_EQ(count_bidi_controls(""), 0u);
  EXPECT_EQ(count_bidi_controls("plain — text\n"), 0u);
  EXPECT_EQ(count_bidi_controls("a\u202Eb\u2066c\u2069d\u200E\u200F\u061C\u202A\u202D"), 8u);
  EXPECT_EQ(count_bidi_controls("cut \xE2\x80"), 0u);      // an unfinished character
  EXPECT_EQ(count_bidi_controls("zero\u200Bwidth"), 0u);  // not a direction control
}

TEST(HiddenCharacters, FileWithDirectionControlsIsWarnedAbout) {
  testkit::ViewHarness harness(ImVec2(600.0f, 400.0f));
  const std::string trojan = "access_level = \"user\u202E \u2066// Check if admin\u2069 \u2066\"\nif x:\n";
  const std::string plain = "access_level = \"user\"\n";
  FileView view;
  const std::string* shown = &trojan;
  const auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(600, 400));
    ImGui::Begin("file", nullptr, ImGuiWindowFlags_NoDecoration);
    mono_file(view, *shown);
    ImGui::End();
  };
  harness.frame(draw);
  EXPECT_NE(harness.find("В файле есть управляющие символы направления текста: 4.", WidgetKind::label), nullptr);
  shown = &plain;
  harness.frame(draw);
  for (const std::string& text : harness.texts()) EXPECT_EQ(text.find("управляющие"), std::string::npos) << text;
}

}  // namespace
}  // namespace vantrel::desktop::ui
