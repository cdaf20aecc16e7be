// The reader's views of a 1 MiB Markdown file and of a 5 MiB binary file (hex dump): the first
// frame after the file is selected (parsing included), and frames while scrolling through it,
// against the empty frame (the same window showing a 1 KiB text file). Targets: the first frame
// at most 16 ms, every later frame at most 2 ms above the empty frame. Each frame benchmark
// reports its slowest frame as "max_ms".
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "vantrel_core_git/text.h"
#include "vantrel_desktop/app/app.h"
#include "vantrel_desktop/core/image.h"
#include "vantrel_desktop/core/markdown.h"
#include "vantrel_testkit/view_harness.h"

namespace {

using vantrel::desktop::App;
using vantrel::testkit::ViewHarness;
using Clock = std::chrono::steady_clock;

ViewHarness& harness() {
  static ViewHarness h(ImVec2(1280.0f, 800.0f), false);
  return h;
}

// The file as the open leaves it: its text with invalid UTF-8 replaced, and its bytes beside
// when they differ.
App app_showing(std::string path, const std::string& bytes) {
  App app;
  app.token = "token";
  app.selected = "repo";
  std::string text = vantrel::git::utf8_lossy(std::string_view(bytes));
  if (text != bytes) app.file_bytes.emplace_back(0, bytes);
  app.files.emplace_back(std::move(path), std::move(text));
  app.selected_file = 0;
  return app;
}

std::string binary_bytes(std::size_t bytes) {
  std::string out(bytes, '\0');
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < bytes; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<char>((x >> 16) & 0xFF);
  }
  out[0] = '\0';
  return out;
}

ImVec2 view_centre(const ViewHarness&) { return ImVec2(900.0f, 400.0f); }

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_EmptyFrame(benchmark::State& state) {
  App app = app_showing("notes.txt", std::string(1024, 'x'));
  ViewHarness& h = harness();
  h.frames(app, 3);
  double slowest = 0, slowest_cpu = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const double cpu = vantrel::bench::thread_cpu_seconds();
    h.frame(app);
    slowest = std::max(slowest, ms_since(start));
    slowest_cpu = std::max(slowest_cpu, (vantrel::bench::thread_cpu_seconds() - cpu) * 1e3);
  }
  state.counters["max_ms"] = slowest;
  state.counters["max_cpu_ms"] = slowest_cpu;
}
BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMillisecond);

// The first frame after the file is selected in an open repository (whose texts the atlas has
// already taken in): the file list holds a small text file and the file; each round shows the
// small one, then selects the file and times that frame. Then frames for `follow_ms` (a large
// Markdown file is read beside the window and shown in a later frame): the slowest of those is
// "next_max_ms".
void first_frames(benchmark::State& state, const std::string& path, const std::string& text, double follow_ms) {
  ViewHarness& h = harness();
  App app = app_showing(path, text);
  app.files.emplace_back("notes.txt", std::string(1024, 'x'));
  app.selected_file = 1;
  h.frames(app, 5);
  double slowest = 0, slowest_cpu = 0, next_slowest = 0, next_slowest_cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    app.selected_file = 1;
    h.frames(app, 2);
    app.selected_file = 0;
    state.ResumeTiming();
    const auto start = Clock::now();
    const double cpu = vantrel::bench::thread_cpu_seconds();
    h.frame(app);
    slowest = std::max(slowest, ms_since(start));
    slowest_cpu = std::max(slowest_cpu, (vantrel::bench::thread_cpu_seconds() - cpu) * 1e3);
    state.PauseTiming();
    const auto follow_start = Clock::now();
    while (ms_since(follow_start) < follow_ms) {
      const auto frame_start = Clock::now();
      const double frame_cpu = vantrel::bench::thread_cpu_seconds();
      h.frame(app);
      next_slowest = std::max(next_slowest, ms_since(frame_start));
      next_slowest_cpu = std::max(next_slowest_cpu, (vantrel::bench::thread_cpu_seconds() - frame_cpu) * 1e3);
    }
    state.ResumeTiming();
  }
  state.counters["max_ms"] = slowest;
  state.counters["max_cpu_ms"] = slowest_cpu;
  state.counters["next_max_ms"] = next_slowest;
  state.counters["next_max_cpu_ms"] = next_slowest_cpu;
}

// Frames while the wheel scrolls `lines` per frame, from the top, after the first frames.
void scroll_frames(benchmark::State& state, const std::string& path, const std::string& text, float lines) {
  ViewHarness& h = harness();
  App app = app_showing(path, text);
  // Until a large Markdown file has been read beside the window and shown.
  const auto settle = Clock::now();
  while (ms_since(settle) < 500) h.frame(app);
  double slowest = 0, slowest_cpu = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const double cpu = vantrel::bench::thread_cpu_seconds();
    h.wheel(app, view_centre(h), -lines);
    slowest = std::max(slowest, ms_since(start));
    slowest_cpu = std::max(slowest_cpu, (vantrel::bench::thread_cpu_seconds() - cpu) * 1e3);
  }
  state.counters["max_ms"] = slowest;
  state.counters["max_cpu_ms"] = slowest_cpu;
}

const std::string& markdown_file() {
  static const std::string text = vantrel::bench::markdown_text(1u << 20);
  return text;
}
const std::string& binary_file() {
  static const std::string bytes = binary_bytes(5u << 20);
  return bytes;
}

// The parse alone: the part of the first frame that does not depend on the view.
void BM_MarkdownParse(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = vantrel::desktop::markdown::parse(markdown_file());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(markdown_file().size()));
}
BENCHMARK(BM_MarkdownParse)->Unit(benchmark::kMillisecond);

// The SVG rasteriser on the application's icon (drawn at its own size): what showing a
// repository's SVG costs.
void BM_SvgIcon(benchmark::State& state) {
  const std::string path = std::string(VANTREL_SOURCE_DIR) + "/packaging/dev.vantrel.Desktop.svg";
  std::string svg(std::filesystem::file_size(path), '\0');  // by size: see read_file in decrypt_repo.cc
  std::ifstream(path, std::ios::binary).read(svg.data(), static_cast<std::streamsize>(svg.size()));
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size());
  for (auto _ : state) {
    auto pixels = vantrel::desktop::image::decode(vantrel::desktop::image::Format::svg, bytes);
    if (!pixels) state.SkipWithError(pixels.error().c_str());
    benchmark::DoNotOptimize(pixels);
  }
}
BENCHMARK(BM_SvgIcon)->Unit(benchmark::kMillisecond);

void BM_MarkdownFirstFrame(benchmark::State& state) { first_frames(state, "README.md", markdown_file(), 400); }
void BM_MarkdownScroll(benchmark::State& state) { scroll_frames(state, "README.md", markdown_file(), 40.0f); }
void BM_HexFirstFrame(benchmark::State& state) { first_frames(state, "data.bin", binary_file(), 50); }
void BM_HexScroll(benchmark::State& state) { scroll_frames(state, "data.bin", binary_file(), 400.0f); }
BENCHMARK(BM_MarkdownFirstFrame)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkdownScroll)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HexFirstFrame)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HexScroll)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vantrel::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto empty = reporter.times.find("BM_EmptyFrame");
  if (empty == reporter.times.end()) return 0;
  const double base = empty->second.real_ms;
  for (const char* name : {"BM_MarkdownFirstFrame", "BM_HexFirstFrame"}) {
    const auto it = reporter.times.find(name);
    if (it == reporter.times.end()) continue;
    auto& c = reporter.counters[name];
    std::printf("%s: mean %.2f ms, slowest %.2f ms wall / %.2f ms processor (target <= 16 ms): %s; "
                "frames after it: slowest %.2f ms wall / %.2f ms processor\n",
                name, it->second.real_ms, c["max_ms"], c["max_cpu_ms"], c["max_ms"] <= 16.0 ? "met" : "MISSED",
                c["next_max_ms"], c["next_max_cpu_ms"]);
  }
  for (const char* name : {"BM_MarkdownScroll", "BM_HexScroll"}) {
    const auto it = reporter.times.find(name);
    if (it == reporter.times.end()) continue;
    auto& c = reporter.counters[name];
    const double slowest = c["max_ms"];
    std::printf("%s: mean %.3f ms (%.3f above the empty frame's %.3f), slowest %.2f ms wall / %.2f ms processor "
                "(target <= %.2f): %s\n",
                name, it->second.real_ms, it->second.real_ms - base, base, slowest, c["max_cpu_ms"], base + 2.0,
                slowest <= base + 2.0 ? "met" : "MISSED");
  }
  return 0;
}
