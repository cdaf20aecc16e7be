// A stand-in for the local agent, installed and started by the tests exactly as the real one
// would be. It records how it was started, then serves /healthz and /agent/session on
// 127.0.0.1. The application passes it no address, so the port comes from an environment
// variable the test sets in its own environment, which the agent inherits.
//
// Read from the environment:
//   FAKE_ORVO_DRIVE_PORT            port to listen on (required)
//   FAKE_ORVO_DRIVE_RECORD          file to write the start record to (required)
//   FAKE_ORVO_DRIVE_HEALTHZ_STATUS  status of /healthz (default 200)
//   FAKE_ORVO_DRIVE_SESSION_STATUS  status of /agent/session (default 200)
//   FAKE_ORVO_DRIVE_SESSION         body of /agent/session (default a session of "fake user")
//
// The record is written whole before the port is opened (by rename, so a reader never sees
// half of it), one "key=value" line each: pid, ppid, argc, cwd, the agent variables (absent
// ones are left out), and "fd.N=target" for every descriptor open at start.
#include <dirent.h>
#include <httplib.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : fallback;
}

std::string fd_lines() {
  std::string out;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return "fd.error=cannot list /proc/self/fd\n";
  const int own = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd == own) continue;
    char target[PATH_MAX];
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    out += "fd." + std::to_string(fd) + "=" + (n >= 0 ? std::string(target, static_cast<std::size_t>(n)) : "?") +
           "\n";
  }
  ::closedir(dir);
  return out;
}

bool write_record(const std::string& path, int argc) {
  std::string rec;
  rec += "pid=" + std::to_string(::getpid()) + "\n";
  rec += "ppid=" + std::to_string(::getppid()) + "\n";
  rec += "argc=" + std::to_string(argc) + "\n";
  char cwd[PATH_MAX];
  rec += std::string("cwd=") + (::getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
  for (const char* name : {"KEYSTORE", "ORVO_ISSUER", "ORVO_PRIVKEY", "ORVO_UPSTREAM"}) {
    if (const char* v = std::getenv(name)) rec += std::string(name) + "=" + v + "\n";
  }
  rec += fd_lines();  // before anything below opens a descriptor of its own
  const std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << rec;
    if (!f.flush()) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char**) {
  const std::string port = env_or("FAKE_ORVO_DRIVE_PORT", "");
  const std::string record = env_or("FAKE_ORVO_DRIVE_RECORD", "");
  if (port.empty() || record.empty()) return 2;
  if (!write_record(record, argc)) return 3;

  const int healthz_status = std::atoi(env_or("FAKE_ORVO_DRIVE_HEALTHZ_STATUS", "200").c_str());
  const int session_status = std::atoi(env_or("FAKE_ORVO_DRIVE_SESSION_STATUS", "200").c_str());
  const std::string session = env_or("FAKE_ORVO_DRIVE_SESSION", R"({"token":"fake-token","user":"fake user"})");

  httplib::Server server;
  server.Get("/healthz", [&](const httplib::Request&, httplib::Response& res) {
    res.status = healthz_status;
    res.set_content("ok", "text/plain");
  });
  server.Get("/agent/session", [&](const httplib::Request&, httplib::Response& res) {
    res.status = session_status;
    res.set_content(session, "application/json");
  });
  return server.listen("127.0.0.1", std::atoi(port.c_str())) ? 0 : 4;
}
