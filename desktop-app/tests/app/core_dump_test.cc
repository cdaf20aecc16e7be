// The running program keeps its memory out of core files and away from other programs of the
// same user. Observed from outside on the real program, held at its first contact with the
// display: a display server that accepts the connection and never answers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <grp.h>
#include <poll.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// Listens on the abstract socket an X client tries first for display `n`; -1 if taken.
int listen_as_display(int n) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
  std::memcpy(addr.sun_path + 1, name.data(), name.size());  // sun_path[0] = 0: abstract
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string limit_line(pid_t pid, std::string_view name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(name)) return line;
  }
  return {};
}

TEST(CoreDumps, TheProgramIsNotDumpableAndWritesNoCore) {
  const fs::path program = fs::path(VANTREL_BINARY_DIR) / "desktop-app" / "vantrel_desktop";
  if (!fs::exists(program)) GTEST_SKIP() << program << " is not built";

  int display = -1;
  int listener = -1;
  for (int n = 700 + ::getpid() % 200; listener < 0 && n < 1000; ++n) {
    listener = listen_as_display(n);
    display = n;
  }
  ASSERT_GE(listener, 0) << "no free display number";

  // Root sees every process's files as its own, so the program runs as another account there:
  // /proc/<pid>/status then belongs to that account unless the process is not dumpable.
  const uid_t runs_as = ::geteuid() == 0 ? kNobody : ::geteuid();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
         ::setresuid(kNobody, kNobody, kNobody) != 0)) {
      ::_exit(126);
    }
    const std::string display_var = "DISPLAY=:" + std::to_string(display);
    std::vector<std::string> env = {display_var, "HOME=/nonexistent", "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = program.string();
    char* argv[] = {arg0.data(), nullptr};
    ::execve(program.c_str(), argv, envp.data());
    ::_exit(127);
  }

  pollfd p{listener, POLLIN, 0};
  const bool connected = ::poll(&p, 1, 20000) == 1;
  const int conn = connected ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  std::string core_limit;
  struct stat st {};
  int stat_rc = -1;
  if (conn >= 0) {
    stat_rc = ::stat(("/proc/" + std::to_string(child) + "/status").c_str(), &st);
    core_limit = limit_line(child, "Max core file size");
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (conn >= 0) ::close(conn);
  ::close(listener);

  ASSERT_TRUE(conn >= 0) << "the program never reached the display (exit status " << status << ")";
  ASSERT_EQ(stat_rc, 0);
  EXPECT_EQ(st.st_uid, 0u) << "the process is dumpable: its /proc files belong to uid " << runs_as;
  std::istringstream fields(core_limit.substr(std::string_view("Max core file size").size()));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, "0") << core_limit;
  EXPECT_EQ(hard, "0") << core_limit;
}

}  // namespace
