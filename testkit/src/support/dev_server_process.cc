#include "vantrel_testkit/dev_server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

extern char** environ;

namespace vantrel::testkit {

DevServerProcess::DevServerProcess(const std::filesystem::path& ready_file, const std::vector<std::string>& args,
                                   std::chrono::milliseconds wait) {
  std::string program = VANTREL_DEVSERVER;
  std::string flag = "--ready-file";
  std::string ready = ready_file.string();
  std::vector<std::string> copies = args;
  std::vector<char*> argv = {program.data(), flag.data(), ready.data()};
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pid_ <= 0) return;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!std::filesystem::exists(ready_file) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::ifstream in(ready_file);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("gateway=")) gateway = line.substr(8);
    if (line.starts_with("drive=")) drive = line.substr(6);
  }
}

DevServerProcess::~DevServerProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

}  // namespace vantrel::testkit
