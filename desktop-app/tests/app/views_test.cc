// The window's views, driven headlessly frame by frame: which view App selects, the exact
// texts and their order, highlights, what a click starts or changes, panel sizes and scrolling.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "vantrel_desktop/app/app.h"
#include "vantrel_desktop/build_config.h"
#include "vantrel_desktop/core/keystore_cache.h"
#include "vantrel_desktop/ui/fonts.h"
#include "vantrel_desktop/ui/panel_layout.h"
#include "vantrel_desktop/ui/view_ids.h"
#include "vantrel_desktop/ui/widgets.h"
#include "vantrel_testkit/gateway_texts.h"
#include "vantrel_testkit/git_fixture.h"
#include "vantrel_testkit/test_server.h"
#include "vantrel_testkit/view_harness.h"

namespace vantrel::desktop {
namespace {

using ::testing::ElementsAre;
using ::testing::IsSupersetOf;
using testkit::ViewHarness;
using ui::Operation;
using ui::StartedOperation;
using ui::WidgetKind;

constexpr char kConnect[] = "Подключиться через Orvo Drive";
constexpr char kLoginHeading[] = "Вход через Orvo Drive";
constexpr char kRepoHeading[] = "Репозитории";
constexpr char kRepoPrompt[] = "Выберите репозиторий, чтобы расшифровать и просмотреть его локально.";
constexpr char kFileHint[] = "Выберите файл. Он расшифрован на этом устройстве.";

bool contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

App connected_app() {
  App app;
  app.token = "token";
  app.user = "alice";
  return app;
}

float width(const ui::DrawnWidget& w) { return w.max.x - w.min.x; }
float height(const ui::DrawnWidget& w) { return w.max.y - w.min.y; }

// ---- start-up state -------------------------------------------------------------------------

// Sets or clears an environment variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(AppStartup, BaseUrlsComeFromTheEnvironmentExactlyAsFound) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> expected;  // absent: the built-in default
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"", ""},
      {"https://gw.example/", "https://gw.example/"},
      {" http://127.0.0.1:9 ", " http://127.0.0.1:9 "},
      {"http://шлюз.пример", "http://шлюз.пример"},
      {"http://bad\xff", std::nullopt},
      {"http://overlong\xc0\xaf", std::nullopt},
      {"http://surrogate\xed\xa0\x80", std::nullopt},
      {"http://truncated\xe2\x82", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    {
      ScopedEnv gateway("VANTREL_URL", c.value);
      ScopedEnv drive("ORVO_DRIVE_URL", std::nullopt);
      const App app = App::from_environment();
      EXPECT_EQ(app.gateway_url, c.expected.value_or(build::kGatewayUrl));
      EXPECT_EQ(app.drive_url, build::kDriveUrl);
    }
    {
      ScopedEnv gateway("VANTREL_URL", std::nullopt);
      ScopedEnv drive("ORVO_DRIVE_URL", c.value);
      const App app = App::from_environment();
      EXPECT_EQ(app.drive_url, c.expected.value_or(build::kDriveUrl));
      EXPECT_EQ(app.gateway_url, build::kGatewayUrl);
    }
  }
}

TEST(AppStartup, StartsSignedOutWithThePromptAndTheBuiltInWiring) {
  ScopedEnv gateway("VANTREL_URL", std::nullopt);
  ScopedEnv drive("ORVO_DRIVE_URL", std::nullopt);
  const App app = App::from_environment();
  // The built-in values, whatever the build was configured with (a release names a real gateway).
  EXPECT_EQ(app.gateway_url, build::kGatewayUrl);
  EXPECT_EQ(app.drive_url, build::kDriveUrl);
  EXPECT_FALSE(app.token);
  EXPECT_EQ(app.user, "");
  EXPECT_TRUE(app.repos.empty());
  EXPECT_FALSE(app.selected);
  EXPECT_TRUE(app.files.empty());
  EXPECT_FALSE(app.selected_file);
  EXPECT_EQ(app.status, "Войдите через Orvo Drive, чтобы начать.");
  EXPECT_EQ(app.services().drive_signing_key_hex, build::kDriveSigningKeyHex);
  EXPECT_EQ(app.services().issuer_host, build::kIssuerHost);
}

// ---- signed out -----------------------------------------------------------------------------

TEST(LoginView, DrawsTheBarsAndTheLoginScreenInOrder) {
  ViewHarness h;
  App app;
  app.gateway_url = "https://gw.example";
  app.drive_url = "http://127.0.0.1:8091";
  h.frames(app, 2);
  EXPECT_THAT(h.texts(),
              ElementsAre("Vantrel", "десктоп · ORVO OS", kConnect, "Войдите через Orvo Drive, чтобы начать.",
                          kLoginHeading, "Orvo Drive — единый локальный агент ORVO OS: он обслуживает все приложения",
                          "экосистемы, хранит вашу сессию Orvo ID и device-ключи.",
                          "Код расшифровывается локально — шлюз хранит только шифротекст.",
                          "При подключении приложение само проверит, установит и запустит Orvo Drive.", "Шлюз Vantrel",
                          view_ids::kGatewayField, "Orvo Drive (локальный)", view_ids::kDriveField, kConnect));
  EXPECT_EQ(h.find("десктоп · ORVO OS")->style, ui::TextStyle::weak);
  EXPECT_EQ(h.find("Войдите через Orvo Drive, чтобы начать.")->style, ui::TextStyle::weak);
  EXPECT_EQ(h.find(kLoginHeading)->style, ui::TextStyle::heading);

  // The top bar's only button sits at its right end; the fields are 340 wide, side by side
  // with their labels, 12 apart.
  const ui::DrawnWidget* top = h.panel(view_ids::kTopBar);
  const ui::DrawnWidget* button = h.find(kConnect, WidgetKind::button);
  ASSERT_TRUE(top && button);
  EXPECT_GT(button->min.x, 960.0f / 2);
  EXPECT_NEAR(button->max.x, top->max.x, 10.0f);
  const ui::DrawnWidget* gateway = h.find(view_ids::kGatewayField);
  const ui::DrawnWidget* drive = h.find(view_ids::kDriveField);
  EXPECT_FLOAT_EQ(width(*gateway), 340.0f);
  EXPECT_FLOAT_EQ(width(*drive), 340.0f);
  EXPECT_FLOAT_EQ(gateway->min.x, drive->min.x);
  EXPECT_FLOAT_EQ(drive->min.y - gateway->max.y, 8.0f);
  EXPECT_FLOAT_EQ(gateway->min.x - h.find("Orvo Drive (локальный)")->max.x, 12.0f);
  // The column is centred.
  const ui::DrawnWidget* main = h.panel(view_ids::kMain);
  const ui::DrawnWidget* heading = h.find(kLoginHeading);
  EXPECT_NEAR((heading->min.x + heading->max.x) / 2, (main->min.x + main->max.x) / 2, 1.0f);
}

// The column's spaces are the gaps between what they separate, exactly: the normal gap between
// widgets and the grid's row gap are not added to them.
TEST(LoginView, SpacesAreExactlyTheGapsBetweenWidgets) {
  ViewHarness h;
  App app;
  h.frames(app, 2);
  const float content_top = h.panel(view_ids::kMain)->min.y + 8.0f;  // the panel's padding
  // The last widget with the text (the connect button also sits in the top bar).
  const auto last = [&](std::string_view text) {
    const ui::DrawnWidget* found = nullptr;
    for (const auto& w : h.drawn()) {
      if (w.text == text && w.kind != WidgetKind::panel) found = &w;
    }
    return found;
  };
  // A widget that was not drawn measures as NaN, which equals nothing.
  const auto top = [&](std::string_view text) {
    const ui::DrawnWidget* w = last(text);
    return w ? w->min.y : std::nanf("");
  };
  const auto bottom = [&](std::string_view text) {
    const ui::DrawnWidget* w = last(text);
    return w ? w->max.y : std::nanf("");
  };
  struct Gap {
    const char* what;
    float measured;
    float expected;
  };
  const Gap gaps[] = {
      {"above the heading", top(kLoginHeading) - content_top, 54.0f},
      {"below the heading", top("Orvo Drive — единый локальный агент ORVO OS: он обслуживает все приложения") -
                                bottom(kLoginHeading),
       8.0f},
      {"above the hint",
       top("При подключении приложение само проверит, установит и запустит Orvo Drive.") -
           bottom("Код расшифровывается локально — шлюз хранит только шифротекст."),
       6.0f},
      {"above the grid",
       top(view_ids::kGatewayField) - bottom("При подключении приложение само проверит, установит и запустит Orvo Drive."),
       14.0f},
      {"below the grid", top(kConnect) - bottom(view_ids::kDriveField), 14.0f},
  };
  for (const Gap& gap : gaps) EXPECT_FLOAT_EQ(gap.measured, gap.expected) << gap.what;
}

TEST(LoginView, BarsSpanTheWindowAndAreAtLeastTwentyHigh) {
  ViewHarness h;
  App app;
  h.frames(app, 2);
  for (const char* id : {view_ids::kTopBar, view_ids::kStatusBar}) {
    const ui::DrawnWidget* bar = h.panel(id);
    ASSERT_TRUE(bar) << id;
    EXPECT_GE(height(*bar), 20.0f) << id;
    EXPECT_FLOAT_EQ(bar->min.x, 0.0f) << id;
    EXPECT_FLOAT_EQ(bar->max.x, 960.0f) << id;
  }
  EXPECT_FLOAT_EQ(h.panel(view_ids::kTopBar)->min.y, 0.0f);
  EXPECT_FLOAT_EQ(h.panel(view_ids::kStatusBar)->max.y, 640.0f);
}

TEST(LoginView, FieldsEditTheBaseUrlsAndEnterStartsNothing) {
  ViewHarness h;
  App app;
  app.gateway_url = "https://gw";
  app.drive_url = "http://127.0.0.1:1";
  h.replace_operations([](const StartedOperation&) {});
  h.frames(app, 2);
  h.click(app, view_ids::kGatewayField);
  h.type(app, "/ü ");
  EXPECT_EQ(app.gateway_url, "https://gw/ü ");
  h.press_key(app, ImGuiKey_Enter);
  h.click(app, view_ids::kDriveField);
  h.type(app, "9");
  EXPECT_EQ(app.drive_url, "http://127.0.0.1:19");
  h.press_key(app, ImGuiKey_Enter);
  EXPECT_TRUE(h.started().empty());
}

// A connect that obtains the session switches views in the frame it ran in when started from
// the top bar (drawn first), and from the next frame when started from the login screen.
TEST(LoginView, ConnectSwitchesToTheRepositoryView) {
  struct Case {
    std::size_t occurrence;  // 0: the top bar's button, 1: the login screen's
    bool switched_in_same_frame;
  };
  for (const Case& c : {Case{0, true}, Case{1, false}}) {
    SCOPED_TRACE(c.occurrence);
    ViewHarness h;
    App app;
    h.replace_operations([&](const StartedOperation& op) {
      ASSERT_EQ(op.operation, Operation::connect);
      app.token = "t";
      app.user = "bob";
      app.repos = {Repo{.id = "docs"}};
      app.status = "Подключено";
    });
    h.frames(app, 2);
    ASSERT_TRUE(h.click(app, kConnect, WidgetKind::button, c.occurrence));
    ASSERT_EQ(h.started().size(), 1u);
    EXPECT_EQ(h.started()[0].argument, "");
    EXPECT_EQ(contains(h.texts(), kRepoHeading), c.switched_in_same_frame);
    EXPECT_EQ(contains(h.texts(), kLoginHeading), !c.switched_in_same_frame);
    // The status bar is drawn after the top bar but before the login screen.
    EXPECT_EQ(contains(h.texts(), "Подключено"), c.switched_in_same_frame);
    h.frame(app);
    EXPECT_THAT(h.texts(), IsSupersetOf({"● bob", "Обновить", kRepoHeading, "docs", "Подключено"}));
    EXPECT_FALSE(contains(h.texts(), kLoginHeading));
    EXPECT_FALSE(contains(h.texts(), kConnect));
  }
}

// ---- connected: top bar and repository panel ------------------------------------------------

TEST(RepositoryView, IndicatorShowsTheUserOrConnected) {
  for (const auto& [user, shown] : {std::pair{"alice", "● alice"}, std::pair{"", "● подключено"},
                                    std::pair{"Мария Ивановна", "● Мария Ивановна"}}) {
    ViewHarness h;
    App app = connected_app();
    app.user = user;
    h.frames(app, 2);
    const ui::DrawnWidget* indicator = h.find(shown, WidgetKind::label);
    const ui::DrawnWidget* refresh = h.find("Обновить", WidgetKind::button);
    ASSERT_TRUE(indicator && refresh) << shown;
    ASSERT_TRUE(indicator->color);
    EXPECT_EQ(*indicator->color, IM_COL32(0x56, 0xE0, 0xA0, 0xFF));
    EXPECT_LT(indicator->max.x, refresh->min.x);
    EXPECT_NEAR(refresh->max.x, h.panel(view_ids::kTopBar)->max.x, 10.0f);
    EXPECT_FALSE(h.find(kConnect));
  }
}

// The refresh replaces the list only: the repository shown and its file stay, even when the
// new list no longer has that repository.
TEST(RepositoryView, RefreshChangesOnlyTheList) {
  ViewHarness h;
  App app = connected_app();
  app.repos = {Repo{.id = "gone"}};
  app.selected = "gone";
  app.files = {{"a.txt", "kept text"}};
  app.selected_file = 0;
  h.replace_operations([&](const StartedOperation& op) {
    ASSERT_EQ(op.operation, Operation::refresh_repos);
    app.repos = {Repo{.id = "fresh"}};
  });
  h.frames(app, 2);
  ASSERT_TRUE(h.click(app, "Обновить", WidgetKind::button));
  ASSERT_EQ(h.started().size(), 1u);
  h.frame(app);
  EXPECT_TRUE(h.find("fresh", WidgetKind::selectable));
  EXPECT_FALSE(h.find("gone", WidgetKind::selectable));
  EXPECT_TRUE(h.find("gone", WidgetKind::label));  // the heading
  EXPECT_TRUE(h.find("kept text", WidgetKind::label));
}

TEST(RepositoryView, EntriesShowTheIdAndTheCiMark) {
  ViewHarness h;
  App app = connected_app();
  app.repos = {Repo{.id = "docs", .ci = true}, Repo{.id = "web", .ci = false}, Repo{.id = "tools"}, Repo{.id = "a##b"},
               Repo{.id = "%s%n"}};
  h.frames(app, 2);
  std::vector<std::string> entries;
  for (const auto& w : h.drawn()) {
    if (w.kind == WidgetKind::selectable) entries.push_back(w.text);
  }
  EXPECT_THAT(entries, ElementsAre("docs  ✓", "web  ✗", "tools", "a##b", "%s%n"));
  EXPECT_EQ(h.find(kRepoHeading)->style, ui::TextStyle::heading);
  EXPECT_TRUE(h.find(kRepoPrompt));
}

TEST(RepositoryView, EmptyListSaysSo) {
  ViewHarness h;
  App app = connected_app();
  h.frames(app, 2);
  const ui::DrawnWidget* none = h.find("Нет репозиториев.");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->style, ui::TextStyle::weak);
}

// Texts that ImGui would read as ids ("##") or formats ("%") are drawn in full.
TEST(RepositoryView, EntryTextsAreDrawnInFull) {
  ViewHarness h;
  App app = connected_app();
  app.repos = {Repo{.id = "a##b"}, Repo{.id = "a"}};
  h.frames(app, 2);
  auto glyphs_in = [&](const ui::DrawnWidget& w) {
    int count = 0;
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    const ImDrawData* data = h.draw_data();
    for (int l = 0; l < data->CmdListsCount; ++l) {
      const ImDrawList* list = data->CmdLists[l];
      for (int i = 0; i + 3 < list->VtxBuffer.Size; i += 4) {
        const ImDrawVert& v = list->VtxBuffer[i];
        if (v.uv.x == white.x && v.uv.y == white.y) continue;
        if (v.pos.x >= w.min.x && v.pos.x < w.max.x && v.pos.y >= w.min.y - 2 && v.pos.y < w.max.y) ++count;
      }
    }
    return count;
  };
  const ui::DrawnWidget* full = h.find("a##b", WidgetKind::selectable);
  const ui::DrawnWidget* plain = h.find("a", WidgetKind::selectable);
  ASSERT_TRUE(full && plain);
  EXPECT_EQ(glyphs_in(*plain), 1);
  EXPECT_EQ(glyphs_in(*full), 4);
}

TEST(RepositoryView, DuplicateIdsAreAllHighlighted) {
  ViewHarness h;
  App app = connected_app();
  app.repos = {Repo{.id = "docs"}, Repo{.id = "web"}, Repo{.id = "docs", .ci = true}, Repo{.id = "docs "}};
  app.selected = "docs";
  h.frames(app, 2);
  std::vector<std::pair<std::string, bool>> entries;
  for (const auto& w : h.drawn()) {
    if (w.kind == WidgetKind::selectable) entries.emplace_back(w.text, w.highlighted);
  }
  EXPECT_THAT(entries,
              ElementsAre(std::pair<std::string, bool>{"docs", true}, std::pair<std::string, bool>{"web", false},
                          std::pair<std::string, bool>{"docs  ✓", true}, std::pair<std::string, bool>{"docs ", false}));
}

// A click opens the clicked id (not the entry text with its mark); the entries after it are
// drawn in the same frame against the new selection.
TEST(RepositoryView, ClickingAnEntryOpensIt) {
  ViewHarness h;
  App app = connected_app();
  app.repos = {Repo{.id = "first", .ci = true}, Repo{.id = "second"}};
  app.selected = "second";
  app.files = {{"old.txt", "old"}};
  app.selected_file = 0;
  h.replace_operations([&](const StartedOperation& op) {
    app.selected = op.argument;
    app.files.clear();
    app.selected_file.reset();
    app.repos.clear();  // what the list holds now does not change what this frame draws
  });
  h.frames(app, 2);
  ASSERT_TRUE(h.click(app, "first  ✓", WidgetKind::selectable));
  ASSERT_EQ(h.started().size(), 1u);
  EXPECT_EQ(h.started()[0].operation, Operation::open_repo);
  EXPECT_EQ(h.started()[0].argument, "first");
  const ui::DrawnWidget* second = h.find("second", WidgetKind::selectable);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->highlighted);
  // The repository view below the panel already shows the open's outcome.
  EXPECT_TRUE(h.find("first", WidgetKind::label));
  EXPECT_TRUE(h.find(kFileHint));
}

TEST(RepositoryView, ClickingTheChosenRepositoryOpensItAgain) {
  ViewHarness h;
  App app = connected_app();
  app.repos = {Repo{.id = "docs"}};
  app.selected = "docs";
  h.replace_operations([](const StartedOperation&) {});
  h.frames(app, 2);
  ASSERT_TRUE(h.find("docs", WidgetKind::selectable)->highlighted);
  ASSERT_TRUE(h.click(app, "docs", WidgetKind::selectable));
  ASSERT_EQ(h.started().size(), 1u);
  EXPECT_EQ(h.started()[0].argument, "docs");
}

// ---- connected: repository view -------------------------------------------------------------

TEST(RepositoryView, WhatTheCentralAreaShows) {
  struct Case {
    const char* name;
    std::optional<std::string> selected;
    std::vector<std::pair<std::string, std::string>> files;
    std::optional<std::size_t> selected_file;
    std::vector<std::string> expected_tail;  // texts after the repository panel
  };
  const std::vector<Case> cases = {
      {"nothing chosen", std::nullopt, {}, std::nullopt, {kRepoPrompt}},
      {"failed open", "docs", {}, std::nullopt, {"docs", "Поиск", "Файлы", view_ids::kFileFilter, kFileHint}},
      // The files as a tree, folders first; the shown file's name (and folders) above its text.
      {"no file chosen",
       "docs",
       {{"a.txt", "A"}, {"b/c.md", "C"}},
       std::nullopt,
       {"docs", "Поиск", "Файлы", view_ids::kFileFilter, "▾ b", "c.md", "a.txt", kFileHint}},
      {"file shown",
       "docs",
       {{"a.txt", "A text"}, {"b/c.md", "C"}},
       0,
       {"docs", "Поиск", "Файлы", view_ids::kFileFilter, "▾ b", "c.md", "a.txt", "a.txt", "A text"}},
      {"file in a folder shown",
       "docs",
       {{"a.txt", "A text"}, {"b/c.md", "C"}},
       1,
       {"docs", "Поиск", "Файлы", view_ids::kFileFilter, "▾ b", "c.md", "a.txt", "b", "›", "c.md", "Исходный текст", "C"}},
      {"index out of range", "docs", {{"a.txt", "A"}}, 1, {"docs", "Поиск", "Файлы", view_ids::kFileFilter, "a.txt", kFileHint}},
      {"stale index after a failed open", "docs", {}, 0, {"docs", "Поиск", "Файлы", view_ids::kFileFilter, kFileHint}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewHarness h;
    App app = connected_app();
    app.selected = c.selected;
    app.files = c.files;
    app.selected_file = c.selected_file;
    h.frames(app, 2);
    std::vector<std::string> texts = h.texts();
    const auto after_panel = std::find(texts.begin(), texts.end(), "Нет репозиториев.");
    ASSERT_NE(after_panel, texts.end());
    EXPECT_EQ(std::vector<std::string>(after_panel + 1, texts.end()), c.expected_tail);
  }
}

TEST(RepositoryView, FileEntriesSelectAndHighlight) {
  ViewHarness h;
  App app = connected_app();
  app.selected = "docs";
  app.files = {{"README.md", "# Заголовок\nтекст"}, {"src/main.cc", "int main() {}\n"}, {"README.md", "dup"}};
  h.replace_operations([](const StartedOperation&) { FAIL() << "a file click starts no operation"; });
  h.frames(app, 2);
  ASSERT_TRUE(h.click(app, "main.cc", WidgetKind::selectable));
  EXPECT_EQ(app.selected_file, 1u);
  h.frame(app);
  const ui::DrawnWidget* content = h.find("int main() {}\n", WidgetKind::label);
  ASSERT_TRUE(content);
  EXPECT_EQ(content->style, ui::TextStyle::mono);
  EXPECT_TRUE(h.find("main.cc", WidgetKind::selectable)->highlighted);
  EXPECT_FALSE(h.find("README.md", WidgetKind::selectable)->highlighted);
  // Equal paths are told apart by position.
  ASSERT_TRUE(h.click(app, "README.md", WidgetKind::selectable, 1));
  EXPECT_EQ(app.selected_file, 2u);
  EXPECT_TRUE(h.started().empty());
}

// ---- panels ---------------------------------------------------------------------------------

TEST(Panels, SidePanelsStartAt220AndResizeByTheirEdge) {
  ViewHarness h;
  App app = connected_app();
  app.selected = "docs";
  h.frames(app, 2);
  const ui::DrawnWidget repo = *h.panel(view_ids::kRepoPanel);
  const ui::DrawnWidget file = *h.panel(view_ids::kFilePanel);
  EXPECT_FLOAT_EQ(width(repo), 220.0f);
  EXPECT_FLOAT_EQ(width(file), 220.0f);
  // The repository panel runs from the top bar down to the status bar.
  EXPECT_FLOAT_EQ(repo.min.y, h.panel(view_ids::kTopBar)->max.y + 1.0f);
  EXPECT_FLOAT_EQ(repo.max.y, h.panel(view_ids::kStatusBar)->min.y - 1.0f);

  const float edge_y = (repo.min.y + repo.max.y) / 2;
  const float edge_x = repo.max.x - ui::kResizeHandleWidth / 2;
  h.drag(app, ImVec2(edge_x, edge_y), ImVec2(edge_x - 200.0f, edge_y));
  h.frame(app);
  EXPECT_FLOAT_EQ(width(*h.panel(view_ids::kRepoPanel)), 96.0f);
  EXPECT_FLOAT_EQ(width(*h.panel(view_ids::kFilePanel)), 220.0f);  // each panel keeps its own width

  const float narrow_edge = h.panel(view_ids::kRepoPanel)->max.x - ui::kResizeHandleWidth / 2;
  h.drag(app, ImVec2(narrow_edge, edge_y), ImVec2(narrow_edge + 304.0f, edge_y));
  h.frame(app);
  EXPECT_FLOAT_EQ(width(*h.panel(view_ids::kRepoPanel)), 400.0f);
  // The file panel now starts further right and its own edge drags independently.
  const ui::DrawnWidget moved = *h.panel(view_ids::kFilePanel);
  EXPECT_GT(moved.min.x, 400.0f);
  const float file_edge = moved.max.x - ui::kResizeHandleWidth / 2;
  h.drag(app, ImVec2(file_edge, edge_y), ImVec2(file_edge + 30.0f, edge_y));
  h.frame(app);
  EXPECT_FLOAT_EQ(width(*h.panel(view_ids::kFilePanel)), 250.0f);
  EXPECT_FLOAT_EQ(width(*h.panel(view_ids::kRepoPanel)), 400.0f);
}

TEST(Panels, BarsDoNotResize) {
  ViewHarness h;
  App app = connected_app();
  h.frames(app, 2);
  const ui::DrawnWidget top = *h.panel(view_ids::kTopBar);
  h.drag(app, ImVec2(480.0f, top.max.y), ImVec2(480.0f, top.max.y + 100.0f));
  h.frame(app);
  EXPECT_FLOAT_EQ(h.panel(view_ids::kTopBar)->max.y, top.max.y);
}

// The side lists scroll when their entries do not fit, so every repository and file can be
// reached.
TEST(Panels, SideListsScrollWhenTheyOverflow) {
  ViewHarness h;
  App app = connected_app();
  for (int i = 0; i < 80; ++i) {
    app.repos.push_back(Repo{.id = "repo-" + std::to_string(i)});
    app.files.emplace_back("file-" + std::to_string(i), "text");
  }
  app.selected = "repo-0";
  h.replace_operations([](const StartedOperation&) {});
  h.frames(app, 2);
  for (const char* panel_id : {view_ids::kRepoPanel, view_ids::kFilePanel}) {
    SCOPED_TRACE(panel_id);
    const std::string last = panel_id == std::string(view_ids::kRepoPanel) ? "repo-79" : "file-79";
    const ui::DrawnWidget panel = *h.panel(panel_id);
    // Rows below the panel are not drawn at all.
    ASSERT_EQ(h.find(last, WidgetKind::selectable), nullptr);
    const ImVec2 inside((panel.min.x + panel.max.x) / 2, (panel.min.y + panel.max.y) / 2);
    for (int i = 0; i < 40; ++i) h.wheel(app, inside, -5.0f);
    const ui::DrawnWidget* entry = h.find(last, WidgetKind::selectable);
    EXPECT_LE(entry->max.y, panel.max.y);
    EXPECT_GE(entry->min.y, panel.min.y);
  }
  ASSERT_TRUE(h.click(app, "file-79", WidgetKind::selectable));
  EXPECT_EQ(app.selected_file, 79u);
  ASSERT_TRUE(h.click(app, "repo-79", WidgetKind::selectable));
  EXPECT_EQ(h.started().back().argument, "repo-79");
}

TEST(Panels, FileContentScrollsAndWraps) {
  ViewHarness h;
  App app = connected_app();
  app.selected = "docs";
  std::string text;
  for (int i = 0; i < 400; ++i)
    text += "line " + std::to_string(i) + " " + std::string(i % 7 == 0 ? 200 : 10, 'x') + "\n";
  app.files = {{"long.txt", text}};
  app.selected_file = 0;
  h.frames(app, 2);
  const ui::DrawnWidget view = *h.panel(view_ids::kFileView);
  const ui::DrawnWidget label = *h.find(text, WidgetKind::label);
  // Wrapped to the area's width, taller than the area.
  EXPECT_LE(label.max.x, view.max.x);
  EXPECT_GT(label.max.y, view.max.y);
  h.wheel(app, ImVec2((view.min.x + view.max.x) / 2, (view.min.y + view.max.y) / 2), -10.0f);
  EXPECT_LT(h.find(text, WidgetKind::label)->min.y, label.min.y);
}

// ---- reading aids ---------------------------------------------------------------------------

App showing(std::vector<std::pair<std::string, std::string>> files, std::optional<std::size_t> selected_file) {
  App app = connected_app();
  app.selected = "docs";
  app.files = std::move(files);
  app.selected_file = selected_file;
  return app;
}

TEST(ReadingAids, NamesWithControlCharactersDrawOnOneLine) {
  ViewHarness h;
  App app = showing({{"a\nREADME.md", "x"}, {"README.md", "y"}, {"READ\u200BME.md", "z"}}, std::nullopt);
  app.repos = {Repo{.id = "a\nb"}, Repo{.id = "c"}};
  app.selected = "a\nb";
  h.frames(app, 2);
  EXPECT_THAT(h.entries_in(view_ids::kFilePanel), ElementsAre("a\u240AREADME.md", "README.md", "READ<200B>ME.md"));
  const ui::DrawnWidget* repo = h.find("a\u240Ab", WidgetKind::selectable);
  const ui::DrawnWidget* next = h.find("c", WidgetKind::selectable);
  ASSERT_TRUE(repo && next);
  EXPECT_EQ(height(*repo), height(*next));
  EXPECT_TRUE(h.find("a\u240Ab", WidgetKind::label));  // the heading
  EXPECT_EQ(app.repos[0].id, "a\nb");                  // App keeps the bytes
}

TEST(ReadingAids, FilterNarrowsOrdersAndOpensWithTheKeyboard) {
  ViewHarness h;
  App app = showing({{"src/main.cc", ""}, {"docs/notes.md", ""}, {"notes/todo.txt", ""}, {"n_o_t_e_s.cc", ""}}, 0);
  h.frames(app, 2);
  EXPECT_THAT(h.entries_in(view_ids::kFilePanel),
              ElementsAre("▾ src", "main.cc", "▾ docs", "notes.md", "▾ notes", "todo.txt", "n_o_t_e_s.cc"));
  ASSERT_TRUE(h.find(view_ids::kFileFilter, WidgetKind::text_field));
  h.click(app, view_ids::kFileFilter, WidgetKind::text_field);  // fields report no clicks; this focuses it
  h.type(app, "NOTES");
  h.frames(app, 1);
  EXPECT_THAT(h.entries_in(view_ids::kFilePanel), ElementsAre("docs/notes.md", "notes/todo.txt", "n_o_t_e_s.cc"));
  h.press_key(app, ImGuiKey_DownArrow);
  h.press_key(app, ImGuiKey_Enter);
  EXPECT_EQ(app.selected_file, 2u);  // notes/todo.txt
}

TEST(ReadingAids, FindCountsAndMovesBetweenMatches) {
  ViewHarness h;
  std::string text;
  for (int i = 0; i < 300; ++i) text += i % 100 == 7 ? "the Needle is here\n" : "hay " + std::to_string(i) + "\n";
  App app = showing({{"big.txt", text}}, 0);
  h.frames(app, 2);
  h.press_key(app, 70 /* F */, /*ctrl=*/true);
  h.frames(app, 1);
  h.type(app, "needle");
  h.frames(app, 1);
  EXPECT_TRUE(h.find("1 из 3", WidgetKind::label));
  const float first_top = h.find(text, WidgetKind::label)->min.y;
  h.press_key(app, ImGuiKey_Enter);
  h.frames(app, 2);
  EXPECT_TRUE(h.find("2 из 3", WidgetKind::label));
  EXPECT_LT(h.find(text, WidgetKind::label)->min.y, first_top);  // scrolled down to it
  h.press_key(app, 292 /* F3 */);
  EXPECT_TRUE(h.find("3 из 3", WidgetKind::label));
  h.press_key(app, 292, false, /*shift=*/true);
  h.press_key(app, 292, false, true);
  EXPECT_TRUE(h.find("1 из 3", WidgetKind::label));
  // With case on, "needle" no longer matches "Needle".
  ASSERT_TRUE(h.click(app, "Aa", WidgetKind::button));
  EXPECT_TRUE(h.find("0 из 0", WidgetKind::label));
  h.press_key(app, ImGuiKey_Escape);
  EXPECT_FALSE(h.find("0 из 0", WidgetKind::label));
}

TEST(ReadingAids, SelectAllAndDragCopyTheBytes) {
  ViewHarness h;
  const std::string text = "alpha beta\ngamma\t\xff\xfe delta\n";
  App app = showing({{"f.txt", text}}, 0);
  h.frames(app, 2);
  h.press_key(app, ImGuiKey_A, true);
  h.press_key(app, ImGuiKey_C, true);
  EXPECT_EQ(h.clipboard(), text);
  // Drag over the first word of the first line.
  const ui::DrawnWidget label = *h.find(text, WidgetKind::label);
  const float row = ImGui::GetTextLineHeight();
  const float digit = ui::face(ui::Face::mono)->GetCharAdvance('0');
  const float x0 = label.min.x + 3 * digit;  // after the gutter
  h.drag(app, ImVec2(x0 + 0.2f * digit, label.min.y + row / 2), ImVec2(x0 + 5.2f * digit, label.min.y + row / 2));
  h.press_key(app, ImGuiKey_C, true);
  EXPECT_EQ(h.clipboard(), "alpha");
}

// What hovering the widget `text` (of `kind`) shows: the label a tooltip drew right after it,
// if any.
std::vector<std::string> hover_texts(ViewHarness& h, std::string_view text, WidgetKind kind, App& app) {
  const ui::DrawnWidget* w = h.find(text, kind);
  if (w == nullptr) return {"<not drawn>"};
  // The middle of the part inside the window (a row may reach beyond its edge).
  const float right = std::min(w->max.x, ImGui::GetIO().DisplaySize.x - 1);
  ImGui::GetIO().MousePos = ImVec2((w->min.x + right) / 2, (w->min.y + w->max.y) / 2);
  h.frames(app, 3);
  const std::vector<ui::DrawnWidget>& drawn = h.drawn();
  for (std::size_t i = 0; i + 1 < drawn.size(); ++i) {
    if (drawn[i].text != text || drawn[i].kind != kind || drawn[i + 1].kind != WidgetKind::label) continue;
    for (ImGuiWindow* tip : ImGui::GetCurrentContext()->Windows) {
      if ((tip->Flags & ImGuiWindowFlags_Tooltip) != 0 && tip->Active && drawn[i + 1].min.y >= tip->Pos.y &&
          drawn[i + 1].min.x >= tip->Pos.x) {
        return {drawn[i + 1].text};
      }
    }
  }
  return {};
}

// The status bar shows one line; whenever that is less than the whole status (too wide, more
// lines, too long for a row), hovering the bar shows all of it.
TEST(ReadingAids, StatusShowsInFullOnHoverWheneverItIsCut) {
  struct Case {
    const char* what;
    std::string status;
    std::string shown;  // in the bar; empty: as the status
    bool hover;
  };
  const std::string wide = "Не удалось открыть: " + std::string(400, 'x') + " конец";
  const std::string lines = "Orvo Drive не ответил: пользователь «a\nb»\nвторая строка";
  const std::string long_status = "Ошибка: " + std::string(5000, 'y');
  const Case cases[] = {
      {"short", "Войдите через Orvo Drive, чтобы начать.", "", false},
      {"wide", wide, "", true},
      {"lines", lines, "Orvo Drive не ответил: пользователь «a…", true},
      {"long", long_status, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ViewHarness h;
    App app = connected_app();
    app.status = c.status;
    h.frames(app, 2);
    const ui::DrawnWidget bar = *h.panel(view_ids::kStatusBar);
    std::vector<std::string> in_bar;
    for (const auto& w : h.drawn()) {
      if (w.kind == WidgetKind::label && w.min.y >= bar.min.y && w.max.y <= bar.max.y) in_bar.push_back(w.text);
    }
    ASSERT_EQ(in_bar.size(), 1u);
    if (!c.shown.empty()) {
      EXPECT_EQ(in_bar[0], c.shown);
    }
    EXPECT_LE(height(*h.find(in_bar[0], WidgetKind::label)), ImGui::GetTextLineHeight() + 1);
    const std::vector<std::string> hover = hover_texts(h, in_bar[0], WidgetKind::label, app);
    if (c.hover) {
      EXPECT_THAT(hover, ElementsAre(c.status));
    } else {
      EXPECT_THAT(hover, ElementsAre());
    }
  }
}

// The indicator shows a user name with line breaks or controls on one line, as the lists do.
TEST(ReadingAids, IndicatorShowsTheUserOnOneLine) {
  ViewHarness h;
  App app = connected_app();
  app.user = "Мария\nИвановна\u202E";
  h.frames(app, 2);
  const ui::DrawnWidget* indicator = h.find("● Мария\u240AИвановна<202E>", WidgetKind::label);
  ASSERT_TRUE(indicator);
  EXPECT_LE(height(*indicator), ImGui::GetTextLineHeight() + 1);
}

// A name, id, author or status of megabytes is drawn as its first few thousand characters and
// "…", so a frame costs what short names cost; hovering a row shows the whole of a name that is
// longer than a row but within a screenful.
TEST(ReadingAids, VeryLongNamesAreCutInRowsAndWholeOnHover) {
  const std::string huge_path = std::string(3'500'000, 'p');  // at the root: one row, tree or list
  const std::string huge_id = std::string(2'000'000, 'r');
  const std::string long_path = std::string(6'000, 'q') + ".md";
  ViewHarness h;
  App app = showing({{huge_path, "x"}, {long_path, "y"}, {"short.txt", "z"}}, std::nullopt);
  app.repos = {Repo{.id = huge_id}, Repo{.id = "small"}};
  app.selected = huge_id;
  app.head_commit = HeadCommit{.id = std::string(40, 'a'), .author = std::string(1'000'000, 'A'),
                               .message = std::string(1'000'000, 'm')};
  app.user = std::string(1'000'000, 'u');
  app.status = std::string(1'000'000, 's');
  h.frames(app, 2);
  for (const auto& w : h.drawn()) {
    if (w.kind == WidgetKind::panel || w.kind == WidgetKind::text_field) continue;
    EXPECT_LE(w.text.size(), 4'200u) << w.text.substr(0, 40);
  }
  const std::vector<std::string> files = h.entries_in(view_ids::kFilePanel);
  const auto entry = [&](char c) {
    const auto it = std::find_if(files.begin(), files.end(), [c](const std::string& f) { return f.starts_with(c); });
    return it == files.end() ? std::string() : *it;
  };
  EXPECT_TRUE(entry('p').ends_with("pp…"));
  EXPECT_TRUE(entry('q').ends_with("qq…"));
  EXPECT_TRUE(contains(files, "short.txt"));
  // The second file's whole path on hover.
  EXPECT_THAT(hover_texts(h, entry('q'), WidgetKind::selectable, app), ElementsAre(long_path));
  // A name beyond what a tooltip shows: its beginning, and "…".
  const std::vector<std::string> hover = hover_texts(h, entry('p'), WidgetKind::selectable, app);
  ASSERT_EQ(hover.size(), 1u);
  EXPECT_LT(hover[0].size(), 9'000u);
  EXPECT_TRUE(hover[0].starts_with("ppp") && hover[0].ends_with("p…"));
}

// A cut ends on a whole character: a name of two-byte letters keeps whole letters before "…".
TEST(ReadingAids, CutNamesEndOnWholeCharacters) {
  std::string name;
  for (int i = 0; i < 5000; ++i) name += "ж";
  ViewHarness h;
  App app = showing({{name, "x"}}, std::nullopt);
  h.frames(app, 2);
  const std::vector<std::string> files = h.entries_in(view_ids::kFilePanel);
  ASSERT_EQ(files.size(), 1u);  // the name has no folder
  ASSERT_TRUE(files[0].ends_with("…"));
  const std::string kept = files[0].substr(0, files[0].size() - std::string("…").size());
  EXPECT_EQ(kept.size() % 2, 0u);
  EXPECT_TRUE(name.starts_with(kept));
}

// ---- the commit shown ----------------------------------------------------------------------

// A real open of a git repository (the device key cached, the gateway a local server): the line
// under the heading names the head commit; a later open that fails takes it away with the files.
TEST(RepositoryView, CommitLineNamesTheOpenedHead) {
  namespace fs = std::filesystem;
  std::string home = (fs::temp_directory_path() / "vantrel-views-home-XXXXXX").string();
  std::string repo_dir = (fs::temp_directory_path() / "vantrel-views-repo-XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(home.data()) && ::mkdtemp(repo_dir.data()));
  ScopedEnv orvo_home("ORVO_HOME", home);
  std::ofstream(fs::path(repo_dir) / "main.cc") << "int main() {}\n";
  ASSERT_TRUE(testkit::run_git(repo_dir, {"init", "-q"}));
  ASSERT_TRUE(testkit::run_git(repo_dir, {"add", "-A"}));
  ASSERT_TRUE(testkit::run_git(repo_dir, {"commit", "-q", "-m", "Fix the parser", "-m", "Why it broke."}));
  auto sealed = testkit::seal_git_repository(repo_dir);
  ASSERT_TRUE(sealed) << sealed.error();
  ASSERT_TRUE(keystore_cache::backend::store("demo", sealed->keys.device_key_hex));
  testkit::TestServer gateway;
  gateway.on("/v1/repos/demo/epochs/0", testkit::Reply::text(testkit::bundle_json(sealed->keys)));
  gateway.on("/v1/repos/demo/objects", testkit::Reply::text(sealed->object_map_json()));

  ViewHarness h;
  App app = connected_app();
  app.gateway_url = gateway.url();
  app.repos = {Repo{.id = "demo", .head = sealed->head.hex()}};
  h.frames(app, 2);
  ASSERT_TRUE(h.click(app, "demo", WidgetKind::selectable));
  app.wait_for_operation();  // the open runs beside the window
  h.frames(app, 1);
  ASSERT_EQ(app.files.size(), 1u) << app.status;
  const std::string line = sealed->head.hex().substr(0, 7) + " · Fixture Author · Fix the parser";
  // What follows the heading (the last "demo": the first is the repository entry).
  auto after_heading = [&] {
    const std::vector<std::string> texts = h.texts();
    const auto heading = std::find(texts.rbegin(), texts.rend(), "demo").base();
    return std::vector<std::string>(heading, std::min(heading + 2, texts.end()));
  };
  // Under the commit line, the toggles between the files (chosen) and the history.
  EXPECT_THAT(after_heading(), ElementsAre(line, "● Файлы"));
  EXPECT_EQ(h.find(line, WidgetKind::label)->style, ui::TextStyle::weak);

  app.repos[0].head = "not a commit id";
  ASSERT_TRUE(h.click(app, "demo", WidgetKind::selectable));
  app.wait_for_operation();
  h.frames(app, 1);
  EXPECT_TRUE(app.files.empty());
  EXPECT_FALSE(app.head_commit);
  EXPECT_THAT(after_heading(), ElementsAre("Поиск", "Файлы"));
  std::error_code ec;
  fs::remove_all(home, ec);
  fs::remove_all(repo_dir, ec);
}

// ---- fonts ----------------------------------------------------------------------------------

TEST(Fonts, EveryFaceHasTheGlyphsTheViewsUse) {
  ViewHarness h;
  const ImWchar needed[] = {'A',    'z',    0x00B7, 0x2014, 0x2026, 0x25CF, 0x2713,
                            0x2717, 0xFFFD, 0x0410, 0x044F, 0x0401, 0x0451, 0x0416};
  for (ui::Face face : {ui::Face::body, ui::Face::heading, ui::Face::mono}) {
    const ImFont* font = ImGui::GetIO().Fonts->Fonts[static_cast<int>(face)];
    for (ImWchar c : needed) {
      EXPECT_NE(font->FindGlyphNoFallback(c), nullptr)
          << "face " << static_cast<int>(face) << " lacks U+" << std::hex << c;
    }
    EXPECT_EQ(font->FallbackChar, 0xFFFD);
  }
  EXPECT_GT(ImGui::GetIO().Fonts->Fonts[1]->FontSize, ImGui::GetIO().Fonts->Fonts[0]->FontSize);
}

// The characters of an opened repository's names and texts are drawn from the next frame on.
TEST(Fonts, TheOpenedFilesCharactersReachTheAtlas) {
  ViewHarness h;
  App app = showing({{"docs/λ.md", "a ⇒ b │ ∃x"}}, 0);
  h.frames(app, 2);
  for (ui::Face face : {ui::Face::body, ui::Face::heading, ui::Face::mono}) {
    const ImFont* font = ImGui::GetIO().Fonts->Fonts[static_cast<int>(face)];
    for (ImWchar c : {ImWchar{0x03BB}, ImWchar{0x21D2}, ImWchar{0x2502}, ImWchar{0x2203}}) {
      EXPECT_NE(font->FindGlyphNoFallback(c), nullptr)
          << "face " << static_cast<int>(face) << " lacks U+" << std::hex << c;
    }
  }
}

}  // namespace
}  // namespace vantrel::desktop
