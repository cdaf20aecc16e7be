// All day without a leak: cycles of connect, refresh, open and an open cancelled at a random
// moment, against the development server answering badly at random (late, 500, dropped, cut
// short, dripped). Every status must be one the operations can write; at the end the process's
// descriptors and threads are where they were after the first cycle and its resident memory is
// within 5 % of what it was after the first 30 cycles (or a tenth of the cycles, when fewer run).
//
// VANTREL_SOAK_CYCLES sets the number of cycles (300 by default; the thread-sanitizer build runs
// fewer). The figures are printed and recorded as test properties.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "vantrel_desktop/app/app.h"
#include "vantrel_testkit/dev_server_process.h"
#include "vantrel_testkit/scoped_env.h"
#include "vantrel_testkit/temp_dir.h"

namespace vantrel::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every text an operation may leave in the status line: whole texts, then prefixes.
bool known_status(std::string_view s) {
  static constexpr std::string_view kWhole[] = {
      kCancelledStatus,
      "Orvo Drive не ответил после запуска.",
      "Orvo Drive вернул неожиданный ответ.",
      "Orvo Drive: для этого репозитория нет device-ключа.",
  };
  static constexpr std::string_view kPrefixes[] = {
      "Подключено через Orvo Drive: ",
      "Orvo Drive недоступен по адресу ",
      "Не удалось установить Orvo Drive: ",
      "Не удалось запустить Orvo Drive: ",
      "Orvo Drive не отвечает по адресу ",
      "ошибка шлюза: ",
      "Orvo Drive — ошибка получения ключа: ",
      "запрос не удался: ",
      "не удалось прочитать ответ: ",
      "Расшифровка не удалась: ",
      "Расшифровано локально файлов: ",
  };
  for (auto w : kWhole)
    if (s == w) return true;
  for (auto p : kPrefixes)
    if (s.starts_with(p)) return true;
  return false;
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A field of /proc/self/status ("Threads", "VmRSS" in kB).
long status_field(std::string_view name) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':') {
      return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

TEST(Soak, CyclesAgainstAMisbehavingServerLeakNothing) {
  int cycles = 300;
  if (const char* v = std::getenv("VANTREL_SOAK_CYCLES")) cycles = std::max(2, std::atoi(v));
  const int memory_base_cycle = std::min(30, std::max(1, cycles / 10));
  const unsigned seed = 20261217;

  testkit::TempDir dir;
  testkit::ScopedEnv env{"ORVO_HOME"};
  env.set("ORVO_HOME", (dir.path() / "home").string());
  // The development server, answering badly at random from `seed` on.
  testkit::DevServerProcess server(dir / "ready", {"--misbehave", std::to_string(seed), "demo="});
  ASSERT_FALSE(server.gateway.empty()) << "the development server did not start";

  // Short time bounds, so that a dripped or silent answer costs seconds, not minutes.
  HttpSettings settings;
  settings.stall_limit = 2s;
  settings.deadline_base = 5s;
  App app(AppServices{.http = HttpClient(settings)});
  app.gateway_url = server.gateway;
  app.drive_url = server.drive;

  std::mt19937 rng(seed);
  std::size_t fds_after_first = 0;
  long threads_after_first = 0;
  long rss_base = 0;
  int cancelled = 0;
  int opened = 0;
  const auto started = std::chrono::steady_clock::now();
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    const auto check = [&](const char* step) {
      ASSERT_TRUE(known_status(app.status)) << "cycle " << cycle << ", " << step << ": " << app.status;
    };
    app.connect();
    check("connect");
    app.refresh_repos();
    check("refresh");
    app.open_repo("demo");
    check("open");
    if (app.status.starts_with("Расшифровано")) ++opened;

    // An open cancelled at a random moment: from at once to a quarter of a second in.
    app.start_open_repo("demo");
    const auto cancel_at = std::chrono::steady_clock::now() +
                           std::chrono::microseconds(std::uniform_int_distribution<int>(0, 250'000)(rng));
    while (app.operation_running() && std::chrono::steady_clock::now() < cancel_at) {
      app.poll_operation();
      std::this_thread::sleep_for(1ms);
    }
    if (app.operation_running()) {
      app.cancel_operation();
      ++cancelled;
      EXPECT_EQ(app.status, kCancelledStatus);
      EXPECT_TRUE(app.files.empty());
    }
    app.wait_for_operation();
    check("cancelled open");
    if (::testing::Test::HasFatalFailure()) return;

    if (cycle == 1) {
      fds_after_first = open_descriptors();
      threads_after_first = status_field("Threads");
    }
    if (cycle == memory_base_cycle) rss_base = status_field("VmRSS");
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const std::size_t fds_end = open_descriptors();
  const long threads_end = status_field("Threads");
  const long rss_end = status_field("VmRSS");
  const double rss_growth = rss_base > 0 ? 100.0 * static_cast<double>(rss_end - rss_base) / static_cast<double>(rss_base) : 0;

  std::cout << "soak: " << cycles << " cycles in " << seconds << " s; opens that succeeded: " << opened
            << ", cancelled mid-way: " << cancelled << "\n"
            << "soak: descriptors after cycle 1: " << fds_after_first << ", at the end: " << fds_end << "\n"
            << "soak: threads after cycle 1: " << threads_after_first << ", at the end: " << threads_end << "\n"
            << "soak: resident memory after cycle " << memory_base_cycle << ": " << rss_base
            << " kB, at the end: " << rss_end << " kB (" << rss_growth << " %)\n";
  ::testing::Test::RecordProperty("descriptors_after_first", static_cast<int>(fds_after_first));
  ::testing::Test::RecordProperty("descriptors_end", static_cast<int>(fds_end));
  ::testing::Test::RecordProperty("threads_after_first", static_cast<int>(threads_after_first));
  ::testing::Test::RecordProperty("threads_end", static_cast<int>(threads_end));
  ::testing::Test::RecordProperty("rss_base_kb", static_cast<int>(rss_base));
  ::testing::Test::RecordProperty("rss_end_kb", static_cast<int>(rss_end));

  EXPECT_EQ(fds_end, fds_after_first);
  EXPECT_EQ(threads_end, threads_after_first);
  // A sanitizer's own bookkeeping (the thread checker's history, the address checker's
  // quarantine of freed blocks) grows with every cycle: the memory bound holds for the program
  // as it ships, which the normal build's 300 cycles measure.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  std::cout << "soak: resident memory not bounded under a sanitizer\n";
#else
  EXPECT_LE(rss_growth, 5.0);
#endif
  // The server's misbehaviour leaves room for both outcomes; a run with none of either tested
  // nothing of what it is for.
  EXPECT_GT(opened, 0);
  EXPECT_GT(cancelled, 0);
}

}  // namespace
}  // namespace vantrel::desktop
