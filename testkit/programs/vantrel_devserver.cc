// Development server: plays the gateway and the local agent for local git repositories, so the
// whole product runs on one machine. Each repository's head commit is sealed at start with fresh
// keys (with --history, every commit reachable from it); the agent hands out the device keys, the
// gateway only ever serves ciphertext.
//
//   vantrel_devserver [--ready-file F] [--log F] [--secrets-out F] [--misbehave SEED]
//                     [--objects-rate BYTES_PER_S] [--pad-objects BYTES] [--history] NAME=REPO_DIR...
//
// Both servers bind free ports on 127.0.0.1; their base URLs go to the ready file (or standard
// output) as "gateway=<url>" and "drive=<url>" lines once they listen. A REPO_DIR without git
// history is replaced by a small sample repository that the server builds itself.
// --secrets-out writes every repository's key-chain secrets, masked, for memory-scan tests.
// --misbehave makes both servers answer badly at random (seeded): late, with status 500, with
// the connection dropped after the headers, with the body cut short or dripped slowly.
// --objects-rate serves every object map at that many bytes a second; --pad-objects makes each
// map that many bytes longer with a member no load asks for (a large download of a small
// repository).
#include <httplib.h>
#include <openssl/rand.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "vantrel_crypto/hex.h"
#include "vantrel_desktop/net/http.h"
#include "vantrel_testkit/gateway_texts.h"
#include "vantrel_testkit/git_fixture.h"
#include "vantrel_testkit/secrets.h"

namespace fs = std::filesystem;
using namespace vantrel;

namespace {

struct DemoRepo {
  std::string id;
  std::string head;
  std::size_t objects = 0;
  std::string device_key;
  std::string bundle_json;
  std::string object_map_json;
  std::string masked_secrets;
};

std::string random_hex(std::size_t bytes) {
  std::vector<std::uint8_t> b(bytes);
  RAND_bytes(b.data(), static_cast<int>(b.size()));
  return crypto::hex_encode(b);
}

bool has_git_history(const std::string& dir) {
  auto head = testkit::run_git(dir, {"rev-parse", "--verify", "HEAD"});
  return head.has_value();
}

// A small repository with folders, a non-ASCII text and a binary-looking file.
std::expected<std::string, std::string> build_sample_repository() {
  char tmpl[] = "/tmp/vantrel-sample-XXXXXX";
  if (!::mkdtemp(tmpl)) return std::unexpected(std::string("mkdtemp failed"));
  const fs::path dir = tmpl;
  fs::create_directories(dir / "src");
  fs::create_directories(dir / "docs");
  std::ofstream(dir / "README.md") << "# Sample\n\nA repository served by the development gateway.\n";
  std::ofstream(dir / "src" / "main.cc") << "#include <cstdio>\n\nint main() {\n  std::puts(\"hello\");\n}\n";
  std::ofstream(dir / "docs" / "notes.txt") << "Заметки: код расшифровывается локально.\n";
  std::ofstream(dir / "docs" / "blob.bin", std::ios::binary) << std::string("\x00\xff\xfe binary", 10);
  for (const auto& step : std::vector<std::vector<std::string>>{
           {"init", "-q"}, {"add", "-A"}, {"commit", "-q", "-m", "Sample repository"}}) {
    auto r = testkit::run_git(dir.string(), step);
    if (!r) return std::unexpected(r.error());
  }
  return dir.string();
}

std::expected<DemoRepo, std::string> seal_repository(const std::string& id, const std::string& dir, bool history) {
  auto sealed = history ? testkit::seal_git_history(dir) : testkit::seal_git_repository(dir);
  if (!sealed) return std::unexpected(sealed.error());
  DemoRepo repo;
  repo.id = id;
  repo.head = sealed->head.hex();
  repo.objects = sealed->sealed.size();
  repo.device_key = sealed->keys.device_key_hex;
  repo.bundle_json = testkit::bundle_json(sealed->keys);
  repo.object_map_json = sealed->object_map_json();
  repo.masked_secrets = testkit::format_secrets(testkit::key_chain_secrets(sealed->keys));
  if (repo.object_map_json.size() > desktop::kTextBodyLimit) {
    return std::unexpected("the object map of " + id + " is " + std::to_string(repo.object_map_json.size()) +
                           " bytes, over the client's limit of " + std::to_string(desktop::kTextBodyLimit) +
                           " bytes; pick a smaller repository");
  }
  return repo;
}

std::string repo_list_json(const std::vector<DemoRepo>& repos) {
  std::string out = "[";
  for (std::size_t i = 0; i < repos.size(); ++i) {
    const auto& r = repos[i];
    if (i) out += ",";
    out += "{\"id\":" + testkit::json_string(r.id) + ",\"objects\":" + std::to_string(r.objects) +
           ",\"open_issues\":0,\"ci\":" + (i % 2 ? "false" : "true") + ",\"head\":" + testkit::json_string(r.head) +
           "}";
  }
  return out + "]";
}

class RequestLog {
 public:
  explicit RequestLog(std::string path) : path_(std::move(path)) {}
  void add(const std::string& who, const httplib::Request& req) {
    if (path_.empty()) return;
    std::lock_guard lock(mu_);
    std::ofstream(path_, std::ios::app) << who << " " << req.method << " " << req.target << "\n";
  }

 private:
  std::string path_;
  std::mutex mu_;
};

// How answers go out: normally, or badly at random, or at a fixed pace.
class Delivery {
 public:
  void misbehave(unsigned seed) {
    random_ = true;
    rng_.seed(seed);
  }
  void set_rate(std::size_t bytes_per_second) { rate_ = bytes_per_second; }

  // Sends `body` as the answer. `paced`: this answer keeps to the fixed rate, if one is set.
  void send(httplib::Response& res, std::string body, const char* type, bool paced = false) {
    enum class Mode { normal, late, error, dropped, truncated, slow };
    Mode mode = Mode::normal;
    int late_ms = 0;
    if (random_) {
      const std::lock_guard lock(mu_);
      const int roll = std::uniform_int_distribution<int>(0, 99)(rng_);
      late_ms = std::uniform_int_distribution<int>(20, 400)(rng_);
      mode = roll < 55   ? Mode::normal
             : roll < 67 ? Mode::late
             : roll < 76 ? Mode::error
             : roll < 84 ? Mode::dropped
             : roll < 92 ? Mode::truncated
                         : Mode::slow;
    }
    if (mode == Mode::late) std::this_thread::sleep_for(std::chrono::milliseconds(late_ms));
    if (mode == Mode::error) {
      res.status = 500;
      res.set_content("{\"error\":\"internal\"}", "application/json");
      return;
    }
    std::size_t chunk = 0;
    std::chrono::milliseconds pause{0};
    if (paced && rate_ > 0) {
      chunk = std::max<std::size_t>(1, rate_ / 50);  // 50 pieces a second
      pause = std::chrono::milliseconds(20);
    } else if (mode == Mode::slow) {
      chunk = 256;
      pause = std::chrono::milliseconds(5);
    }
    if (mode == Mode::normal || mode == Mode::late) {
      if (chunk == 0) {
        res.set_content(std::move(body), type);
        return;
      }
    }
    auto shared = std::make_shared<const std::string>(std::move(body));
    const std::size_t cut = mode == Mode::dropped ? 0 : mode == Mode::truncated ? shared->size() / 2 : shared->size();
    if (chunk == 0) chunk = shared->size();
    res.set_content_provider(shared->size(), type,
                             [shared, cut, chunk, pause](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset >= cut) return false;  // closes the connection mid-answer
                               const std::size_t n = std::min(chunk, cut - offset);
                               if (!sink.write(shared->data() + offset, n)) return false;
                               if (pause.count() > 0) std::this_thread::sleep_for(pause);
                               return true;
                             });
  }

 private:
  bool random_ = false;
  std::size_t rate_ = 0;
  std::mutex mu_;
  std::mt19937 rng_;
};

httplib::Server* g_servers[2] = {nullptr, nullptr};

void stop_servers(int) {
  for (auto* s : g_servers)
    if (s) s->stop();
}

int usage() {
  std::cerr << "usage: vantrel_devserver [--ready-file F] [--log F] [--secrets-out F] [--misbehave SEED]\n"
               "                        [--objects-rate BYTES_PER_S] [--pad-objects BYTES] [--history]\n"
               "                        NAME=REPO_DIR...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string ready_file, log_file, secrets_file;
  std::vector<std::pair<std::string, std::string>> wanted;
  Delivery delivery;
  std::size_t pad_objects = 0;
  bool history = false;  // every commit reachable from the head, for the history view
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--misbehave" || a == "--objects-rate" || a == "--pad-objects") && i + 1 < argc) {
      const unsigned long long n = std::strtoull(argv[++i], nullptr, 10);
      if (a == "--misbehave") delivery.misbehave(static_cast<unsigned>(n));
      if (a == "--objects-rate") delivery.set_rate(static_cast<std::size_t>(n));
      if (a == "--pad-objects") pad_objects = static_cast<std::size_t>(n);
    } else if (a == "--history") {
      history = true;
    } else if ((a == "--ready-file" || a == "--log" || a == "--secrets-out") && i + 1 < argc) {
      (a == "--log" ? log_file : a == "--secrets-out" ? secrets_file : ready_file) = argv[++i];
    } else if (auto eq = a.find('='); eq != std::string::npos && eq > 0 && a[0] != '-') {
      wanted.emplace_back(a.substr(0, eq), a.substr(eq + 1));
    } else {
      return usage();
    }
  }
  if (wanted.empty()) wanted.emplace_back("sample", "");

  std::vector<DemoRepo> repos;
  std::vector<std::string> temp_dirs;
  for (const auto& [id, dir] : wanted) {
    std::string source = dir;
    if (source.empty() || !has_git_history(source)) {
      auto sample = build_sample_repository();
      if (!sample) {
        std::cerr << "vantrel_devserver: cannot build the sample repository: " << sample.error() << "\n";
        return 1;
      }
      std::cerr << "vantrel_devserver: " << (dir.empty() ? "no repository given" : dir + " has no git history")
                << "; serving a sample repository as " << id << "\n";
      source = *sample;
      temp_dirs.push_back(source);
    }
    auto repo = seal_repository(id, source, history);
    if (!repo) {
      std::cerr << "vantrel_devserver: " << repo.error() << "\n";
      return 1;
    }
    if (pad_objects > 0) {
      // A member whose name is no object id: the map grows, the repository stays the same.
      repo->object_map_json = "{\"padding\":\"" + std::string(pad_objects / 2 * 2, '0') + "\"," +
                              repo->object_map_json.substr(1);
    }
    repos.push_back(std::move(*repo));
  }
  for (const auto& d : temp_dirs) fs::remove_all(d);

  const std::string token = random_hex(16);
  RequestLog log(log_file);
  const std::string repo_list = repo_list_json(repos);
  auto find_repo = [&](const std::string& id) -> const DemoRepo* {
    for (const auto& r : repos)
      if (r.id == id) return &r;
    return nullptr;
  };

  httplib::Server drive;
  drive.Get("/healthz", [&](const httplib::Request& req, httplib::Response& res) {
    log.add("drive", req);
    delivery.send(res, "ok", "text/plain");
  });
  drive.Get("/agent/session", [&](const httplib::Request& req, httplib::Response& res) {
    log.add("drive", req);
    delivery.send(res, "{\"token\":" + testkit::json_string(token) + ",\"user\":\"demo\"}", "application/json");
  });
  drive.Get(R"(/agent/keys/([^/]+))", [&](const httplib::Request& req, httplib::Response& res) {
    log.add("drive", req);
    const DemoRepo* r = find_repo(req.matches[1]);
    if (!r) {
      res.status = 404;
      return;
    }
    delivery.send(res, testkit::device_key_json(r->device_key), "application/json");
  });

  httplib::Server gateway;
  auto authorized = [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("authorization") == "Bearer " + token) return true;
    res.status = 401;
    res.set_content("{\"error\":\"unauthorized\"}", "application/json");
    return false;
  };
  gateway.Get("/v1/repos", [&](const httplib::Request& req, httplib::Response& res) {
    log.add("gateway", req);
    if (authorized(req, res)) delivery.send(res, repo_list, "application/json");
  });
  gateway.Get(R"(/v1/repos/([^/]+)/epochs/0)", [&](const httplib::Request& req, httplib::Response& res) {
    log.add("gateway", req);
    if (!authorized(req, res)) return;
    if (const DemoRepo* r = find_repo(req.matches[1]))
      delivery.send(res, r->bundle_json, "application/json");
    else
      res.status = 404;
  });
  gateway.Get(R"(/v1/repos/([^/]+)/objects)", [&](const httplib::Request& req, httplib::Response& res) {
    log.add("gateway", req);
    if (!authorized(req, res)) return;
    if (const DemoRepo* r = find_repo(req.matches[1]))
      delivery.send(res, r->object_map_json, "application/json", true);
    else
      res.status = 404;
  });

  const int gateway_port = gateway.bind_to_any_port("127.0.0.1");
  const int drive_port = drive.bind_to_any_port("127.0.0.1");
  if (gateway_port <= 0 || drive_port <= 0) {
    std::cerr << "vantrel_devserver: cannot listen on 127.0.0.1\n";
    return 1;
  }
  g_servers[0] = &gateway;
  g_servers[1] = &drive;
  ::signal(SIGTERM, stop_servers);
  ::signal(SIGINT, stop_servers);

  // The server lives only as long as whoever started it: a test or script that dies must not
  // leave it behind.
  const pid_t parent = ::getppid();
  std::thread watchdog([&] {
    while (::getppid() == parent) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop_servers(0);
  });
  watchdog.detach();
  std::thread drive_thread([&] { drive.listen_after_bind(); });
  std::thread gateway_thread([&] { gateway.listen_after_bind(); });
  // Both sockets already listen (bound above), so clients may connect from here on.

  if (!secrets_file.empty()) {
    std::ofstream out(secrets_file);
    for (const auto& r : repos) out << r.masked_secrets;
  }
  const std::string ready = "gateway=http://127.0.0.1:" + std::to_string(gateway_port) +
                            "\ndrive=http://127.0.0.1:" + std::to_string(drive_port) + "\n";
  if (ready_file.empty()) {
    std::cout << ready << std::flush;
  } else {
    const std::string tmp = ready_file + ".tmp";
    std::ofstream(tmp) << ready;
    fs::rename(tmp, ready_file);
  }
  for (const auto& r : repos)
    std::cerr << "vantrel_devserver: serving " << r.id << " (" << r.objects << " objects, head " << r.head << ")\n";

  gateway_thread.join();
  drive_thread.join();
  return 0;
}
