// The font atlas follows the shown texts: characters outside the base set are added from the
// embedded faces or from installed fonts, once, and only when new ones appear.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "vantrel_desktop/ui/fonts.h"
#include "vantrel_testkit/view_harness.h"

namespace vantrel::desktop::ui {
namespace {

using testkit::ViewHarness;

std::vector<ImWchar> lacking(Face which, const std::vector<ImWchar>& chars) {
  std::vector<ImWchar> out;
  const ImFont* font = ImGui::GetIO().Fonts->Fonts[static_cast<int>(which)];
  for (ImWchar c : chars) {
    if (font->FindGlyphNoFallback(c) == nullptr) out.push_back(c);
  }
  return out;
}

constexpr Face kFaces[] = {Face::body, Face::heading, Face::mono};

// Whether the machine has a scalable font with `c`.
bool font_installed_with(FcChar32 c) {
  if (!FcInit()) return false;
  FcPattern* pattern = FcPatternCreate();
  FcCharSet* chars = FcCharSetCreate();
  FcCharSetAddChar(chars, c);
  FcPatternAddCharSet(pattern, FC_CHARSET, chars);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcObjectSet* fields = FcObjectSetBuild(FC_FILE, nullptr);
  FcFontSet* found = FcFontList(nullptr, pattern, fields);
  const bool any = found != nullptr && found->nfont > 0;
  if (found != nullptr) FcFontSetDestroy(found);
  FcObjectSetDestroy(fields);
  FcCharSetDestroy(chars);
  FcPatternDestroy(pattern);
  return any;
}

// The embedded faces lack most control pictures; an installed font gives them (the set-up
// script installs one).
TEST(Atlas, ControlPicturesOfNamesComeFromAnInstalledFont) {
  if (!font_installed_with(0x240A)) GTEST_SKIP() << "no installed font has the control pictures";
  ViewHarness h;
  want_glyphs("a\u240Ab\u2409c\u2400\u2421");
  h.frame([] {});
  for (Face f : kFaces)
    EXPECT_TRUE(lacking(f, {0x2400, 0x2409, 0x240A, 0x2421}).empty()) << "face " << static_cast<int>(f);
}

TEST(Atlas, ArrowsBoxDrawingGreekAndMathArriveAfterTheTextIsSeen) {
  ViewHarness h;
  const std::vector<ImWchar> chars = {0x2192, 0x2500, 0x03B1, 0x2200};
  want_glyphs("x → y, ─── α ∀");
  EXPECT_TRUE(glyphs_pending());
  h.frame([] {});
  EXPECT_FALSE(glyphs_pending());
  for (Face f : kFaces) EXPECT_TRUE(lacking(f, chars).empty()) << "face " << static_cast<int>(f);
  // Seen again: nothing new, no rebuild.
  want_glyphs("→ ─ α ∀ and plain ASCII, кириллица");
  EXPECT_FALSE(glyphs_pending());
}

TEST(Atlas, OnlyCharactersTheAtlasCanHoldAreRecorded) {
  ViewHarness h;
  h.frame([] {});
  ASSERT_FALSE(glyphs_pending());
  // Above U+FFFF (16-bit atlas), invalid and truncated sequences, surrogates: nothing to add.
  want_glyphs("\U0001F600 \xff\xfe \xe2\x86 \xed\xa0\x80 \xc0\xaf");
  EXPECT_FALSE(glyphs_pending());
}

TEST(Atlas, ChineseComesFromAnInstalledFont) {
  if (!font_installed_with(0x4E2D)) GTEST_SKIP() << "no CJK font installed";
  ViewHarness h;
  want_glyphs("文件 中文 说明");
  h.frame([] {});
  for (Face f : kFaces) {
    EXPECT_TRUE(lacking(f, {0x6587, 0x4EF6, 0x4E2D, 0x8BF4, 0x660E}).empty()) << "face " << static_cast<int>(f);
  }
  // What the embedded faces have still comes from them: the Latin glyphs keep DejaVu's advance.
  const ImFont* mono = ImGui::GetIO().Fonts->Fonts[static_cast<int>(Face::mono)];
  EXPECT_EQ(mono->FindGlyph('i')->AdvanceX, mono->FindGlyph('W')->AdvanceX);
  // The installed font gives only the characters recorded: the base set stays the face's own,
  // so every character up to DEL keeps the one advance the file view's column layout needs (the
  // CJK font installed here has a DEL of no width).
  for (ImWchar c = 0x20; c <= 0x7F; ++c) EXPECT_EQ(mono->GetCharAdvance(c), mono->GetCharAdvance('a')) << c;
}

}  // namespace
}  // namespace vantrel::desktop::ui
