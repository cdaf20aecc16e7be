// Moving around the repository view as in an editor, driven headlessly through App::update: the
// folder tree (its order, opening and closing by click and by key, the breadcrumb), the keys of
// the file view, Tab between the parts, go to line, and the text zoom with its atlas.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "vantrel_desktop/app/app.h"
#include "vantrel_desktop/app/prepared_listing.h"
#include "vantrel_desktop/core/character_set.h"
#include "vantrel_desktop/core/file_tree.h"
#include "vantrel_desktop/ui/fonts.h"
#include "vantrel_desktop/ui/key_focus.h"
#include "vantrel_desktop/ui/text_zoom.h"
#include "vantrel_desktop/ui/view_ids.h"
#include "vantrel_desktop/ui/widgets.h"
#include "vantrel_testkit/view_harness.h"

namespace vantrel::desktop {
namespace {

using ::testing::ElementsAre;
using testkit::ViewHarness;
using ui::WidgetKind;

constexpr int kKeyG = 71;      // the window system's codes, as the backend reports them
constexpr int kKeyEqual = 61;  // '=': Ctrl+= makes the text larger
constexpr int kKeyMinus = 45;
constexpr int kKey0 = 48;

App showing(std::vector<std::pair<std::string, std::string>> files, std::optional<std::size_t> selected_file) {
  App app;
  app.token = "token";
  app.user = "alice";
  app.selected = "docs";
  app.files = std::move(files);
  app.selected_file = selected_file;
  return app;
}

std::string numbered_lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

// A click at a point: press and release there.
void click_at(ViewHarness& h, App& app, ImVec2 at) { h.drag(app, at, at); }

ImVec2 centre(const ui::DrawnWidget& w) { return ImVec2((w.min.x + w.max.x) / 2, (w.min.y + w.max.y) / 2); }

// Every test starts with the keys held by no part of the view and the default text size.
class Navigation : public ::testing::Test {
 protected:
  void SetUp() override {
    ImGui::SetCurrentContext(h.context());
    ui::set_key_area(ui::KeyArea::none);
    ui::set_zoom_step(ui::kDefaultZoomStep);
  }
  void TearDown() override { ui::set_zoom_step(ui::kDefaultZoomStep); }
  ViewHarness h;
};

TEST_F(Navigation, TreeOpensAndClosesByClickAndByKey) {
  App app = showing({{"README.md", ""},
                     {"docs/guide/intro.md", ""},
                     {"docs/index.md", ""},
                     {"src/core/a.cc", ""},
                     {"src/main.cc", ""}},
                    std::nullopt);
  h.frames(app, 2);
  EXPECT_THAT(h.entries_in(view_ids::kFilePanel),
              ElementsAre("▾ docs", "▸ guide", "index.md", "▾ src", "▸ core", "main.cc", "README.md"));
  ASSERT_TRUE(h.click(app, "▸ guide", WidgetKind::selectable));
  h.frame(app);
  EXPECT_THAT(h.entries_in(view_ids::kFilePanel),
              ElementsAre("▾ docs", "▾ guide", "intro.md", "index.md", "▾ src", "▸ core", "main.cc", "README.md"));
  ASSERT_TRUE(h.click(app, "▾ docs", WidgetKind::selectable));
  h.frame(app);
  EXPECT_THAT(h.entries_in(view_ids::kFilePanel), ElementsAre("▸ docs", "▾ src", "▸ core", "main.cc", "README.md"));

  // The click gave the list the keys; its row is on "docs". Down twice: "core"; Right opens it,
  // Right again steps into it, Enter opens the file there and gives the view the keys.
  h.press_key(app, ImGuiKey_DownArrow);
  h.press_key(app, ImGuiKey_DownArrow);
  h.press_key(app, ImGuiKey_RightArrow);
  EXPECT_THAT(h.entries_in(view_ids::kFilePanel),
              ElementsAre("▸ docs", "▾ src", "▾ core", "a.cc", "main.cc", "README.md"));
  h.press_key(app, ImGuiKey_RightArrow);
  h.press_key(app, ImGuiKey_Enter);
  EXPECT_EQ(app.selected_file, 3u);
  EXPECT_EQ(ui::key_area(), ui::KeyArea::file_view);
  // Back in the list: Left on a file goes to its folder, Left again closes it; Up, then Left
  // on an open folder closes it.
  ui::set_key_area(ui::KeyArea::file_list);
  h.press_key(app, ImGuiKey_LeftArrow);
  h.press_key(app, ImGuiKey_LeftArrow);
  EXPECT_THAT(h.entries_in(view_ids::kFilePanel), ElementsAre("▸ docs", "▾ src", "▸ core", "main.cc", "README.md"));
  h.press_key(app, ImGuiKey_UpArrow);
  h.press_key(app, ImGuiKey_LeftArrow);
  EXPECT_THAT(h.entries_in(view_ids::kFilePanel), ElementsAre("▸ docs", "▸ src", "README.md"));
  // The filter still shows a flat list of whole paths while it holds text, and the tree comes
  // back with the chosen file revealed when it is emptied.
  ASSERT_TRUE(h.find(view_ids::kFileFilter, WidgetKind::text_field));
  h.click(app, view_ids::kFileFilter, WidgetKind::text_field);
  h.type(app, "intro");
  h.frames(app, 1);
  EXPECT_THAT(h.entries_in(view_ids::kFilePanel), ElementsAre("docs/guide/intro.md"));
  h.press_key(app, ImGuiKey_Enter);
  EXPECT_EQ(app.selected_file, 1u);
  h.click(app, view_ids::kFileFilter, WidgetKind::text_field);
  for (int i = 0; i < 5; ++i) h.press_key(app, ImGuiKey_Backspace);
  h.frames(app, 1);
  EXPECT_THAT(h.entries_in(view_ids::kFilePanel),
              ElementsAre("▾ docs", "▾ guide", "intro.md", "index.md", "▸ src", "README.md"));
}

// The tree and the characters an open prepares beside the window: the panel shows the same
// rows from them as from a tree of its own, the characters are those of the names as the panel
// shows them (a control character as its picture) and of the texts, and a listing prepared for
// other files is not used.
TEST_F(Navigation, PreparedListingIsWhatThePanelWouldMakeAndOnlyForItsFiles) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"b/x\x01y.txt", "caf\xC3\xA9"}, {"b/z.txt", ""}, {"a.txt", "\xD0\x96"}};
  App lazy = showing(files, std::nullopt);
  h.frames(lazy, 2);
  const std::vector<std::string> lazy_rows = h.entries_in(view_ids::kFilePanel);
  ASSERT_FALSE(lazy_rows.empty());

  App prepared = showing(files, std::nullopt);
  prepared.listing = prepare_listing(prepared.files);
  const CharacterSet& chars = prepared.listing->characters;
  EXPECT_TRUE(chars.contains(u'\u2401'));  // U+0001's control picture, as the row shows it
  EXPECT_TRUE(chars.contains(u'\u00E9'));
  EXPECT_TRUE(chars.contains(u'\u0416'));
  EXPECT_FALSE(chars.contains(u'\u2400'));
  h.frames(prepared, 2);
  EXPECT_EQ(h.entries_in(view_ids::kFilePanel), lazy_rows);

  // The panel takes the prepared tree: a folder closed in it shows closed in the first frame.
  App closed = showing(files, std::nullopt);
  closed.listing = prepare_listing(closed.files);
  const FileTree::Node b = closed.listing->tree.rows()[0];
  ASSERT_EQ(closed.listing->tree.name(b), "b");
  closed.listing->tree.set_open(b, false);
  h.frames(closed, 1);
  EXPECT_THAT(h.entries_in(view_ids::kFilePanel), ElementsAre("▸ b", "a.txt"));

  App other = showing(files, std::nullopt);
  other.listing = closed.listing;  // made for `closed.files`, not for these
  h.frames(other, 1);
  EXPECT_EQ(h.entries_in(view_ids::kFilePanel), lazy_rows);
}

TEST_F(Navigation, BreadcrumbShowsTheFoldersAndRevealsOneInTheTree) {
  App app = showing({{"src/core/util/x.cc", "x"}, {"src/main.cc", "m"}, {"top.txt", "t"}}, 0);
  h.frames(app, 2);
  ASSERT_TRUE(h.find("src", WidgetKind::button) && h.find("core", WidgetKind::button) &&
              h.find("util", WidgetKind::button));
  EXPECT_TRUE(h.find("x.cc", WidgetKind::label));
  ASSERT_TRUE(h.click(app, "▾ src", WidgetKind::selectable));  // closes src
  h.frame(app);
  EXPECT_THAT(h.entries_in(view_ids::kFilePanel), ElementsAre("▸ src", "top.txt"));
  ASSERT_TRUE(h.click(app, "core", WidgetKind::button));
  h.frames(app, 2);
  // The folder shows, open, with the folders above it open; the keyboard's row is on it.
  EXPECT_THAT(h.entries_in(view_ids::kFilePanel), ElementsAre("▾ src", "▾ core", "▸ util", "main.cc", "top.txt"));
  EXPECT_TRUE(h.find("▾ core", WidgetKind::selectable)->highlighted);
  EXPECT_EQ(ui::key_area(), ui::KeyArea::file_list);
  // A file at the top level has its name alone.
  app.selected_file = 2;
  h.frames(app, 1);
  EXPECT_EQ(h.find("src", WidgetKind::button), nullptr);
  EXPECT_TRUE(h.find("top.txt", WidgetKind::label));
}

TEST_F(Navigation, DeepChainsAndWideFoldersDrawOnlyTheRowsInView) {
  std::vector<std::pair<std::string, std::string>> files;
  std::string prefix;
  for (int i = 0; i < 1'000; ++i) {
    prefix += "d" + std::to_string(i) + "/";
    files.emplace_back(prefix + "f" + std::to_string(i), "deep");
  }
  for (int i = 0; i < 12'000; ++i) files.emplace_back("wide/w" + std::to_string(i), "wide");
  App app = showing(std::move(files), 999);  // the deepest file
  h.frames(app, 2);
  // The breadcrumb keeps the folders nearest the file that fit and elides the rest.
  EXPECT_TRUE(h.find("…", WidgetKind::label));
  EXPECT_TRUE(h.find("d998", WidgetKind::button));
  EXPECT_EQ(h.find("d0", WidgetKind::button), nullptr);
  ASSERT_TRUE(h.click(app, "d998", WidgetKind::button));
  h.frames(app, 2);
  const std::vector<std::string> rows = h.entries_in(view_ids::kFilePanel);
  EXPECT_LT(rows.size(), 60u);  // 2,000 rows open, a screenful drawn
  EXPECT_THAT(rows, ::testing::Contains("▾ d998"));
  // The wide folder, opened with its 12,000 files: a screenful again, and End reaches its end.
  ui::set_key_area(ui::KeyArea::file_list);
  h.press_key(app, ImGuiKey_End);
  h.frames(app, 2);
  EXPECT_LT(h.entries_in(view_ids::kFilePanel).size(), 60u);
  EXPECT_EQ(h.entries_in(view_ids::kFilePanel).back(), "w11999");
}

TEST_F(Navigation, FileViewKeysScrollWhenTheViewHoldsThem) {
  const std::string text = numbered_lines(400);
  App app = showing({{"long.txt", text}}, 0);
  h.frames(app, 2);
  const ui::DrawnWidget view = *h.panel(view_ids::kFileView);
  const float top = h.find(text, WidgetKind::label)->min.y;
  auto shift = [&] { return top - h.find(text, WidgetKind::label)->min.y; };
  // Without the keys the view does not move.
  h.press_key(app, ImGuiKey_PageDown);
  h.frames(app, 1);
  EXPECT_EQ(shift(), 0.0f);
  click_at(h, app, centre(view));
  ASSERT_EQ(ui::key_area(), ui::KeyArea::file_view);
  h.press_key(app, ImGuiKey_DownArrow);
  h.frames(app, 1);
  const float line = shift();
  EXPECT_GT(line, 10.0f);
  EXPECT_LT(line, 30.0f);
  h.press_key(app, ImGuiKey_PageDown);
  h.frames(app, 1);
  const float page = shift() - line;
  EXPECT_GT(page, (view.max.y - view.min.y) / 2);
  EXPECT_LT(page, view.max.y - view.min.y);
  h.press_key(app, ImGuiKey_UpArrow);
  h.frames(app, 1);
  EXPECT_NEAR(shift(), page, 0.5f);
  h.press_key(app, ImGuiKey_End, /*ctrl=*/true);
  h.frames(app, 1);
  const ui::DrawnWidget end = *h.find(text, WidgetKind::label);
  EXPECT_NEAR(end.max.y, view.max.y, 20.0f);  // the last line at the bottom
  h.press_key(app, ImGuiKey_Home, /*ctrl=*/true);
  h.frames(app, 1);
  EXPECT_EQ(shift(), 0.0f);
  h.press_key(app, ImGuiKey_End);
  h.frames(app, 1);
  EXPECT_NEAR(h.find(text, WidgetKind::label)->max.y, end.max.y, 0.5f);
}

TEST_F(Navigation, TabMovesBetweenTheFieldTheListAndTheView) {
  const std::string text = numbered_lines(300);
  App app = showing({{"a/long.txt", text}, {"b.txt", "b"}}, 0);
  h.frames(app, 2);
  // From nowhere, Tab reaches the filter field first: typing goes into it.
  h.press_key(app, ImGuiKey_Tab);
  h.frames(app, 1);  // the field takes typing from the frame after it is focused, as ImGui's does
  h.type(app, "b.t");
  h.frames(app, 1);
  EXPECT_THAT(h.entries_in(view_ids::kFilePanel), ElementsAre("b.txt"));
  h.press_key(app, ImGuiKey_Backspace);
  h.press_key(app, ImGuiKey_Backspace);
  h.press_key(app, ImGuiKey_Backspace);
  // Tab: the list holds the keys (the field no longer takes them).
  h.press_key(app, ImGuiKey_Tab);
  EXPECT_EQ(ui::key_area(), ui::KeyArea::file_list);
  h.type(app, "zz");
  EXPECT_THAT(h.entries_in(view_ids::kFilePanel), ElementsAre("▾ a", "long.txt", "b.txt"));
  // Tab: the view; Page Down scrolls it.
  h.press_key(app, ImGuiKey_Tab);
  EXPECT_EQ(ui::key_area(), ui::KeyArea::file_view);
  const float top = h.find(text, WidgetKind::label)->min.y;
  h.press_key(app, ImGuiKey_PageDown);
  h.frames(app, 1);
  EXPECT_LT(h.find(text, WidgetKind::label)->min.y, top);
  // Tab wraps around to the field; Shift+Tab from there goes back to the view.
  h.press_key(app, ImGuiKey_Tab);
  h.frames(app, 1);
  h.type(app, "q");
  h.frames(app, 1);
  EXPECT_TRUE(h.entries_in(view_ids::kFilePanel).empty());  // "q" matches nothing
  h.press_key(app, ImGuiKey_Tab, /*ctrl=*/false, /*shift=*/true);
  EXPECT_EQ(ui::key_area(), ui::KeyArea::file_view);
}

// Whether the last frame drew a band in the go-to mark's colour (at any strength).
bool mark_drawn(ViewHarness& h) {
  const ImDrawData* data = h.draw_data();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    for (const ImDrawVert& v : list->VtxBuffer) {
      if ((v.col & 0x00FFFFFFu) == (IM_COL32(0xE0, 0x9A, 0x28, 0) & 0x00FFFFFFu) && (v.col >> 24) != 0) return true;
    }
  }
  return false;
}

TEST_F(Navigation, GoToLineBringsTheLineToTheTopAndMarksIt) {
  const std::string text = numbered_lines(4'000);
  App app = showing({{"long.txt", text}}, 0);
  h.frames(app, 2);
  h.press_key(app, kKeyG, /*ctrl=*/true);
  h.frames(app, 1);
  ASSERT_TRUE(h.find("Строка:", WidgetKind::label));
  ASSERT_TRUE(h.find("goto_line", WidgetKind::text_field));
  EXPECT_TRUE(h.find("строка 1 из 4000", WidgetKind::label));
  EXPECT_FALSE(mark_drawn(h));
  h.type(app, "3000");
  h.press_key(app, ImGuiKey_Enter);
  h.frames(app, 2);
  EXPECT_EQ(h.find("Строка:", WidgetKind::label), nullptr);  // Enter closes the field
  EXPECT_TRUE(mark_drawn(h));
  EXPECT_EQ(ui::key_area(), ui::KeyArea::file_view);
  h.press_key(app, kKeyG, /*ctrl=*/true);
  h.frames(app, 1);
  EXPECT_TRUE(h.find("строка 3000 из 4000", WidgetKind::label));
  h.press_key(app, ImGuiKey_Escape);
  // The mark fades within a couple of seconds.
  h.frames(app, 150);
  EXPECT_FALSE(mark_drawn(h));
  // Beyond the end: the last line, as far up as the view goes; not a number: nothing moves.
  struct Case {
    const char* typed;
    const char* expected;
  };
  for (const Case& c : {Case{"99999999999999999999999", "из 4000"}, Case{"1", "строка 1 из 4000"},
                        Case{"12a", "строка 1 из 4000"}}) {
    SCOPED_TRACE(c.typed);
    h.press_key(app, kKeyG, /*ctrl=*/true);
    h.frames(app, 1);
    h.type(app, c.typed);
    h.press_key(app, ImGuiKey_Enter);
    h.press_key(app, ImGuiKey_Escape);
    h.frames(app, 2);
    h.press_key(app, kKeyG, /*ctrl=*/true);
    h.frames(app, 1);
    bool found = false;
    for (const std::string& t : h.texts()) found = found || (t.starts_with("строка ") && t.ends_with(c.expected));
    EXPECT_TRUE(found);
    if (std::string(c.typed).starts_with("9")) {
      EXPECT_EQ(h.find("строка 1 из 4000", WidgetKind::label), nullptr);
    }
    h.press_key(app, ImGuiKey_Escape);
  }
}

// The glyph of `c` in `font` is drawn at the size it was rasterised: its quad spans exactly as
// many points as its bitmap has texels (the harness draws at one pixel per point).
bool drawn_unscaled(const ImFont& font, const ImFontAtlas& atlas, ImWchar c) {
  const ImFontGlyph* g = font.FindGlyph(c);
  if (g == nullptr) return false;
  const float width = g->X1 - g->X0;
  const float texels = (g->U1 - g->U0) * static_cast<float>(atlas.TexWidth);
  return width > 0.0f && std::abs(width - texels) < 0.01f;
}

TEST_F(Navigation, ZoomRebuildsTheAtlasAtEachSize) {
  App app = showing({{"a.txt", "текст text"}}, 0);
  h.frames(app, 2);
  const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  auto mono = [] { return ui::face(ui::Face::mono); };
  EXPECT_FLOAT_EQ(mono()->FontSize, ui::kMonoSize);
  const float label_height = h.find("a.txt", WidgetKind::selectable)->max.y - h.find("a.txt", WidgetKind::selectable)->min.y;
  // Up through every step to the largest, and one more press changes nothing.
  const auto steps = ui::zoom_steps();
  for (std::size_t s = ui::kDefaultZoomStep + 1; s <= steps.size(); ++s) {
    h.press_key(app, kKeyEqual, /*ctrl=*/true);
    h.frames(app, 1);
    const float zoom = steps[std::min(s, steps.size() - 1)];
    SCOPED_TRACE(zoom);
    EXPECT_FLOAT_EQ(mono()->FontSize, ui::kMonoSize * zoom);
    EXPECT_FLOAT_EQ(ui::face(ui::Face::body)->FontSize, ui::kBodySize * zoom);
    EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 1.0f);  // rasterised at the size, not scaled
    EXPECT_TRUE(drawn_unscaled(*mono(), atlas, 'M'));
    EXPECT_TRUE(drawn_unscaled(*ui::face(ui::Face::body), atlas, 0x0416));  // Ж
  }
  EXPECT_GT(h.find("a.txt", WidgetKind::selectable)->max.y - h.find("a.txt", WidgetKind::selectable)->min.y,
            2.5f * label_height);
  // Ctrl+0: the default; Ctrl+- down to the smallest.
  h.press_key(app, kKey0, /*ctrl=*/true);
  h.frames(app, 1);
  EXPECT_FLOAT_EQ(mono()->FontSize, ui::kMonoSize);
  for (std::size_t s = 0; s <= ui::kDefaultZoomStep; ++s) h.press_key(app, kKeyMinus, /*ctrl=*/true);
  h.frames(app, 1);
  EXPECT_FLOAT_EQ(mono()->FontSize, ui::kMonoSize * steps.front());
  EXPECT_TRUE(drawn_unscaled(*mono(), atlas, 'M'));
  // Without Ctrl the keys are text, not zoom.
  h.press_key(app, kKey0);
  h.frames(app, 1);
  EXPECT_FLOAT_EQ(mono()->FontSize, ui::kMonoSize * steps.front());
}

}  // namespace
}  // namespace vantrel::desktop
