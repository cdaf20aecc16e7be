#pragma once
// The development server (testkit/programs/vantrel_devserver) run as a process of its own, for
// tests and benchmarks that drive the application against it over real sockets: started with
// its options and repositories, its addresses read from the ready file it writes, stopped
// (SIGTERM, then waited for) when the owner goes away. Its error output is discarded.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vantrel::testkit {

class DevServerProcess {
 public:
  // Runs the server with "--ready-file `ready_file`" followed by `args` (options, then NAME=DIR
  // repositories) and waits up to `wait` for the ready file. Never throws for a server that does
  // not start: ready() then says so.
  DevServerProcess(const std::filesystem::path& ready_file, const std::vector<std::string>& args,
                   std::chrono::milliseconds wait = std::chrono::seconds(15));
  ~DevServerProcess();
  DevServerProcess(const DevServerProcess&) = delete;
  DevServerProcess& operator=(const DevServerProcess&) = delete;

  // The server runs and has written both addresses.
  [[nodiscard]] bool ready() const { return pid_ > 0 && !gateway.empty() && !drive.empty(); }

  std::string gateway;  // the gateway's base URL
  std::string drive;    // the agent's base URL

 private:
  pid_t pid_ = -1;
};

}  // namespace vantrel::testkit
