// Syntax colours: the language a file gets, the byte ranges the colours cover (also after
// characters that take two UTF-16 units or several bytes), the glyph colours drawn, the filling
// in of a big file's colours from the colour thread, and files whose lines the syntax engine
// takes ages over: the window's frames stay short and the colouring stops at such a line.
#include <gtest/gtest.h>
#include <imgui.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "vantrel_desktop/app/app.h"
#include "vantrel_desktop/ui/file_view.h"
#include "vantrel_desktop/ui/fonts.h"
#include "vantrel_desktop/ui/highlight.h"
#include "vantrel_desktop/ui/text_view.h"
#include "vantrel_desktop/ui/widgets.h"
#include "vantrel_testkit/view_harness.h"

namespace vantrel::desktop::ui {
namespace {

using namespace std::chrono_literals;

TEST(LanguageFor, ByFileNameThenByInterpreterLineElsePlain) {
  struct Case {
    std::string path, text, expected;
  };
  const std::vector<Case> cases = {
      {"src/main.cc", "", "C++"},
      {"deep/dir/CMakeLists.txt", "", "CMake"},
      {"Makefile", "", "Makefile"},
      {"tools/build.py", "#!/bin/sh\n", "Python"},  // the name wins over the first line
      {"bin/run", "#!/bin/sh\nexit 0\n", "Bash"},
      {"bin/run", "#! /usr/bin/env python3.11\n", "Python"},
      {"bin/run", "#!/usr/bin/env -S NODE_ENV=1 node --harmony\n", "JavaScript"},
      {"bin/run", "#!/usr/bin/perl -w\r\n", "Perl"},
      {"bin/run", "#!/opt/unknown-shell\n", ""},
      {"bin/run", "#!", ""},
      {"bin/run", "echo hi # no interpreter line\n", ""},
      {"notes/data.unknownextension", "int x;\n", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " / " + c.text);
    EXPECT_EQ(language_for(c.path, c.text), c.expected);
  }
}

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The run that holds byte `offset` of a line, if any.
std::optional<ColorRun> run_at(std::span<const ColorRun> runs, std::size_t offset) {
  for (const ColorRun& run : runs) {
    if (run.begin <= offset && offset < run.end) return run;
  }
  return std::nullopt;
}

void colour_all(Highlighter& h) { ASSERT_TRUE(h.wait(60s)); }

TEST(Highlighter, ColoursMapToTheBytesOfEachLine) {
  // Line 1 puts two-byte (Cyrillic) and four-byte (U+1F600, two UTF-16 units) characters in a
  // string before the keyword; a wrong mapping shifts every range after them.
  const std::string line0 = "return 1; // note";
  const std::string line1 = "x = \"Привет\xF0\x9F\x98\x80!\"; return 2;";
  const std::string text = line0 + "\n" + line1 + "\n";
  Highlighter h;
  h.show("a.cc", text);
  EXPECT_EQ(h.language(), "C++");
  colour_all(h);
  ASSERT_TRUE(h.complete());
  EXPECT_EQ(h.lines_done(), 3u);  // the empty line after the last line feed counts

  const std::optional<ColorRun> keyword = run_at(h.runs(0), 0);
  ASSERT_TRUE(keyword);
  EXPECT_EQ(keyword->begin, 0u);
  EXPECT_EQ(keyword->end, 6u);
  const std::size_t comment_at = line0.find("//");
  const std::optional<ColorRun> comment = run_at(h.runs(0), comment_at);
  ASSERT_TRUE(comment);
  EXPECT_EQ(comment->begin, comment_at);
  EXPECT_EQ(comment->end, line0.size());
  EXPECT_NE(comment->color, keyword->color);
  EXPECT_FALSE(run_at(h.runs(0), line0.find(' ')));  // the blank after the keyword: text colour

  const std::size_t quote = line1.find('"');
  const std::size_t string_end = line1.find("\";") + 1;
  const std::optional<ColorRun> string = run_at(h.runs(1), quote);
  ASSERT_TRUE(string);
  EXPECT_EQ(string->begin, quote);
  EXPECT_EQ(string->end, string_end);
  const std::size_t second_return = line1.find("return");
  const std::optional<ColorRun> keyword2 = run_at(h.runs(1), second_return);
  ASSERT_TRUE(keyword2);
  EXPECT_EQ(keyword2->begin, second_return);
  EXPECT_EQ(keyword2->end, second_return + 6);
  EXPECT_EQ(keyword2->color, keyword->color);
  EXPECT_NE(string->color, keyword->color);
  EXPECT_TRUE(h.runs(2).empty());
  EXPECT_TRUE(h.runs(3).empty());  // past the text
}

TEST(Highlighter, PlainFileHasNoRuns) {
  Highlighter h;
  h.show("notes", "return 1; // note\n");
  EXPECT_EQ(h.language(), "");
  EXPECT_TRUE(h.complete());
  EXPECT_TRUE(h.advance(1ms));
  EXPECT_TRUE(h.runs(0).empty());
}

std::string big_source(std::size_t bytes) {
  const std::string block =
      "/* A block comment that spans\n   two lines. */\n"
      "static int count(const char* s) {  // Счёт\n"
      "  int n = 0;\n  while (*s++ != '\\0') ++n;\n  return n + 0x1F;\n}\n\n";
  std::string text;
  while (text.size() < bytes) text += block;
  return text;
}

// A big file's colours arrive over many polls, each of which only takes what is ready, and the
// lines handed over poll by poll give the same colours as those taken in one go at the end.
TEST(Highlighter, BigFileFillsInOverPollsWithTheColoursOfOnePass) {
  const std::string text = big_source(1 << 20);
  const std::size_t lines = 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  Highlighter polled;
  polled.show("big.cc", text);
  polled.poll();
  EXPECT_FALSE(polled.complete());
  EXPECT_LT(polled.lines_done(), lines / 4);
  EXPECT_TRUE(polled.runs(lines - 2).empty());
  double slowest = 0.0;  // processor time of one poll, ms
  int polls_with_lines = 0;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!polled.complete() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2ms);
    const std::size_t before = polled.lines_done();
    const double start = thread_cpu_ms();
    polled.poll();
    slowest = std::max(slowest, thread_cpu_ms() - start);
    polls_with_lines += polled.lines_done() > before ? 1 : 0;
  }
  ASSERT_TRUE(polled.complete());
  EXPECT_EQ(polled.lines_done(), lines);
  EXPECT_FALSE(polled.stopped_line());
  EXPECT_GT(polls_with_lines, 10);
  // Taking a few milliseconds' worth of lines is a copy of their runs (and a piece of the text).
  EXPECT_LT(slowest, 10.0);

  Highlighter whole;
  whole.show("big.cc", text);
  ASSERT_TRUE(whole.wait(120s));
  for (std::size_t line = 0; line < lines; ++line) {
    const auto a = polled.runs(line);
    const auto b = whole.runs(line);
    ASSERT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end(),
                           [](const ColorRun& x, const ColorRun& y) {
                             return x.begin == y.begin && x.end == y.end && x.color == y.color;
                           }))
        << "line " << line;
  }
  // The comment's second line continues the comment started on the line before.
  EXPECT_TRUE(run_at(whole.runs(1), 3));
  EXPECT_EQ(run_at(whole.runs(1), 3)->color, run_at(whole.runs(0), 0)->color);
}

// Enough lines that their runs fill several of the blocks the runs are kept in: each line reads
// back its own runs, the last ones included. The lines differ (the comment starts further right
// on some) so that another line's runs do not pass for its own.
TEST(Highlighter, ManyLinesKeepTheirOwnRuns) {
  constexpr std::size_t kLines = 60'000, kKinds = 5;
  auto line = [](std::size_t k) { return "return x + 1;" + std::string(k % kKinds, ' ') + " // note"; };
  std::string text;
  for (std::size_t k = 0; k < kLines; ++k) text += line(k) + '\n';
  Highlighter h;
  h.show("many.cc", text);
  colour_all(h);
  ASSERT_EQ(h.lines_done(), kLines + 1);
  for (std::size_t k = 0; k < kLines; ++k) {
    const auto runs = h.runs(k);
    ASSERT_GE(runs.size(), 3u) << "line " << k;  // keyword, number, comment: 180,000 runs in all
    const std::optional<ColorRun> comment = run_at(runs, line(k).find("//"));
    ASSERT_TRUE(comment) << "line " << k;
    ASSERT_EQ(comment->begin, line(k).find("//")) << "line " << k;
    ASSERT_EQ(runs.back().end, line(k).size()) << "line " << k;
  }
  EXPECT_TRUE(h.runs(kLines).empty());
}

// A line far longer than a budget's worth is coloured at its start and plain after it.
TEST(Highlighter, VeryLongLineColouredAtItsStartOnly) {
  const std::string line = "return " + std::string(Highlighter::kMaxColouredLine * 8, 'x') + " // end";
  const std::string text = line + "\nreturn 0;\n";  // kept alive: the highlighter reads it
  Highlighter h;
  h.show("long.cc", text);
  colour_all(h);
  EXPECT_TRUE(run_at(h.runs(0), 0));
  EXPECT_FALSE(run_at(h.runs(0), line.size() - 3));
  for (const ColorRun& run : h.runs(0)) EXPECT_LE(run.end, Highlighter::kMaxColouredLine);
  EXPECT_TRUE(run_at(h.runs(1), 0));
}

TEST(Highlighter, ShowingAnotherFileDropsTheColours) {
  const std::string a = big_source(64 << 10);
  const std::string b = "#!/bin/sh\necho hi\n";
  Highlighter h;
  h.show("a.cc", a);
  colour_all(h);
  ASSERT_GT(h.lines_done(), 1000u);
  h.show("a.cc", a);  // the same file again keeps its colours
  EXPECT_TRUE(h.complete());
  EXPECT_GT(h.lines_done(), 1000u);

  h.show("run", b);
  EXPECT_EQ(h.language(), "Bash");
  EXPECT_EQ(h.lines_done(), 0u);
  EXPECT_TRUE(h.runs(0).empty());
  colour_all(h);
  EXPECT_EQ(h.lines_done(), 3u);

  const std::string a_copy = a;  // same bytes elsewhere: another file shown
  h.show("a.cc", a_copy);
  EXPECT_EQ(h.lines_done(), 0u);
  EXPECT_FALSE(h.complete());
}

// Glyph colours as drawn: each glyph of a wrapped line takes the colour of its bytes, also on
// the rows that continue the line, and the gutter stays as it was.
TEST(FileTextColours, GlyphsTakeTheColoursOfTheirBytesOnEveryRow) {
  testkit::ViewHarness harness(ImVec2(400.0f, 400.0f), false);
  const std::string text = "return 1; // " + std::string(60, 'c') + "\nreturn x";
  Highlighter h;
  h.show("a.cc", text);
  colour_all(h);
  const ColorRun keyword = *run_at(h.runs(0), 0);
  const ColorRun comment = *run_at(h.runs(0), 12);

  FileTextMarks marks;
  marks.colors = &h;
  const auto drawn = testkit::draw_file_text(harness, text, marks, ImVec2(260, 380));
  const ImU32 text_colour = drawn.text_colour;
  const ImFont& font = *face(Face::mono);
  const float text_x = drawn.layout.min.x + 3 * font.GetCharAdvance('0');
  std::vector<std::pair<float, ImU32>> glyphs;  // row top and colour, in drawing order
  for (const ImDrawVert& v : drawn.glyphs) {
    if (v.pos.x >= text_x) glyphs.emplace_back(v.pos.y, v.col);
  }
  // Visible glyphs: "return", "1;", "//", 60 of 'c' over several rows, then "return", "x".
  ASSERT_EQ(glyphs.size(), 6u + 2u + 2u + 60u + 7u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(glyphs[i].second, keyword.color) << i;
  EXPECT_NE(glyphs[7].second, comment.color);  // ';' is not in the comment
  for (std::size_t i = 8; i < 70; ++i) EXPECT_EQ(glyphs[i].second, comment.color) << i;
  EXPECT_GT(glyphs[69].first, glyphs[8].first + font.FontSize);  // the comment wrapped onto more rows
  for (std::size_t i = 70; i < 76; ++i) EXPECT_EQ(glyphs[i].second, keyword.color) << i;
  EXPECT_EQ(glyphs[76].second, text_colour);
}

// Frames until `done` holds, at most `limit` of wall time; false if it never did.
template <typename Done>
bool frames_until(testkit::ViewHarness& harness, App& app, Done done, std::chrono::seconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    harness.frame(app);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

App app_with_files(std::vector<std::pair<std::string, std::string>> files) {
  App app;
  app.token = "token";
  app.repos = {Repo{.id = "r"}};
  app.selected = "r";
  app.files = std::move(files);
  app.selected_file = 0;
  return app;
}

// The window's file view colours the file shown and starts again for another file.
TEST(FileTextColours, AppFileViewColoursTheSelectedFileOnly) {
  testkit::ViewHarness harness(ImVec2(960.0f, 640.0f), false);
  App app = app_with_files({{"src/big.cc", big_source(1 << 20)}, {"run", "#!/usr/bin/env bash\necho hi\n"}});
  harness.frame(app);
  Highlighter& colors = shown_file_colors();
  EXPECT_EQ(colors.language(), "C++");
  EXPECT_FALSE(colors.complete());  // drawn at once, coloured over the next frames
  const std::size_t after_one = colors.lines_done();
  EXPECT_TRUE(frames_until(harness, app, [&] { return colors.lines_done() > after_one; }));

  app.selected_file = 1;
  harness.frame(app);
  EXPECT_EQ(colors.language(), "Bash");
  EXPECT_LE(colors.lines_done(), 3u);  // the big file's lines are gone
  EXPECT_TRUE(frames_until(harness, app, [&] { return colors.complete(); }));
  EXPECT_EQ(colors.lines_done(), 3u);
  EXPECT_FALSE(colors.stopped_line());

}

// Files with a line that the syntax engine's backtracking expressions take from seconds to
// hours over (2 KiB of one character keeps them trying every split), among ordinary lines. The
// window's frames stay short while they are shown; the colouring stops at that line with a
// dimmed note naming it, the lines before keep their colours and the rest is plain.
struct HostileFile {
  std::string name;
  std::string path;
  std::string text;
  std::size_t stop_line;     // from 1
  std::size_t coloured_line; // from 1: a line before it that has colours
};

void PrintTo(const HostileFile& file, std::ostream* out) { *out << file.path; }

std::vector<HostileFile> hostile_files() {
  std::string fenced = "# Notes\n\nSee `build`.\n```typescript\nconst a: number = 1;\n";
  std::string brackets;
  while (brackets.size() < 2040) brackets += "<[a(+";
  for (int i = 0; i < 300; ++i) fenced += brackets + "\n";
  fenced += "```\n";
  return {
      {"selinux_dollars", "policy/app.fc",
       "/usr/bin/app\t--\tgen_context(system_u:object_r:app_exec_t,s0)\n# rules\n" + std::string(2048, '$') +
           "\n/etc/app(/.*)?\tgen_context(system_u:object_r:app_conf_t,s0)\n",
       3, 1},
      {"jcl_slashes", "jobs/nightly.jcl",
       "//NIGHTLY JOB (ACCT),'BUILD',CLASS=A\n//STEP1 EXEC PGM=IEFBR14\n" + std::string(2048, '/') + "\n//\n", 3, 1},
      {"markdown_typescript_brackets", "README.md", fenced, 6, 5},
  };
}

class HostileLines : public testing::TestWithParam<HostileFile> {};

TEST_P(HostileLines, FramesStayShortAndTheColouringStopsAtTheLine) {
  const HostileFile& file = GetParam();
  (void)language_for(file.path, file.text);  // the window's list of definitions, loaded once per run
  testkit::ViewHarness harness(ImVec2(960.0f, 640.0f));
  // The file's text as the window shows it: the view's colours taken at the start of the frame.
  Highlighter colors;
  FileView view;
  view.set_colors(&colors);
  const auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(960, 640));
    ImGui::Begin("file", nullptr, ImGuiWindowFlags_NoDecoration);
    colors.show(file.path, file.text);
    colors.poll();
    mono_file(view, file.text);
    ImGui::End();
  };
  // Each frame's processor time and wall time. An ordinary frame of these small files takes a
  // few milliseconds of processor time; one line of them coloured in the window's time took
  // 0.16 s (the Markdown file, each of 300 lines) to 10 s (measured on the 2-core test machine).
  // Wall time also counts what a loaded machine gives to others, so its bound only catches
  // waiting for a line; the processor time bound catches the slow lines too.
  constexpr double kSanitizerSlowdown =
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
      10.0;
#else
      1.0;
#endif
  const auto cpu_bound = std::chrono::duration<double, std::milli>(50.0 * kSanitizerSlowdown);
  constexpr auto kWallBound = 1s;
  auto slowest = std::chrono::steady_clock::duration::zero();
  auto slowest_cpu = std::chrono::duration<double, std::milli>::zero();
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  int frames = 0;
  do {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_ms();
    harness.frame(draw);
    slowest_cpu = std::max(slowest_cpu, std::chrono::duration<double, std::milli>(thread_cpu_ms() - cpu_start));
    slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
    ++frames;
    std::this_thread::sleep_for(1ms);
  } while (!colors.complete() && std::chrono::steady_clock::now() < deadline);
  EXPECT_LT(slowest_cpu, cpu_bound) << frames << " frames";
  EXPECT_LT(slowest, kWallBound) << frames << " frames";
  ASSERT_TRUE(colors.complete());
  ASSERT_EQ(colors.stopped_line(), file.stop_line);
  harness.frame(draw);
  const std::string note = "подсветка остановлена на строке " + std::to_string(file.stop_line);
  const DrawnWidget* shown = harness.find(note, WidgetKind::label);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->style, TextStyle::weak);
  EXPECT_EQ(colors.lines_done(), file.stop_line - 1);
  EXPECT_FALSE(colors.runs(file.coloured_line - 1).empty());
  for (std::size_t line = file.stop_line - 1; line < file.stop_line + 3; ++line) EXPECT_TRUE(colors.runs(line).empty());

  // The same file shown again later keeps its result, without another try.
  for (int i = 0; i < 3; ++i) harness.frame(draw);
  EXPECT_EQ(colors.stopped_line(), file.stop_line);
  ASSERT_NE(harness.find(note, WidgetKind::label), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Files, HostileLines, testing::ValuesIn(hostile_files()),
                         [](const testing::TestParamInfo<HostileFile>& param_info) { return param_info.param.name; });

// A file shown while the colour thread is still inside a hostile line of the file shown before
// gets its colours at once: the file before is abandoned, the stuck thread is left to itself and
// a fresh one takes the new file. The window does not poll meanwhile, so it has not seen the line
// yet: shown early (the thread may still be loading the definitions) and late (well inside).
TEST(Highlighter, NextFileDoesNotWaitForAStuckLine) {
  const std::string hostile = "# rules\n" + std::string(2048, '$') + "\n";
  const std::string ordinary = "int main() { return 0; }\n";
  for (const auto shown_for : {20ms, 300ms}) {
    SCOPED_TRACE(shown_for.count());
    Highlighter h;
    h.show("policy/app.fc", hostile);
    std::this_thread::sleep_for(shown_for);
    h.show("main.cc", ordinary);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(h.wait(30s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // the hostile line alone takes 10 s and more
    EXPECT_FALSE(h.stopped_line());
    EXPECT_EQ(h.lines_done(), 2u);
    EXPECT_TRUE(run_at(h.runs(0), 0));
  }
}

// A program that ends while a colour thread is inside a hostile line ends at once and with the
// status it asked for: it neither waits the line out (10 s and more, minutes under the address
// checker) nor tears the engine down under the thread. Failing before: the exit waited for the
// line, and a thread's own exit raced the teardown of the engine's process-wide state.
TEST(HighlighterExit, EndsPromptlyWithItsStatusWhileALineIsStuck) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string hostile = "# rules\n" + std::string(2048, '$') + "\n";
  for (const int status : {0, 3}) {
    SCOPED_TRACE(status);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EXIT(
        {
          Highlighter h;
          h.show("policy/app.fc", hostile);
          std::this_thread::sleep_for(300ms);  // well inside the line
          std::exit(status);
        },
        testing::ExitedWithCode(status), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  }
}

}  // namespace
}  // namespace vantrel::desktop::ui
