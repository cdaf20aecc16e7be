// Frames of the repository view while moving around: the file panel as a folder tree with
// 100,000 files, and the atlas built again at every text zoom step. Each against the frame of the
// same window with no files listed. Targets: every frame at most 2 ms above the empty frame, the
// first frames (the tree built after an open, a folder of 100,000 files opened or closed, the
// first frame at a new text size with its atlas) at most 16 ms. The run prints each against its
// target after the table.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "vantrel_desktop/app/app.h"
#include "vantrel_desktop/app/prepared_listing.h"
#include "vantrel_desktop/core/file_tree.h"
#include "vantrel_desktop/ui/fonts.h"
#include "vantrel_desktop/ui/key_focus.h"
#include "vantrel_desktop/ui/text_zoom.h"
#include "vantrel_testkit/view_harness.h"

namespace {

using vantrel::desktop::App;
using vantrel::testkit::ViewHarness;
using Clock = std::chrono::steady_clock;

ViewHarness& harness() {
  static ViewHarness h(ImVec2(960.0f, 640.0f), /*record=*/false);
  return h;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// This thread's processor time: what a frame cost, without the time the machine gave to others.
double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Wall and processor time of one call.
struct Timed {
  double wall = 0.0, cpu = 0.0;
};
template <class F>
Timed timed(F&& f) {
  const Clock::time_point start = Clock::now();
  const double cpu_start = cpu_ms();
  f();
  return Timed{ms_since(start), cpu_ms() - cpu_start};
}

std::map<std::string, Timed> g_figures;  // name -> ms, for the summary

void keep(const std::string& name, const Timed& t) {
  Timed& kept = g_figures[name];
  kept.wall = std::max(kept.wall, t.wall);
  kept.cpu = std::max(kept.cpu, t.cpu);
}

// A 1 KiB file shown; `files` more listed: one folder holding them all ("wide"), or a source
// tree of folders 3 deep with 20 files each ("tree").
App app_with(std::size_t files, bool wide) {
  App app;
  app.token = "token";
  app.user = "bench";
  app.repos = {vantrel::desktop::Repo{.id = "bench"}};
  app.selected = "bench";
  app.files.emplace_back("README.md", std::string(1024, 'x'));
  app.files.reserve(files + 1);
  for (std::size_t i = 0; i < files; ++i) {
    if (wide) {
      app.files.emplace_back("src/file" + std::to_string(i) + ".cc", "x");
    } else {
      const std::size_t folder = i / 20;
      app.files.emplace_back("src/m" + std::to_string(folder / 100) + "/p" + std::to_string(folder % 100) + "/file" +
                                 std::to_string(i) + ".cc",
                             "x");
    }
  }
  // A tree walk lists paths in git's order (byte order of the whole paths).
  std::sort(app.files.begin() + 1, app.files.end());
  app.selected_file = 0;
  return app;
}

// The frame with nothing listed but the shown file.
void BM_FrameNoFiles(benchmark::State& state) {
  App app = app_with(0, true);
  ViewHarness& h = harness();
  h.frames(app, 3);
  for (auto _ : state) keep("empty_max", timed([&] { h.frame(app); }));
  state.counters["max_ms"] = g_figures["empty_max"].wall;
  state.counters["max_cpu_ms"] = g_figures["empty_max"].cpu;
}

// Frames of the tree: the first after the files arrive (with the tree and the characters the
// open's worker prepared: the panel takes them and draws) in "first_ms"; the frames after it timed, the slowest in "max_ms". Arg 1: 100,000
// files in one open folder; arg 0: a tree of folders.
void BM_TreeFrame(benchmark::State& state) {
  const bool wide = state.range(1) == 1;
  ViewHarness& h = harness();
  App app = app_with(static_cast<std::size_t>(state.range(0)), wide);
  h.frames(app, 1);  // the atlas takes the names' characters before the timed frames
  App fresh = app_with(static_cast<std::size_t>(state.range(0)), wide);
  // What the open's worker does beside the window before its outcome lands (BM_PrepareListing).
  fresh.listing = vantrel::desktop::prepare_listing(fresh.files);
  const std::string name = wide ? "wide" : "tree";
  const Timed first = timed([&] { h.frame(fresh); });
  keep(name + "_first", first);
  for (auto _ : state) keep(name + "_max", timed([&] { h.frame(fresh); }));
  state.counters["first_ms"] = first.wall;
  state.counters["first_cpu_ms"] = first.cpu;
  state.counters["max_ms"] = g_figures[name + "_max"].wall;
  state.counters["max_cpu_ms"] = g_figures[name + "_max"].cpu;
}

// First frames only: two listings of the same shape shown in turn, so that every frame starts
// the file panel afresh (for a profiler). Args as BM_TreeFrame.
void BM_TreeFirstFrames(benchmark::State& state) {
  ViewHarness& h = harness();
  App apps[2] = {app_with(static_cast<std::size_t>(state.range(0)), state.range(1) == 1),
                 app_with(static_cast<std::size_t>(state.range(0)), state.range(1) == 1)};
  for (App& app : apps) app.listing = vantrel::desktop::prepare_listing(app.files);
  int k = 0;
  for (auto _ : state) h.frame(apps[k++ % 2]);
}

// What the open's worker adds to an open, beside the window: the tree built with its rows and
// the characters of every name and text collected. Arg 1: one folder; arg 0: 5,000 folders.
void BM_PrepareListing(benchmark::State& state) {
  const App app = app_with(static_cast<std::size_t>(state.range(0)), state.range(1) == 1);
  for (auto _ : state) {
    auto listing = vantrel::desktop::prepare_listing(app.files);
    benchmark::DoNotOptimize(listing->tree.rows().size());
  }
}

// A folder of 100,000 files closed and opened again by key: the frames in which the rows are
// worked out anew. "max_ms": the slowest of them.
void BM_TreeToggleFolder(benchmark::State& state) {
  ViewHarness& h = harness();
  App app = app_with(static_cast<std::size_t>(state.range(0)), true);
  h.frames(app, 3);
  vantrel::desktop::ui::set_key_area(vantrel::desktop::ui::KeyArea::file_list);
  ImGuiIO& io = ImGui::GetIO();
  const int keys[] = {ImGuiKey_LeftArrow, ImGuiKey_RightArrow};
  int k = 0;
  for (auto _ : state) {
    const int key = io.KeyMap[keys[k++ % 2]];
    io.KeysDown[key] = true;
    keep("toggle_max", timed([&] { h.frame(app); }));
    io.KeysDown[key] = false;
    state.PauseTiming();
    h.frame(app);
    state.ResumeTiming();
  }
  vantrel::desktop::ui::set_key_area(vantrel::desktop::ui::KeyArea::none);
  state.counters["max_ms"] = g_figures["toggle_max"].wall;
  state.counters["max_cpu_ms"] = g_figures["toggle_max"].cpu;
}

// Each zoom step: the first frame at the new size (the atlas built again at it, its texture data
// converted as the renderer takes it, and the frame drawn) in "first_ms"; the frames after it at
// that size in the mean and "max_ms".
void BM_ZoomStep(benchmark::State& state) {
  namespace ui = vantrel::desktop::ui;
  const auto step = static_cast<std::size_t>(state.range(0));
  ViewHarness& h = harness();
  App app = app_with(2'000, false);
  ui::set_zoom_step(ui::kDefaultZoomStep == step ? step + 1 : ui::kDefaultZoomStep);
  h.frames(app, 2);
  ui::set_zoom_step(step);
  const std::string name = "zoom" + std::to_string(step);
  int width = 0, height = 0;
  const Timed first = timed([&] {
    h.frame(app);  // builds the atlas at the new size before the frame
    unsigned char* pixels = nullptr;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  });
  keep(name + "_first", first);
  for (auto _ : state) keep(name + "_max", timed([&] { h.frame(app); }));
  ui::set_zoom_step(ui::kDefaultZoomStep);
  h.frames(app, 1);
  state.counters["zoom"] = ui::zoom_steps()[step];
  state.counters["first_ms"] = first.wall;
  state.counters["first_cpu_ms"] = first.cpu;
  state.counters["max_cpu_ms"] = g_figures[name + "_max"].cpu;
  state.counters["texture_px"] = static_cast<double>(width) * height;
}

class Summary : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      std::string name = r.benchmark_name();  // without "/iterations:N"
      if (const std::size_t at = name.find("/iterations:"); at != std::string::npos) name.resize(at);
      times[name] = r.GetAdjustedRealTime();  // in the run's unit, ms
      cpu_times[name] = r.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
  std::map<std::string, double> cpu_times;
};

}  // namespace

BENCHMARK(BM_FrameNoFiles)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeFrame)->Args({0, 1})->Args({100'000, 1})->Args({100'000, 0})->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeFirstFrames)->Args({100'000, 1})->Args({100'000, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrepareListing)->Args({100'000, 1})->Args({100'000, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeToggleFolder)->Arg(100'000)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZoomStep)->DenseRange(0, 12)->Iterations(60)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Summary reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto empty = reporter.times.find("BM_FrameNoFiles");
  if (empty == reporter.times.end()) {
    benchmark::Shutdown();
    return 0;
  }
  // The slowest frame of each case against the slowest empty frame (the mean would leave the
  // empty frames' own spread to the case): wall clock, which counts whatever else the machine ran
  // meanwhile, and this thread's processor time.
  const Timed base = g_figures["empty_max"];
  std::printf("empty frame: %.3f ms mean; slowest %.3f ms, %.3f ms processor time\n", empty->second, base.wall,
              base.cpu);
  auto against = [&](const std::string& what, const std::string& key, double target, bool above_empty) {
    const auto it = g_figures.find(key);
    if (it == g_figures.end()) return;
    const double wall = above_empty ? it->second.wall - base.wall : it->second.wall;
    const double cpu = above_empty ? it->second.cpu - base.cpu : it->second.cpu;
    std::printf("%s: %.3f ms, %.3f ms processor time%s (target <= %.0f ms): %s\n", what.c_str(), wall, cpu,
                above_empty ? " above the empty frame" : "", target,
                wall <= target ? "met" : (cpu <= target ? "met in processor time only" : "NOT met"));
  };
  against("tree, 100,000 files in one open folder, slowest frame", "wide_max", 2.0, true);
  against("tree, 100,000 files in one open folder, first frame", "wide_first", 16.0, false);
  against("tree, 100,000 files in 5,000 folders, slowest frame", "tree_max", 2.0, true);
  against("tree, 100,000 files in 5,000 folders, first frame", "tree_first", 16.0, false);
  against("folder of 100,000 files opened or closed, slowest frame", "toggle_max", 16.0, false);
  // A first frame over and over (each with a listing of its own): the figure without the costs
  // of the first frames of the whole program.
  for (const char* shape : {"1", "0"}) {
    const std::string key = std::string("BM_TreeFirstFrames/100000/") + shape;
    const auto real = reporter.times.find(key);
    if (real == reporter.times.end()) continue;
    const double cpu = reporter.cpu_times[key];
    std::printf("first frames of 100,000 files (%s), mean: %.3f ms, %.3f ms processor time (target <= 16 ms): %s\n",
                shape[0] == '1' ? "one folder" : "5,000 folders", real->second, cpu,
                real->second <= 16.0 ? "met" : (cpu <= 16.0 ? "met in processor time only" : "NOT met"));
  }
  for (std::size_t s = 0; s < vantrel::desktop::ui::zoom_steps().size(); ++s) {
    char zoom[32];
    std::snprintf(zoom, sizeof zoom, "zoom %.2f", static_cast<double>(vantrel::desktop::ui::zoom_steps()[s]));
    against(std::string(zoom) + ", first frame with the atlas built", "zoom" + std::to_string(s) + "_first", 16.0,
            false);
    against(std::string(zoom) + ", slowest frame after", "zoom" + std::to_string(s) + "_max", 2.0, true);
  }
  benchmark::Shutdown();
  return 0;
}
