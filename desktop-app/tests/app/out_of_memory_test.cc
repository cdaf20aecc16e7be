// Running out of memory inside an operation ends that operation, not the program: an open that
// expands past what the process may map reports it in the status line and leaves no files.
// The open runs in a child process under an address-space limit; the parent serves the gateway.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "vantrel_desktop/app/app.h"
#include "vantrel_desktop/core/keystore_cache.h"
#include "vantrel_testkit/scoped_env.h"
#include "vantrel_testkit/shapes.h"
#include "vantrel_testkit/temp_dir.h"
#include "vantrel_testkit/test_server.h"

namespace vantrel::desktop {
namespace {

using testkit::Reply;

// Bytes of address space the process has mapped now.
std::size_t mapped_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

struct ChildResult {
  int exit_status = -1;  // -1: killed by a signal
  std::string report;    // what the child wrote: the status line, then "files=N"
};

// Data memory (the heap and private writable mappings: all the allocator takes) held now.
[[maybe_unused]] std::size_t data_bytes() {  // unused under the address checker, whose test is skipped
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmData:")) return std::stoul(line.substr(7)) * 1024;
  }
  return 0;
}

// Runs `body` in a child process and collects what it returns.
template <class F>
ChildResult run_in_child(F&& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const std::string report = body();
    const auto written = ::write(pipe_fds[1], report.data(), report.size());
    ::_exit(written == static_cast<ssize_t>(report.size()) ? 0 : 4);
  }
  ::close(pipe_fds[1]);
  ChildResult result;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;)
    result.report.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Runs `open` in a child whose address space may grow by `headroom` bytes at most.
template <class F>
ChildResult run_limited(std::size_t headroom, F&& open) {
  return run_in_child([&] {
    const rlimit limit{mapped_bytes() + headroom, mapped_bytes() + headroom};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    return open();
  });
}

TEST(OutOfMemory, AnOpenThatCannotGetMemoryFailsWithAStatusAndNoFiles) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves terabytes of shadow memory; no address-space limit fits";
#else
  // 16 × 16 × 16 copies of one 128 KiB file: 512 MiB of text from a few hundred KiB of map. The
  // child may map 16 MiB more than it has (plus whatever free heap it inherited), so memory runs
  // out long before the open's budget (256 MiB of text) would stop it.
  const testkit::OpenTexts bomb = testkit::git_bomb(16, 3, 128 * 1024);
  testkit::TempDir home("vantrel-oom");
  testkit::ScopedEnv env;
  env.set("ORVO_HOME", home.path().string());
  ASSERT_TRUE(keystore_cache::backend::store("bomb", bomb.device_key));

  testkit::TestServer gateway;
  gateway.on("/v1/repos/bomb/epochs/0", [&](const testkit::RecordedRequest&) { return Reply::text(bomb.bundle); });
  gateway.on("/v1/repos/bomb/objects", [&](const testkit::RecordedRequest&) { return Reply::text(bomb.object_map); });

  const ChildResult child = run_limited(16u << 20, [&] {
    App app;
    app.gateway_url = gateway.url();
    app.repos = {Repo{.id = "bomb", .head = bomb.head}};
    app.files = {{"stale", "from before"}};
    app.open_repo("bomb");
    return app.status + "\nfiles=" + std::to_string(app.files.size()) + " selected=" + app.selected.value_or("");
  });
  EXPECT_EQ(child.exit_status, 0) << "the child must end normally, not by an uncaught exception or signal";
  EXPECT_EQ(child.report, "Не удалось открыть репозиторий: недостаточно памяти.\nfiles=0 selected=bomb");
#endif
}

// Memory that runs out after the session is taken, while the connect is still building its
// outcome, leaves the application signed out as before: no token, the earlier user and list.
TEST(OutOfMemory, AConnectThatRunsOutAfterTheSessionKeepsTheEarlierState) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator does not answer to the data limit";
#else
  const std::string long_name(8u << 20, 'u');
  const ChildResult child = run_in_child([&] {
    // Every block over 128 KiB gets a mapping of its own, so that the limit set below decides
    // each large allocation.
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    testkit::TestServer agent;
    agent.on("/healthz", Reply::text("ok"));
    agent.on("/agent/session", Reply::text(R"({"token":"t","user":")" + long_name + "\"}"));
    testkit::TestServer gateway;
    // Memory runs short as the list is asked for: the session has been read, and the connected
    // text (which holds the long name) is still to be made.
    gateway.on("/v1/repos", [](const testkit::RecordedRequest&) {
      rlimit limit{};
      ::getrlimit(RLIMIT_DATA, &limit);
      limit.rlim_cur = data_bytes() + (4u << 20);
      if (::setrlimit(RLIMIT_DATA, &limit) != 0) ::_exit(3);
      return Reply::text(R"([{"id":"new"}])");
    });
    App app;
    app.drive_url = agent.url();
    app.gateway_url = gateway.url();
    app.user = "earlier user";
    app.repos = {Repo{.id = "kept"}};
    app.connect();
    std::string report = app.status + "\ntoken=" + (app.token ? "set" : "none") + " user=";
    report += app.user.size() > 100 ? std::string("the session's") : app.user;
    for (const auto& repo : app.repos) report += " repo=" + repo.id;
    return report;
  });
  EXPECT_EQ(child.exit_status, 0);
  EXPECT_EQ(child.report,
            "Не удалось подключиться через Orvo Drive: недостаточно памяти.\ntoken=none user=earlier user repo=kept");
#endif
}

}  // namespace
}  // namespace vantrel::desktop
