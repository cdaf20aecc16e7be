// The search view in a headless window: opened by Ctrl+Shift+F, the summary as the search runs
// and ends, the engine's message for a refused pattern, a result opening its file at the match
// with the find bar holding the query, and Escape bringing the file view back.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "vantrel_desktop/app/app.h"
#include "vantrel_testkit/view_harness.h"

namespace {

using vantrel::desktop::App;
using vantrel::desktop::ui::WidgetKind;
using vantrel::testkit::ViewHarness;

// Frames until a widget with `text` is drawn (the search runs on its own thread), up to 5 s.
bool frames_until(ViewHarness& h, App& app, const std::string& text) {
  for (int i = 0; i < 500; ++i) {
    h.frame(app);
    if (h.find(text)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(SearchView, FindsOpensAndCloses) {
  App app;
  app.token = "t";
  app.selected = "demo";
  app.files = {{"src/a.cc", "int needle = 1;\nno\nNEEDLE again needle\n"},
               {"data.bin", std::string("needle\0", 7)},
               {"src/b.cc", "int needle = 1;\nno\nNEEDLE again needle\n"},
               {"README", "nothing here\n"}};
  ViewHarness h(ImVec2(1100.0f, 700.0f));
  h.frames(app, 3);
  EXPECT_EQ(h.find("совпадений: 0 · файлов: 0"), nullptr);
  h.press_key(app, 'F', /*ctrl=*/true, /*shift=*/true);
  h.frames(app, 2);
  // Case-blind at first, as the find bar is; the binary file is counted, not searched.
  h.type(app, "needle");
  ASSERT_TRUE(frames_until(h, app, "совпадений: 6 · файлов: 2 · двоичных пропущено: 1")) << ::testing::PrintToString(h.texts());
  EXPECT_NE(h.find("src/a.cc"), nullptr);
  EXPECT_NE(h.find("3:  NEEDLE again needle", WidgetKind::selectable), nullptr);

  // Case on: the capitals' line no longer matches twice.
  ASSERT_TRUE(h.click(app, "Aa", WidgetKind::button));
  ASSERT_TRUE(frames_until(h, app, "совпадений: 4 · файлов: 2 · двоичных пропущено: 1"));

  // A refused pattern: the engine's message under the query, no results.
  ASSERT_TRUE(h.click(app, ".*", WidgetKind::button));
  h.click(app, "search_query", WidgetKind::text_field);
  h.type(app, "(");
  ASSERT_TRUE(frames_until(h, app, "missing closing parenthesis at offset 7"));
  EXPECT_NE(h.find("совпадений: 0 · файлов: 0"), nullptr);
  ASSERT_TRUE(h.click(app, "[.*]", WidgetKind::button));  // text again: "needle(" is not in the files
  ASSERT_TRUE(frames_until(h, app, "совпадений: 0 · файлов: 0 · двоичных пропущено: 1"));

  // Globs: only the second file.
  h.click(app, "search_query", WidgetKind::text_field);
  h.press_key(app, ImGuiKey_Backspace);
  h.click(app, "search_paths", WidgetKind::text_field);
  h.type(app, "b.*");
  ASSERT_TRUE(frames_until(h, app, "совпадений: 2 · файлов: 1"));

  // A click on a result shows that file, its match selected and the find bar holding the query.
  ASSERT_TRUE(frames_until(h, app, "3:  NEEDLE again needle"));
  ASSERT_TRUE(h.click(app, "3:  NEEDLE again needle", WidgetKind::selectable));
  h.frames(app, 2);
  ASSERT_EQ(app.selected_file, 2u);
  EXPECT_EQ(h.find("совпадений: 2 · файлов: 1"), nullptr);
  EXPECT_NE(h.find("find_query", WidgetKind::text_field), nullptr);
  // The find bar counts "needle" with case on: the match opened is the second of two.
  EXPECT_NE(h.find("2 из 2"), nullptr) << ::testing::PrintToString(h.texts());

  // Opened again, the results are still there; Escape brings the file view back.
  h.press_key(app, 'F', /*ctrl=*/true, /*shift=*/true);
  h.frames(app, 2);
  EXPECT_NE(h.find("совпадений: 2 · файлов: 1"), nullptr);
  h.press_key(app, ImGuiKey_Escape);
  h.frames(app, 2);
  EXPECT_EQ(h.find("совпадений: 2 · файлов: 1"), nullptr);
}

}  // namespace
