// One headless frame of App::update with a file shown, against one frame that draws the same
// text with ImGui's plain wrapped text in a window of the same size. Both lay the whole text
// out anew; the application's layout settles most lines without glyph work and builds glyphs
// only for the visible rows. The run prints the ratio of the 5 MiB frames (target: <= 0.25).
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "vantrel_desktop/app/app.h"
#include "vantrel_desktop/ui/fonts.h"
#include "vantrel_desktop/ui/highlight.h"
#include "vantrel_desktop/ui/path_filter.h"
#include "vantrel_desktop/ui/text_search.h"
#include "vantrel_testkit/view_harness.h"

namespace {

using vantrel::desktop::App;
using vantrel::testkit::ViewHarness;

constexpr long kBig = 5L * 1024 * 1024;

// The font atlas: built at start (the base set), and again after an open whose texts bring
// characters outside it. Registered first: the characters recorded stay for the process, so
// the three runs go in this order. Arg 0: the base set; arg 1: arrows, box drawing, Greek and
// mathematical symbols (all from the embedded faces); arg 2: those and 500 CJK characters
// (from an installed font when the machine has one). "first_ms" is the first build of the run,
// which includes asking the faces and fontconfig about the new characters and reading the fonts
// found; the timed builds after it reuse those answers.
void BM_AtlasBuild(benchmark::State& state) {
  if (state.range(0) >= 1)
    vantrel::desktop::ui::want_glyphs("→ ← ↑ ↓ ⇒ ─ │ ┌ ┐ └ ┘ ├ ┤ α β γ δ λ π Σ Ω ∀ ∃ ∈ ∑ √ ∞ ≠ ≤ ≥");
  if (state.range(0) >= 2) {
    std::string cjk;
    for (char32_t c = 0x4E00; c < 0x4E00 + 500; ++c) {
      cjk += static_cast<char>(0xE0 | (c >> 12));
      cjk += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      cjk += static_cast<char>(0x80 | (c & 0x3F));
    }
    vantrel::desktop::ui::want_glyphs(cjk);
  }
  const auto first_start = std::chrono::steady_clock::now();
  {
    ImFontAtlas atlas;
    if (!vantrel::desktop::ui::load_fonts(atlas, 1.0f)) state.SkipWithError("atlas build failed");
    state.counters["texture_height"] = static_cast<double>(atlas.TexHeight);
  }
  state.counters["first_ms"] =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - first_start).count();
  for (auto _ : state) {
    ImFontAtlas atlas;
    if (!vantrel::desktop::ui::load_fonts(atlas, 1.0f)) state.SkipWithError("atlas build failed");
    benchmark::DoNotOptimize(atlas.TexHeight);
  }
}
BENCHMARK(BM_AtlasBuild)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Source-like text: indented code, comments (a few in Russian), blank lines and now and then a
// line long enough to wrap.
std::string source_text(std::size_t bytes) {
  static const char* const lines[] = {
      "if (status != Status::ok) {",
      "return std::unexpected(Error::invalid_argument);",
      "}",
      "",
      "for (std::size_t i = 0; i < items.size(); ++i) total += items[i].weight * scale;",
      "// Keeps the cache warm between calls; see the note above.",
      "// Проверяем подпись до установки: без неё файл не запускается.",
      "auto result = parser.parse(buffer.data(), buffer.size(), options);",
      "static constexpr int kLimit = 4096;",
      "const std::string message = \"the request failed after \" + std::to_string(attempts) + \" attempts, "
      "giving up on \" + url + \" because the server kept answering with a status we cannot handle\";",
      "\tcase Kind::blob: return read_blob(id);",
      "x = y;",
  };
  std::mt19937 random(1234);
  std::string text;
  text.reserve(bytes + 256);
  while (text.size() < bytes) {
    text.append(4 * (random() % 4), ' ');
    text += lines[random() % (sizeof lines / sizeof lines[0])];
    text += '\n';
  }
  text.resize(bytes);
  return text;
}

ViewHarness& harness() {
  static ViewHarness h(ImVec2(960.0f, 640.0f), /*record=*/false);
  return h;
}

App app_showing(std::string text) {
  App app;
  app.token = "token";
  app.user = "bench";
  app.repos = {vantrel::desktop::Repo{.id = "bench"}};
  app.selected = "bench";
  app.files = {{"src/big.cc", std::move(text)}};
  app.selected_file = 0;
  return app;
}

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The frame once the file's colours are complete (they fill in over the first frames).
void BM_UpdateFrame(benchmark::State& state) {
  App app = app_showing(source_text(static_cast<std::size_t>(state.range(0))));
  ViewHarness& h = harness();
  h.frames(app, 3);
  while (!vantrel::desktop::ui::shown_file_colors().wait(std::chrono::hours(1))) {}
  for (auto _ : state) h.frame(app);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_PlainTextWrappedFrame(benchmark::State& state) {
  const std::string text = source_text(static_cast<std::size_t>(state.range(0)));
  ViewHarness& h = harness();
  auto draw = [&] {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    ImGui::Begin("plain", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_HorizontalScrollbar);
    ImGui::PushFont(vantrel::desktop::ui::face(vantrel::desktop::ui::Face::mono));
    ImGui::TextWrapped("%s", text.c_str());
    ImGui::PopFont();
    ImGui::End();
  };
  for (int i = 0; i < 3; ++i) h.frame(draw);
  for (auto _ : state) h.frame(draw);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Long lists: 2,000,000 repositories (a 10 MB list) or 100,000 files, with a 1 KiB file shown,
// against the same window with both lists empty. Only the visible rows may cost anything.
App app_with_lists(std::size_t repos, std::size_t files) {
  App app = app_showing(source_text(1024));
  app.files.reserve(files + 1);
  app.repos.reserve(repos);
  for (std::size_t i = 0; i < files; ++i) app.files.emplace_back("src/folder/file" + std::to_string(i) + ".cc", "x");
  for (std::size_t i = 0; i < repos; ++i) {
    app.repos.push_back(vantrel::desktop::Repo{.id = "repository-" + std::to_string(i), .ci = (i % 2) == 0});
  }
  return app;
}

void run_frames(benchmark::State& state, App& app) {
  ViewHarness& h = harness();
  h.frames(app, 3);
  for (auto _ : state) h.frame(app);
}
void BM_FrameEmptyLists(benchmark::State& state) {
  App app = app_with_lists(0, 0);
  app.repos.clear();
  run_frames(state, app);
}
void BM_FrameRepos(benchmark::State& state) {
  App app = app_with_lists(static_cast<std::size_t>(state.range(0)), 0);
  run_frames(state, app);
}
void BM_FrameFiles(benchmark::State& state) {
  App app = app_with_lists(0, static_cast<std::size_t>(state.range(0)));
  run_frames(state, app);
}
BENCHMARK(BM_FrameEmptyLists)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameRepos)->Arg(2'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameFiles)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Forty file names, the repository id, the user, the status and the commit's author of
// `range(0)` bytes each, beside a 1 KiB file shown: rows draw a few thousand bytes of any name,
// so a frame costs what it costs with short names.
App app_with_long_names(std::size_t bytes) {
  App app = app_showing(source_text(1024));
  for (int i = 0; i < 40; ++i) app.files.emplace_back(std::to_string(i) + "-" + std::string(bytes, 'n'), "x");
  app.repos = {vantrel::desktop::Repo{.id = std::string(bytes, 'r')}};
  app.selected = app.repos[0].id;
  app.user = std::string(bytes, 'u');
  app.status = std::string(bytes, 's');
  app.head_commit =
      vantrel::desktop::HeadCommit{.id = std::string(40, 'a'), .author = std::string(bytes, 'A'), .message = "m"};
  return app;
}
void BM_FrameLongNames(benchmark::State& state) {
  App app = app_with_long_names(static_cast<std::size_t>(state.range(0)));
  run_frames(state, app);
}
BENCHMARK(BM_FrameLongNames)->Arg(16)->Arg(3'500'000)->Unit(benchmark::kMillisecond);

// Counting every match of a word in the 5 MiB text, ignoring case: the fold of the text (done
// once per file when the find bar first searches it) and the search itself.
void BM_FindWordIgnoringCase(benchmark::State& state) {
  const std::string text = source_text(5L * 1024 * 1024);
  std::string folded;
  std::size_t count = 0;
  for (auto _ : state) {
    vantrel::desktop::ui::fold_case(text, folded);
    count = vantrel::desktop::ui::find_all(folded, "result").size();
    benchmark::DoNotOptimize(count);
  }
  state.counters["matches"] = static_cast<double>(count);
}
BENCHMARK(BM_FindWordIgnoringCase)->Unit(benchmark::kMillisecond);

// 100,000 paths of a big source tree.
std::vector<std::string> many_paths() {
  std::vector<std::string> paths;
  std::mt19937 random(7);
  const char* const folders[] = {"src/", "src/core/", "docs/", "tests/unit/", "third_party/lib/", "tools/"};
  for (int i = 0; i < 100'000; ++i) {
    paths.push_back(std::string(folders[random() % 6]) + "module_" + std::to_string(random() % 5000) + "/file" +
                    std::to_string(i) + (i % 3 == 0 ? ".cc" : ".h"));
  }
  return paths;
}

// One keystroke in the file filter over 100,000 paths, from nothing: the paths are folded too
// (the first keystroke after an open).
void BM_FilterPaths(benchmark::State& state) {
  const std::vector<std::string> paths = many_paths();
  std::vector<std::string_view> views(paths.begin(), paths.end());
  std::size_t count = 0;
  for (auto _ : state) {
    count = vantrel::desktop::ui::filter_paths(views, "modfile12").size();
    benchmark::DoNotOptimize(count);
  }
  state.counters["matches"] = static_cast<double>(count);
}
BENCHMARK(BM_FilterPaths)->Unit(benchmark::kMillisecond);

// What the file list does on a keystroke: the matches found, then the first 40 rows (a full
// list's worth) ordered and their letters marked. Returns the number of matches.
std::size_t show_first_rows(vantrel::desktop::ui::PathFilter& filter, std::string_view query) {
  const std::size_t count = filter.select(query);
  for (std::size_t k = 0; k < std::min<std::size_t>(40, count); ++k)
    benchmark::DoNotOptimize(filter.marks(filter.at(k)).size());
  return count;
}

// One keystroke on the list's folded paths, as the file list takes it (above). Arg 0: the query
// changes whole (every path is tried, as after a deletion); arg 1: the query grows by one
// letter (the previous matches are).
void BM_FilterKeystroke(benchmark::State& state) {
  using vantrel::desktop::ui::PathFilter;
  const std::vector<std::string> paths = many_paths();
  std::vector<std::string_view> views(paths.begin(), paths.end());
  PathFilter filter(views);
  const bool grows = state.range(0) == 1;
  std::size_t count = 0;
  for (auto _ : state) {
    state.PauseTiming();
    benchmark::DoNotOptimize(filter.select(grows ? "modfile1" : "zz"));
    state.ResumeTiming();
    count = show_first_rows(filter, "modfile12");
  }
  state.counters["matches"] = static_cast<double>(count);
}
BENCHMARK(BM_FilterKeystroke)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A keystroke that nearly every one of the 100,000 paths matches, so the order covers them
// all: arg 0, the first letter ("e"); arg 1, two letters found whole in every path ("mo");
// arg 2, two letters found only scattered in most ("ef"). Each from the full list.
void BM_FilterFirstLetter(benchmark::State& state) {
  using vantrel::desktop::ui::PathFilter;
  const char* const queries[] = {"e", "mo", "ef"};
  const char* const query = queries[state.range(0)];
  state.SetLabel(query);
  const std::vector<std::string> paths = many_paths();
  std::vector<std::string_view> views(paths.begin(), paths.end());
  PathFilter filter(views);
  std::size_t count = 0;
  for (auto _ : state) {
    count = show_first_rows(filter, query);
    state.PauseTiming();
    benchmark::DoNotOptimize(filter.select(""));
    state.ResumeTiming();
  }
  state.counters["matches"] = static_cast<double>(count);
}
BENCHMARK(BM_FilterFirstLetter)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The rows that come into view after a keystroke matching all 100,000 paths: arg 0, a jump to
// the end of the list (every match ordered up to there); arg 1, the list scrolled 40 rows at a
// time from the top to row 4,000 (100 frames' worth, timed together).
void BM_FilterScroll(benchmark::State& state) {
  using vantrel::desktop::ui::PathFilter;
  const std::vector<std::string> paths = many_paths();
  std::vector<std::string_view> views(paths.begin(), paths.end());
  PathFilter filter(views);
  const bool jump = state.range(0) == 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::size_t count = show_first_rows(filter, "e");
    state.ResumeTiming();
    const std::size_t first = jump ? count - 40 : 40;
    const std::size_t last = jump ? count : 4'000;
    for (std::size_t k = first; k < last; ++k) benchmark::DoNotOptimize(filter.marks(filter.at(k)).size());
  }
}
BENCHMARK(BM_FilterScroll)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_UpdateFrame)->Arg(kBig)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainTextWrappedFrame)->Arg(kBig)->Unit(benchmark::kMillisecond);

// The window's colours start afresh with the next file shown. (A new text may lie where the
// previous benchmark's text of the same size lay, which would pass for the same file.)
void forget_shown_colours() { vantrel::desktop::ui::shown_file_colors().show("", ""); }

// Frames while the 5 MiB file's colours fill in: every timed frame takes the lines the colour
// thread finished and hands it a piece of the text (the whole file takes longer than the 100
// frames run). The first frame shows the newly selected
// file (it also drops the previous file's colours and counts the new file's lines); the slowest
// of the others goes into "max_ms" (wall clock, which includes time the machine gave to others)
// and "max_cpu_ms" (this thread's processor time). Second arg 1: the same 100 frames with the
// colours completed before them, for the slowest frame of as many without colouring work.
double g_slowest_frame_ms[2] = {0.0, 0.0};
double g_slowest_frame_cpu_ms[2] = {0.0, 0.0};
void BM_FrameWhileColouring(benchmark::State& state) {
  App app = app_showing(source_text(static_cast<std::size_t>(state.range(0))));
  const bool coloured = state.range(1) == 1;
  ViewHarness& h = harness();
  forget_shown_colours();
  double first = -1.0, slowest = 0.0, slowest_cpu = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_ms();
    h.frame(app);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double cpu_ms = thread_cpu_ms() - cpu_start;
    if (first < 0.0) {
      first = ms;
      if (coloured) {
        state.PauseTiming();
        while (!vantrel::desktop::ui::shown_file_colors().wait(std::chrono::hours(1))) {}
        state.ResumeTiming();
      }
      continue;
    }
    slowest = std::max(slowest, ms);
    slowest_cpu = std::max(slowest_cpu, cpu_ms);
  }
  if (!coloured && vantrel::desktop::ui::shown_file_colors().complete())
    state.SkipWithError("the colours completed during the run");
  state.counters["first_ms"] = first;
  state.counters["max_ms"] = slowest;
  state.counters["max_cpu_ms"] = slowest_cpu;
  g_slowest_frame_ms[coloured] = std::max(g_slowest_frame_ms[coloured], slowest);
  g_slowest_frame_cpu_ms[coloured] = std::max(g_slowest_frame_cpu_ms[coloured], slowest_cpu);
}
BENCHMARK(BM_FrameWhileColouring)->Args({kBig, 0})->Args({kBig, 1})->Iterations(100)->Unit(benchmark::kMillisecond);

// Frames from the selection of the 5 MiB file until its colours are complete, drawn back to back
// while the colour thread works: "frames", and "seconds" of wall time.
void BM_FramesToColour(benchmark::State& state) {
  App app = app_showing(source_text(static_cast<std::size_t>(state.range(0))));
  ViewHarness& h = harness();
  std::size_t frames = 0;
  double seconds = 0.0;
  for (auto _ : state) {
    forget_shown_colours();
    const auto start = std::chrono::steady_clock::now();
    frames = 0;
    do {
      h.frame(app);
      ++frames;
    } while (!vantrel::desktop::ui::shown_file_colors().complete());
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["seconds"] = seconds;
}
BENCHMARK(BM_FramesToColour)->Arg(kBig)->Iterations(1)->Unit(benchmark::kMillisecond);

// The colouring share of a frame on its own: poll() once a millisecond while the colour thread
// colours the whole 5 MiB file. "polls" to colour it, and the slowest poll in wall clock
// ("max_ms") and in this thread's processor time ("max_cpu_ms").
void BM_ColourPolls(benchmark::State& state) {
  const std::string text = source_text(static_cast<std::size_t>(state.range(0)));
  std::size_t polls = 0;
  double slowest = 0.0, slowest_cpu = 0.0;
  for (auto _ : state) {
    vantrel::desktop::ui::Highlighter colors;
    colors.show("src/big.cc", text);
    for (; !colors.complete(); ++polls) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const auto start = std::chrono::steady_clock::now();
      const double cpu_start = thread_cpu_ms();
      colors.poll();
      slowest_cpu = std::max(slowest_cpu, thread_cpu_ms() - cpu_start);
      slowest = std::max(slowest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
  }
  state.counters["polls"] = static_cast<double>(polls);
  state.counters["max_ms"] = slowest;
  state.counters["max_cpu_ms"] = slowest_cpu;
}

// Frames while a file whose third line the syntax engine takes seconds over (2 KiB of '$' in an
// SELinux file-contexts file; 10 s of the window's time before colouring moved to its own
// thread) is shown, from its selection until its colouring has stopped at that line, then 100
// more: the slowest in wall clock ("max_ms") and processor time ("max_cpu_ms"). Arg 1: the same
// text under a name of no language, for the frames of the same view without colouring.
void BM_FrameWhileHostileColours(benchmark::State& state) {
  const bool plain = state.range(0) == 1;
  App app = app_showing("/usr/bin/app\t--\tgen_context(system_u:object_r:app_exec_t,s0)\n# rules\n" +
                        std::string(2048, '$') + "\n/etc/app(/.*)?\tgen_context(system_u:object_r:app_conf_t,s0)\n");
  app.files[0].first = plain ? "policy/app.txt" : "policy/app.fc";
  ViewHarness& h = harness();
  forget_shown_colours();
  double slowest = 0.0, slowest_cpu = 0.0;
  std::size_t frames = 0;
  for (auto _ : state) {
    int after_stop = 0;
    frames = 0;
    while (after_stop < 100) {
      const auto start = std::chrono::steady_clock::now();
      const double cpu_start = thread_cpu_ms();
      h.frame(app);
      slowest_cpu = std::max(slowest_cpu, thread_cpu_ms() - cpu_start);
      slowest = std::max(slowest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      ++frames;
      if (vantrel::desktop::ui::shown_file_colors().complete()) ++after_stop;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (!plain && !vantrel::desktop::ui::shown_file_colors().stopped_line())
    state.SkipWithError("the colouring did not stop at the hostile line");
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["max_ms"] = slowest;
  state.counters["max_cpu_ms"] = slowest_cpu;
  forget_shown_colours();
}
BENCHMARK(BM_FrameWhileHostileColours)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// Colouring the whole 5 MiB file in one go: the engine's throughput on this text.
void BM_ColourWholeFile(benchmark::State& state) {
  const std::string text = source_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    vantrel::desktop::ui::Highlighter colors;
    colors.show("src/big.cc", text);
    while (!colors.wait(std::chrono::hours(1))) {}
    benchmark::DoNotOptimize(colors.lines_done());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ColourWholeFile)->Arg(kBig)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColourPolls)->Arg(kBig)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vantrel::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string big = "/" + std::to_string(kBig);
  const auto app = reporter.times.find("BM_UpdateFrame" + big);
  const auto plain = reporter.times.find("BM_PlainTextWrappedFrame" + big);
  if (app != reporter.times.end() && plain != reporter.times.end() && plain->second.real_ms > 0) {
    const double ratio = app->second.real_ms / plain->second.real_ms;
    std::printf("5 MiB frame: update %.3f ms, plain wrapped text %.3f ms, ratio %.3f (target <= 0.25): %s\n",
                app->second.real_ms, plain->second.real_ms, ratio, ratio <= 0.25 ? "met" : "NOT met");
  }
  // The slowest of 100 frames while the colours fill in against the slowest of 100 frames of the
  // same view with the colours complete: both include whatever the machine did meanwhile, which
  // the processor-time figures leave out. (Against the mean plain frame, the slowest filling
  // frame would also count the plain frames' own spread.)
  const auto filling = reporter.times.find("BM_FrameWhileColouring" + big + "/0");
  const auto complete = reporter.times.find("BM_FrameWhileColouring" + big + "/1");
  if (filling != reporter.times.end() && complete != reporter.times.end()) {
    const double above = g_slowest_frame_ms[0] - g_slowest_frame_ms[1];
    const double above_cpu = g_slowest_frame_cpu_ms[0] - g_slowest_frame_cpu_ms[1];
    std::printf(
        "5 MiB frames while colours fill in: mean %.3f ms, slowest %.3f ms (%.3f ms processor time); with the "
        "colours complete: mean %.3f ms, slowest %.3f ms (%.3f ms processor time); slowest above slowest %.3f ms "
        "(%.3f ms processor time; target <= 8 ms): %s\n",
        filling->second.real_ms, g_slowest_frame_ms[0], g_slowest_frame_cpu_ms[0], complete->second.real_ms,
        g_slowest_frame_ms[1], g_slowest_frame_cpu_ms[1], above, above_cpu,
        above <= 8.0 ? "met" : (above_cpu <= 8.0 ? "met in processor time only" : "NOT met"));
  }
  const auto empty = reporter.times.find("BM_FrameEmptyLists");
  for (const char* name : {"BM_FrameRepos/2000000", "BM_FrameFiles/100000"}) {
    const auto listed = reporter.times.find(name);
    if (empty == reporter.times.end() || listed == reporter.times.end()) continue;
    const double above = listed->second.real_ms - empty->second.real_ms;
    std::printf("%s: %.3f ms, %.3f ms above the empty frame (target <= 2 ms): %s\n", name, listed->second.real_ms,
                above, above <= 2.0 ? "met" : "NOT met");
  }
  const auto short_names = reporter.times.find("BM_FrameLongNames/16");
  const auto long_names = reporter.times.find("BM_FrameLongNames/3500000");
  if (short_names != reporter.times.end() && long_names != reporter.times.end()) {
    std::printf("names of 3.5 MB: %.3f ms a frame, of 16 bytes: %.3f ms (target: no growth with length)\n",
                long_names->second.real_ms, short_names->second.real_ms);
  }
  benchmark::Shutdown();
  return 0;
}
