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
//   FAKE_ORVO_DRIVE_RELAY_AGENT     when set, /agent/... is passed on to this agent base URL
//   FAKE_ORVO_DRIVE_RELAY_GATEWAY   when set, /v1/... is passed on to this gateway base URL
//   FAKE_ORVO_DRIVE_KEY_PADDING     relayed key replies get a member of this many bytes first
//   FAKE_ORVO_DRIVE_KEY_PADDING_LAST  when set, that member comes last instead (after the key)
//   FAKE_ORVO_DRIVE_ALTER           one change to the relayed answers, to make the key chain fail:
//                                     scalar-out-of-range  the device key's second half all "f"
//                                     not-this-device      the bundle's recipient id altered
//                                     dek-does-not-open    the bundle's last sealed DEK byte flipped
//
// Relaying lets a memory-scan test shape the answers while every secret in them stays in this
// separate process.
//
// The record is written whole before the port is opened (by rename, so a reader never sees
// half of it), one "key=value" line each: pid, ppid, argc, cwd, the agent variables (absent
// ones are left out), and "fd.N=target" for every descriptor open at start.
#include <dirent.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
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
    out += "fd." + std::to_string(fd) + "=" + (n >= 0 ? std::string(target, static_cast<std::size_t>(n)) : "?") + "\n";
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

// "scheme://host:port" -> a client for it.
httplib::Client client_for(const std::string& base) {
  httplib::Client c(base);
  c.set_connection_timeout(5);
  c.set_read_timeout(30);
  return c;
}

// The one change FAKE_ORVO_DRIVE_ALTER names, applied to a relayed body (only the kind it fits).
void alter(const std::string& how, const std::string& path, std::string& body) {
  if (how == "scalar-out-of-range" && path.starts_with("/agent/keys/")) {
    const std::string key = "\"device_key\":\"";
    const auto at = body.find(key);
    if (at != std::string::npos && body.size() >= at + key.size() + 128) {
      std::fill_n(body.begin() + static_cast<std::ptrdiff_t>(at + key.size() + 64), 64, 'f');
    }
  } else if (how == "not-this-device" && path.ends_with("/epochs/0")) {
    const std::string key = "\"recipient_id\":\"";
    const auto at = body.find(key);
    if (at != std::string::npos && at + key.size() < body.size()) {
      char& c = body[at + key.size()];
      c = c == 'x' ? 'y' : 'x';
    }
  } else if (how == "dek-does-not-open" && path.ends_with("/epochs/0")) {
    const auto list = body.find("\"sealed_dek\":[");
    const auto close = list == std::string::npos ? list : body.find(']', list);
    if (close != std::string::npos) {
      auto start = body.find_last_of(",[", close - 1) + 1;
      const int byte = std::atoi(body.substr(start, close - start).c_str());
      body.replace(start, close - start, std::to_string(byte ^ 1));
    }
  }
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
  if (std::getenv("FAKE_ORVO_DRIVE_RELAY_AGENT") == nullptr) {
    server.Get("/agent/session", [&](const httplib::Request&, httplib::Response& res) {
      res.status = session_status;
      res.set_content(session, "application/json");
    });
  }
  const std::string relay_agent = env_or("FAKE_ORVO_DRIVE_RELAY_AGENT", "");
  const std::string relay_gateway = env_or("FAKE_ORVO_DRIVE_RELAY_GATEWAY", "");
  const std::size_t padding = static_cast<std::size_t>(std::atol(env_or("FAKE_ORVO_DRIVE_KEY_PADDING", "0").c_str()));
  const bool padding_last = std::getenv("FAKE_ORVO_DRIVE_KEY_PADDING_LAST") != nullptr;
  const std::string alteration = env_or("FAKE_ORVO_DRIVE_ALTER", "");
  const auto relay = [&](const std::string& base, const httplib::Request& req, httplib::Response& res) {
    httplib::Client c = client_for(base);
    httplib::Headers headers;
    if (req.has_header("authorization")) headers.emplace("authorization", req.get_header_value("authorization"));
    auto answer = c.Get(req.target.c_str(), headers);
    if (!answer) {
      res.status = 502;
      return;
    }
    std::string body = answer->body;
    if (req.path.starts_with("/agent/keys/") && padding > 0 && body.starts_with("{") && body.ends_with("}")) {
      const std::string member = "\"padding\":\"" + std::string(padding, 'p') + "\"";
      body = padding_last ? body.substr(0, body.size() - 1) + "," + member + "}" : "{" + member + "," + body.substr(1);
    }
    alter(alteration, req.path, body);
    res.status = answer->status;
    res.set_content(body, "application/json");
  };
  if (!relay_agent.empty()) {
    server.Get("/agent/keys/.*",
               [&](const httplib::Request& req, httplib::Response& res) { relay(relay_agent, req, res); });
    server.Get("/agent/session",
               [&](const httplib::Request& req, httplib::Response& res) { relay(relay_agent, req, res); });
  }
  if (!relay_gateway.empty()) {
    server.Get("/v1/.*", [&](const httplib::Request& req, httplib::Response& res) { relay(relay_gateway, req, res); });
  }
  return server.listen("127.0.0.1", std::atoi(port.c_str())) ? 0 : 4;
}
