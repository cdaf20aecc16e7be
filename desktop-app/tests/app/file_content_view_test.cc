// The file view of Markdown, image and binary files, drawn through the headless harness: what is
// rendered, the toggles to the text, links, pictures of each format and the reasons for damaged
// ones, and the hex dump drawn from the bytes as stored.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vantrel_core_git/text.h"
#include "vantrel_desktop/app/app.h"
#include "vantrel_testkit/view_harness.h"

namespace {

using namespace vantrel::desktop;
using vantrel::testkit::ViewHarness;
using ui::WidgetKind;

App showing(std::vector<std::pair<std::string, std::string>> files, std::size_t selected = 0) {
  App app;
  app.token = "token";
  app.selected = "repo";
  app.files = std::move(files);
  app.selected_file = selected;
  return app;
}

std::string read_fixture(const std::string& name) {
  // Read by size: g++ 12 at -O3 sees a null dereference in istreambuf_iterator's reads.
  const auto path = std::filesystem::path(VANTREL_SOURCE_DIR) / "desktop-app/tests/core/images" / name;
  std::string out(std::filesystem::file_size(path), '\0');
  std::ifstream(path, std::ios::binary).read(out.data(), static_cast<std::streamsize>(out.size()));
  return out;
}

// A file as the open leaves it: the text with invalid UTF-8 replaced, and the bytes beside it
// when they differ.
void add_file(App& app, const std::string& path, const std::string& bytes) {
  std::string text = vantrel::git::utf8_lossy(std::string_view(bytes));
  if (text != bytes) app.file_bytes.emplace_back(app.files.size(), bytes);
  app.files.emplace_back(path, std::move(text));
}

std::size_t count_kind(const ViewHarness& h, WidgetKind kind, std::string_view prefix) {
  return static_cast<std::size_t>(std::count_if(h.drawn().begin(), h.drawn().end(), [&](const ui::DrawnWidget& w) {
    return w.kind == kind && w.text.starts_with(prefix);
  }));
}

// Frames until `shown` holds (the decoding of an image lands a frame or more after the file is
// selected), for at most 20 s.
template <class Pred>
bool frames_until(ViewHarness& h, App& app, Pred shown) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    h.frame(app);
    if (shown()) return true;
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

constexpr char kReadme[] =
    "# Title\n\nSome *text* with [the guide](docs/guide.md) and [a site](https://example.com/x).\n\n"
    "```cpp\nint x = 1;\n```\n\n- one\n- two\n";

TEST(MarkdownFile, ShowsRenderedBlocksAndTogglesToItsSource) {
  ViewHarness h;
  App app = showing({{"README.md", kReadme}, {"docs/guide.md", "guide text"}});
  h.frames(app, 3);
  const auto* heading = h.find("Title", WidgetKind::label);
  const auto* paragraph = h.find("Some text with the guide and a site.", WidgetKind::label);
  const auto* code = h.find("int x = 1;\n", WidgetKind::label);
  ASSERT_NE(heading, nullptr);
  ASSERT_NE(paragraph, nullptr);
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(heading->style, ui::TextStyle::heading);
  EXPECT_EQ(code->style, ui::TextStyle::mono);
  EXPECT_LT(heading->max.y, paragraph->min.y + 1);  // in order, top to bottom
  EXPECT_LT(paragraph->max.y, code->min.y + 1);
  EXPECT_NE(h.find("one", WidgetKind::label), nullptr);
  EXPECT_EQ(h.find(kReadme, WidgetKind::label), nullptr);  // the markup is not shown

  ASSERT_TRUE(h.click(app, "Исходный текст", WidgetKind::button));
  h.frames(app, 2);
  EXPECT_NE(h.find(kReadme, WidgetKind::label), nullptr);
  EXPECT_EQ(h.find("Title", WidgetKind::label), nullptr);
  ASSERT_TRUE(h.click(app, "Оформленный", WidgetKind::button));
  h.frames(app, 2);
  EXPECT_NE(h.find("Title", WidgetKind::label), nullptr);
}

TEST(MarkdownFile, ARepositoryLinkOpensTheFileAndAnyOtherIsOnlyCopied) {
  ViewHarness h;
  App app = showing({{"README.md", kReadme}, {"docs/guide.md", "guide text"}});
  h.frames(app, 3);
  ASSERT_TRUE(h.click(app, "a site", WidgetKind::selectable));
  EXPECT_EQ(h.clipboard(), "https://example.com/x");
  EXPECT_EQ(app.selected_file, 0u);
  h.frames(app, 2);
  ASSERT_TRUE(h.click(app, "the guide", WidgetKind::selectable));
  EXPECT_EQ(app.selected_file, 1u);
  h.frames(app, 2);
  EXPECT_NE(h.find("guide text", WidgetKind::label), nullptr);
}

TEST(MarkdownFile, ALargeFileIsReadBesideTheWindowAndShownWhenReady) {
  std::string text = "# Big\n\n";
  while (text.size() < 512 * 1024) text += "A paragraph with *emphasis* and `code` in it.\n\n";
  ViewHarness h;
  App app = showing({{"big.md", text}});
  h.frame(app);
  EXPECT_NE(h.find("Разметка читается…", WidgetKind::label), nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (h.find("Big", WidgetKind::label) == nullptr && std::chrono::steady_clock::now() < deadline) h.frame(app);
  EXPECT_NE(h.find("Big", WidgetKind::label), nullptr);
  EXPECT_EQ(h.find("Разметка читается…", WidgetKind::label), nullptr);
}

// The colours of the glyphs (not of the shapes: those sample the atlas's white pixel) drawn
// inside the rectangle of the widget recorded as `text`.
std::vector<ImU32> glyph_colours(const ViewHarness& h, std::string_view text) {
  const ui::DrawnWidget* w = h.find(text, WidgetKind::label);
  std::vector<ImU32> out;
  if (w == nullptr) return out;
  const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; data != nullptr && l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    for (int i = 0; i + 3 < list->VtxBuffer.Size; i += 4) {
      const ImDrawVert& v = list->VtxBuffer[i];
      const bool shape = v.uv.x == white.x && v.uv.y == white.y;
      if (!shape && v.pos.x >= w->min.x && v.pos.x <= w->max.x && v.pos.y >= w->min.y && v.pos.y <= w->max.y) {
        out.push_back(v.col);
      }
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Two Markdown files of the same shape shown one after the other: the second is drawn with its
// own code colours. The rendered document of each file sits in the same place, and the view took
// the second for the first (it kept the first's colouring of the code block: a comment's colour
// over the second's code).
TEST(MarkdownFile, TheNextFileOfTheSameShapeGetsItsOwnCodeColours) {
  ViewHarness h;
  App app = showing({{"a.md", "```python\n# a comment that is long\n```\n"},
                     {"b.md", "```python\nvalue = 12345 + other\n```\n"}});
  const auto coloured = [&](std::string_view code) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      h.frame(app);
      if (glyph_colours(h, code).size() >= 2) return true;
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  };
  h.frames(app, 2);
  // The comment is one colour; wait until its colouring has landed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (glyph_colours(h, "# a comment that is long\n").empty() && std::chrono::steady_clock::now() < deadline) {
    h.frame(app);
  }
  for (int i = 0; i < 20; ++i) h.frame(app);
  app.selected_file = 1;
  EXPECT_TRUE(coloured("value = 12345 + other\n"));
}

TEST(ImageFile, EachFormatShowsAsAPictureWithAZoomToggle) {
  const std::pair<const char*, const char*> cases[] = {
      {"valid.png", "image 3×2"}, {"valid.jpg", "image 3×2"},     {"valid.gif", "image 3×2"},
      {"valid.bmp", "image 3×2"}, {"valid.svg", "image 256×128"},
  };
  for (const auto& [file, panel] : cases) {
    SCOPED_TRACE(file);
    ViewHarness h;
    App app = showing({});
    add_file(app, std::string("img/") + file, read_fixture(file));
    ASSERT_TRUE(frames_until(h, app, [&] { return h.panel(panel) != nullptr; }));
    ASSERT_TRUE(h.click(app, "100%", WidgetKind::button));
    h.frames(app, 2);
    EXPECT_NE(h.find("Вписать", WidgetKind::button), nullptr);
  }
}

// An SVG that takes long to draw (a few hundred kilobytes of translucent curves) is drawn beside
// the window: the frame that selects it says the picture is being read, and the picture comes
// later. Decoded within the frame, it held that frame for the whole drawing.
TEST(ImageFile, ASlowImageIsDecodedBesideTheWindow) {
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1024\" height=\"1024\">";
  for (int i = 0; i < 1500; ++i) {
    const std::string a = std::to_string(i % 1000), b = std::to_string((i * 37) % 1000);
    svg += "<path d=\"M" + a + " " + b + " C" + b + " 1000 1000 " + a + " 10 " + b +
           " Z\" fill=\"#35609c\" fill-opacity=\"0.3\" stroke=\"#1b3158\" stroke-width=\"2\"/>";
  }
  svg += "</svg>";
  ViewHarness h;
  App app = showing({{"notes.txt", "x"}});
  add_file(app, "diagram.svg", svg);
  h.frames(app, 2);
  app.selected_file = 1;
  const auto start = std::chrono::steady_clock::now();
  h.frame(app);
  const auto first_frame = std::chrono::steady_clock::now() - start;
  EXPECT_NE(h.find("Изображение читается…", WidgetKind::label), nullptr);
  ASSERT_TRUE(frames_until(h, app, [&] { return h.panel("image 1024×1024") != nullptr; }));
  const auto drawn = std::chrono::steady_clock::now() - start;
  EXPECT_LT(first_frame * 4, drawn);  // the frame did not wait for the drawing
}

TEST(ImageFile, ADamagedOrHugeImageSaysWhyAndShowsItsBytes) {
  for (const char* file : {"truncated.png", "damaged.jpg", "damaged.gif", "huge.png", "huge.bmp", "damaged.svg"}) {
    SCOPED_TRACE(file);
    ViewHarness h;
    App app = showing({});
    add_file(app, file, read_fixture(file));
    ASSERT_TRUE(frames_until(h, app, [&] { return count_kind(h, WidgetKind::label, "изображение не показано: ") > 0; }));
    EXPECT_EQ(count_kind(h, WidgetKind::label, "изображение не показано: "), 1u);
    EXPECT_EQ(count_kind(h, WidgetKind::label, "00000000  "), 1u);
  }
}

TEST(BinaryFile, ShowsAHexDumpOfTheStoredBytesDrawnClippedWithAToggleToTheText) {
  std::string bytes;
  for (int i = 0; i < 64 * 1024; ++i) bytes += static_cast<char>(i % 256);  // NULs, and bytes that are not UTF-8
  ViewHarness h;
  App app = showing({});
  add_file(app, "data.bin", bytes);
  h.frames(app, 3);
  // The dump is of the bytes as stored, not of the replaced text.
  EXPECT_NE(h.find("00000000  00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f  |................|", WidgetKind::label),
            nullptr);
  EXPECT_NE(h.find("00000040  40 41 42 43 44 45 46 47  48 49 4a 4b 4c 4d 4e 4f  |@ABCDEFGHIJKLMNO|", WidgetKind::label),
            nullptr);
  const std::size_t rows = count_kind(h, WidgetKind::label, "000");
  EXPECT_GT(rows, 10u);
  EXPECT_LT(rows, 200u);  // of 4,096

  ASSERT_TRUE(h.click(app, "Показать текст", WidgetKind::button));
  h.frames(app, 2);
  EXPECT_NE(h.find(app.files[0].second, WidgetKind::label), nullptr);
  EXPECT_EQ(count_kind(h, WidgetKind::label, "00000000  "), 0u);
  ASSERT_TRUE(h.click(app, "Показать байты", WidgetKind::button));
  h.frames(app, 2);
  EXPECT_EQ(count_kind(h, WidgetKind::label, "00000000  "), 1u);
}

TEST(BinaryFile, ATextWithoutNulsIsShownAsTextWithNoToggle) {
  ViewHarness h;
  App app = showing({{"notes.txt", "plain text\n"}});
  h.frames(app, 3);
  EXPECT_NE(h.find("plain text\n", WidgetKind::label), nullptr);
  EXPECT_EQ(h.find("Показать текст", WidgetKind::button), nullptr);
  EXPECT_EQ(h.find("Исходный текст", WidgetKind::button), nullptr);
}

}  // namespace
