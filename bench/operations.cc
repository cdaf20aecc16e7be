// The operations beside the window, against the development server in a process of its own:
//   - from the click on a repository to the first frame that shows the open's progress (headless
//     frames of App::update; target: the next frame, within one frame interval);
//   - from "Отмена" to the window at rest, in the middle of a 10 MiB object map served at 100 KiB/s
//     and in the middle of the decryption of the largest fixture (target <= 100 ms): the time until
//     App shows the cancel (on the window's thread) and until the worker's thread has ended;
//   - the idle window: processor time and frames of a real window at rest over 10 s (needs a
//     display; run under xvfb-run).
//
// The largest fixture is the decryption benchmark's repository of Python library sources, built
// by bench/fixtures/make_python_repo.sh (or the git repository named by VANTREL_BENCH_REPO).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "vantrel_desktop/app/app.h"
#include "vantrel_desktop/ui/window.h"
#include "vantrel_testkit/dev_server_process.h"
#include "vantrel_testkit/view_harness.h"

namespace {

using namespace vantrel;
using desktop::App;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The development server with `options`, serving `repo` ("NAME=DIR"), until destroyed.
class DevServer {
 public:
  DevServer(std::vector<std::string> options, const std::string& repo) {
    char tmpl[] = "/tmp/vantrel-bench-ops-XXXXXX";
    if (!::mkdtemp(tmpl)) return;
    dir_ = tmpl;
    // A key cache of its own: each server seals its repositories with fresh keys under the same
    // names, so a key cached from an earlier server would not open them.
    fs::create_directories(dir_ / "home");
    ::setenv("ORVO_HOME", (dir_ / "home").c_str(), 1);
    options.push_back(repo);
    process_.emplace(dir_ / "ready", options, std::chrono::seconds(60));
    gateway = process_->gateway;
    drive = process_->drive;
  }
  ~DevServer() {
    process_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // A connected App, the device key already cached by one complete open when `warm`.
  App connected_app(const std::string& id, bool warm) const {
    App app(desktop::AppServices{});
    app.gateway_url = gateway;
    app.drive_url = drive;
    app.connect();
    if (warm) app.open_repo(id);
    return app;
  }

  std::string gateway, drive;

 private:
  fs::path dir_;
  std::optional<testkit::DevServerProcess> process_;
};

std::string g_repo_dir;  // the largest fixture, as a git repository

bool progress_shown(const testkit::ViewHarness& h) {
  for (const char* step : {"Открытие репозитория…", "Загрузка пакета ключей…", "Загрузка карты объектов…",
                           "Расшифровка объектов…", "Получение device-ключа у Orvo Drive…"}) {
    if (h.find(step, desktop::ui::WidgetKind::label)) return true;
  }
  return false;
}

// From the click (the frame whose release starts the open) to the end of the first frame that
// shows the progress. Counters: frames after the click frame, and the click frame alone.
void BM_ClickToProgressFrame(benchmark::State& state) {
  const DevServer server({"--objects-rate", "102400"}, "demo=");
  std::vector<double> frames_after, click_frame_ms;
  for (auto _ : state) {
    testkit::ViewHarness h;
    App app = server.connected_app("demo", true);
    h.frames(app, 2);
    const auto start = Clock::now();
    if (!h.click(app, "demo  ✓", desktop::ui::WidgetKind::selectable)) return state.SkipWithError("no entry to click");
    click_frame_ms.push_back(ms_since(start));
    int frames = 0;
    while (!progress_shown(h) && frames < 100) {
      h.frame(app);
      ++frames;
    }
    state.SetIterationTime(ms_since(start) / 1e3);
    frames_after.push_back(frames);
    app.cancel_operation();
    app.wait_for_operation();
  }
  state.counters["frames_after_click"] = bench::median(frames_after);
  state.counters["click_frame_ms"] = bench::median(click_frame_ms);
}

// Starts an open, waits until `ready`, presses cancel; measures until App shows the cancel and
// until the worker's thread has ended.
template <class Ready>
void cancel_rounds(benchmark::State& state, const DevServer& server, bool warm, Ready ready) {
  std::vector<double> shown_ms, ended_ms;
  App app = server.connected_app("demo", warm);
  for (auto _ : state) {
    app.start_open_repo("demo");
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    for (;;) {
      app.poll_operation();
      const auto p = app.operation_progress();
      if (!p) return state.SkipWithError(("the open ended before the cancel: " + app.status).c_str());
      if (ready(*p)) break;
      if (Clock::now() > deadline) return state.SkipWithError(("stuck at " + p->text).c_str());
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const auto pressed = Clock::now();
    app.cancel_operation();
    shown_ms.push_back(ms_since(pressed));
    app.wait_for_operation();
    ended_ms.push_back(ms_since(pressed));
    state.SetIterationTime(ended_ms.back() / 1e3);
    if (app.status != desktop::kCancelledStatus) return state.SkipWithError(app.status.c_str());
  }
  state.counters["cancel_shown_ms"] = bench::median(shown_ms);
  state.counters["worker_ended_ms"] = bench::median(ended_ms);
  std::sort(ended_ms.begin(), ended_ms.end());
  state.counters["worker_ended_max_ms"] = ended_ms.empty() ? 0 : ended_ms.back();
}

// The sample repository's map padded to 10,000,000 bytes (the client reads at most 10 MiB), served
// at 100 KiB/s; cancelled after half a second of it.
void BM_CancelMidDownload(benchmark::State& state) {
  const DevServer server({"--objects-rate", "102400", "--pad-objects", "10000000"}, "demo=");
  cancel_rounds(state, server, false, [](const desktop::TaskProgress& p) {
    return p.text == "Загрузка карты объектов…" && p.done > 50'000;
  });
}

// The largest fixture, cancelled when a third of its objects are open.
void BM_CancelMidDecryption(benchmark::State& state) {
  const DevServer server({}, "demo=" + g_repo_dir);
  cancel_rounds(state, server, true, [](const desktop::TaskProgress& p) {
    return p.text == "Расшифровка объектов…" && p.total > 0 && p.done * 3 >= p.total;
  });
}

BENCHMARK(BM_ClickToProgressFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_CancelMidDownload)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CancelMidDecryption)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The real window at rest (login screen): after 2 s to settle, processor time and frames over
// 10 s. Ends the process when done (the window has no close request from here).
int idle_window() {
  std::atomic<long> frames{0};
  std::thread meter([&] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double cpu0 = process_cpu_seconds();
    const long f0 = frames.load();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double cpu = process_cpu_seconds() - cpu0;
    const long f = frames.load() - f0;
    std::printf("idle window over 10 s: %.1f ms of processor time (%.3f %% of one core), %ld frames\n", cpu * 1e3,
                cpu / 10.0 * 100.0, f);
    std::fflush(stdout);
    std::_Exit(0);
  });
  meter.detach();
  const desktop::WindowOptions options{.title = "Vantrel Desktop", .width = 960.0f, .height = 640.0f};
  auto shown = desktop::run_window("Vantrel Desktop", options, [&] {
    return desktop::FrameCallback([app = App::from_environment(), &frames]() mutable {
      app.update();
      ++frames;
    });
  });
  if (!shown) std::fprintf(stderr, "no window: %s\n", shown.error().description.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--idle-window") return idle_window();
  benchmark::Initialize(&argc, argv);
  std::string temp;
  if (const char* repo = std::getenv("VANTREL_BENCH_REPO")) {
    g_repo_dir = repo;
  } else {
    char tmpl[] = "/tmp/vantrel-bench-ops-repo-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    temp = tmpl;
    g_repo_dir = temp + "/repo";
    const std::string script = std::string(VANTREL_SOURCE_DIR) + "/bench/fixtures/make_python_repo.sh";
    if (!bench::run_program({"bash", script, g_repo_dir})) return 1;
  }
  char home[] = "/tmp/vantrel-bench-ops-home-XXXXXX";
  if (!::mkdtemp(home)) return 1;
  ::setenv("ORVO_HOME", home, 1);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto show = [&](const char* name, const char* what) {
    if (!reporter.counters.contains(name)) return;
    auto& c = reporter.counters[name];
    std::printf("%s:", what);
    for (const auto& [k, v] : c) std::printf(" %s %.2f", k.c_str(), v);
    std::printf("\n");
  };
  show("BM_ClickToProgressFrame", "click to progress (target: next frame)");
  show("BM_CancelMidDownload", "cancel mid-download (target <= 100 ms)");
  show("BM_CancelMidDecryption", "cancel mid-decryption (target <= 100 ms)");
  std::error_code ec;
  fs::remove_all(home, ec);
  if (!temp.empty()) fs::remove_all(temp, ec);
  return 0;
}
