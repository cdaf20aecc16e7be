// After an open, on success and on failure, no copy of any key-chain secret may remain in this
// process's readable memory. The repository is sealed and served by a separate process (the
// development server), which hands this test the secrets only in masked form; the scan then
// reads every readable private mapping of this process through /proc/self/mem.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vantrel_desktop/app/app.h"
#include "vantrel_testkit/dev_server_process.h"
#include "vantrel_testkit/fake_drive.h"
#include "vantrel_testkit/free_port.h"
#include "vantrel_testkit/scoped_env.h"
#include "vantrel_testkit/secrets.h"

extern char** environ;

namespace vantrel::desktop {
namespace {

namespace fs = std::filesystem;
using testkit::MaskedSecret;

struct Hit {
  std::string secret;
  std::string mapping;
  std::uintptr_t address;
};

// Scans every readable private mapping for each secret, comparing against the unmasked bytes
// one at a time so that no unmasked copy is ever built.
std::vector<Hit> scan_own_memory(const std::vector<MaskedSecret>& secrets) {
  std::vector<std::string> maps;
  {
    std::ifstream in("/proc/self/maps");
    for (std::string line; std::getline(in, line);) maps.push_back(line);
  }
  std::size_t longest = 1;
  for (const auto& s : secrets) longest = std::max(longest, s.masked.size());
  const std::size_t chunk = 1 << 20;
  const std::size_t buf_size = chunk + longest;
  auto* buf =
      static_cast<std::uint8_t*>(::mmap(nullptr, buf_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  const auto buf_begin = reinterpret_cast<std::uintptr_t>(buf);
  const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  std::vector<Hit> hits;
  for (const auto& line : maps) {
    std::uintptr_t begin = 0, end = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &begin, &end, perms) != 3) continue;
    if (perms[0] != 'r' || perms[3] != 'p') continue;
    if (line.find("[vvar]") != std::string::npos || line.find("[vsyscall]") != std::string::npos) continue;
    if (begin < buf_begin + buf_size && buf_begin < end) continue;  // the scan's own buffer
    // Terabyte-sized reservations (a sanitizer's shadow memory) hold no data of ours.
    if (end - begin > (std::uintptr_t{1} << 34)) continue;
    for (std::uintptr_t at = begin; at < end; at += chunk) {
      const std::size_t want = std::min<std::size_t>(buf_size - 1, end - at);
      const ssize_t got = ::pread(mem, buf, want, static_cast<off_t>(at));
      if (got <= 0) break;
      const std::size_t n = static_cast<std::size_t>(got);
      for (const auto& s : secrets) {
        const std::size_t len = s.masked.size();
        const std::uint8_t first = s.masked[0] ^ testkit::kSecretMask;
        for (std::size_t i = 0; i + len <= n && i < chunk;) {
          const void* p = std::memchr(buf + i, first, std::min(n - len + 1, chunk) - i);
          if (!p) break;
          i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(p) - buf);
          std::size_t j = 1;
          while (j < len && buf[i + j] == (s.masked[j] ^ testkit::kSecretMask)) ++j;
          if (j == len) hits.push_back({s.name, line, at + i});
          ++i;
        }
      }
    }
  }
  ::close(mem);
  std::memset(buf, 0, buf_size);
  ::munmap(buf, buf_size);
  return hits;
}

std::string describe(const std::vector<Hit>& hits) {
  std::ostringstream out;
  const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  for (const auto& h : hits) {
    out << "  " << h.secret << " at 0x" << std::hex << h.address << " in " << h.mapping << "\n";
    // What stands before the copy tells whose buffer it is.
    char before[96] = {};
    if (::pread(mem, before, sizeof before, static_cast<off_t>(h.address - sizeof before)) > 0) {
      out << "    after: ";
      for (char c : before) out << ((c >= 32 && c < 127) ? c : '.');
      out << "\n";
    }
  }
  ::close(mem);
  return out.str();
}

bool accepts_connections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// The fake agent, relaying the development server's agent and gateway answers to the
// application after one change (padding or an alteration). The secrets stay in the relay's
// and the server's processes; only what the application reads is under the scan.
class RelayAgent {
 public:
  RelayAgent(const fs::path& dir, const std::string& drive, const std::string& gateway, std::size_t padding,
             bool padding_last, const std::string& alteration)
      : port_(testkit::free_port()) {
    const std::string program = testkit::fake_agent_path().string();
    const fs::path record = dir / "relay-record.txt";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      if (!std::string_view(*e).starts_with("FAKE_ORVO_DRIVE_")) env.emplace_back(*e);
    }
    env.push_back("FAKE_ORVO_DRIVE_PORT=" + std::to_string(port_));
    env.push_back("FAKE_ORVO_DRIVE_RECORD=" + record.string());
    env.push_back("FAKE_ORVO_DRIVE_RELAY_AGENT=" + drive);
    env.push_back("FAKE_ORVO_DRIVE_RELAY_GATEWAY=" + gateway);
    env.push_back("FAKE_ORVO_DRIVE_KEY_PADDING=" + std::to_string(padding));
    if (padding_last) env.push_back("FAKE_ORVO_DRIVE_KEY_PADDING_LAST=1");
    env.push_back("FAKE_ORVO_DRIVE_ALTER=" + alteration);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = program;
    char* argv[] = {arg0.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
      pid_ = -1;
      return;
    }
    // The record comes before the listening socket; the socket is what the test waits for.
    for (int i = 0; i < 200 && !accepts_connections(port_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~RelayAgent() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  RelayAgent(const RelayAgent&) = delete;
  RelayAgent& operator=(const RelayAgent&) = delete;

  bool running() const { return pid_ > 0 && accepts_connections(port_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int port_;
  pid_t pid_ = -1;
};

// The development server, started for the whole suite and stopped at its end.
class SecretScan : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { start_server({}, "demo="); }
  // Starts the development server with `extra` options, serving `repo` ("NAME=DIR").
  static void start_server(const std::vector<std::string>& extra, const std::string& repo) {
    work_ = new fs::path(fs::temp_directory_path() / ("vantrel-scan-" + std::to_string(::getpid())));
    fs::create_directories(*work_);
    std::vector<std::string> args = {"--secrets-out", (*work_ / "secrets").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(repo);
    server_ = new testkit::DevServerProcess(*work_ / "ready", args);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    fs::remove_all(*work_);
    delete work_;
  }

  void SetUp() override {
    ASSERT_TRUE(server_ != nullptr && server_->ready()) << "the development server did not start";
    gateway_ = server_->gateway;
    drive_ = server_->drive;
    std::ifstream in(*work_ / "secrets");
    std::string text;
    std::getline(in, text, '\0');
    secrets_ = testkit::parse_secrets(text);
    ASSERT_EQ(secrets_.size(), 10u);
    // Freeing a block writes the allocator's list pointers over its first bytes, so a key text
    // near the start of a freed buffer survives only in part: look for each half on its own too.
    for (std::size_t i = 0; i < 2; ++i) {
      const MaskedSecret whole = secrets_[i];
      ASSERT_TRUE(whole.name.starts_with("device key text")) << whole.name;
      const std::size_t half = whole.masked.size() / 2;
      secrets_.push_back({whole.name + ", first half", testkit::Bytes(whole.masked.begin(), whole.masked.begin() + half)});
      secrets_.push_back({whole.name + ", second half", testkit::Bytes(whole.masked.begin() + half, whole.masked.end())});
    }
    home_ = *work_ / ("home-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    env_.set("ORVO_HOME", home_.string());
  }

  App connected_app() {
    App app(AppServices{});
    app.gateway_url = gateway_;
    app.drive_url = drive_;
    app.connect();
    EXPECT_EQ(app.status, "Подключено через Orvo Drive: demo");
    return app;
  }

  void expect_no_secret_left() {
    const auto hits = scan_own_memory(secrets_);
    EXPECT_TRUE(hits.empty()) << hits.size() << " secret copies left:\n" << describe(hits);
  }

  // After a successful open: the open repository keeps its DEK for reading its history (its
  // key and the keyed opener made from it, nothing else); once the repository is dropped, as
  // opening another does, no secret is left at all.
  void expect_only_the_kept_dek(App& app) {
    const auto hits = scan_own_memory(secrets_);
    EXPECT_LE(hits.size(), 2u) << describe(hits);
    for (const auto& h : hits) EXPECT_EQ(h.secret, "DEK") << describe(hits);
    app.kept_repo.reset();
    expect_no_secret_left();
  }

  static inline fs::path* work_ = nullptr;
  static inline testkit::DevServerProcess* server_ = nullptr;
  std::string gateway_, drive_;
  std::vector<MaskedSecret> secrets_;
  fs::path home_;
  testkit::ScopedEnv env_{"ORVO_HOME"};  // puts the caller's value back, not just unsets it
};

constexpr char kOpened[] = "Расшифровано локально файлов: 4 — сервер отдал только шифротекст.";

TEST_F(SecretScan, ScannerFindsAPlantedSecret) {
  // The scan must be able to see a secret that is really there.
  std::vector<std::uint8_t> planted(secrets_[2].masked);
  for (auto& b : planted) b ^= testkit::kSecretMask;
  asm volatile("" : : "r"(planted.data()) : "memory");
  const auto hits = scan_own_memory(secrets_);
  // The device secret, and its two halves inside it: nothing else, nowhere else.
  const auto at = reinterpret_cast<std::uintptr_t>(planted.data());
  ASSERT_EQ(hits.size(), 3u) << describe(hits);
  for (const auto& h : hits) {
    const std::uintptr_t expected = at + (h.secret == "P-256 scalar" ? 32 : 0);
    EXPECT_EQ(h.address, expected) << h.secret;
  }
  OPENSSL_cleanse(planted.data(), planted.size());
}

TEST_F(SecretScan, SuccessfulOpenWithTheKeyFromTheAgent) {
  App app = connected_app();
  app.open_repo("demo");
  ASSERT_EQ(app.status, kOpened);
  expect_only_the_kept_dek(app);
}

TEST_F(SecretScan, SuccessfulOpenWithTheKeyFromTheCache) {
  App app = connected_app();
  app.open_repo("demo");
  app.open_repo("demo");  // the second open reads the cached key
  ASSERT_EQ(app.status, kOpened);
  expect_only_the_kept_dek(app);
}

TEST_F(SecretScan, FailureAfterTheKeysWereOpened) {
  App app = connected_app();
  app.repos.front().head = std::string(40, '0');  // no such commit: the listing fails
  app.open_repo("demo");
  ASSERT_EQ(app.status, "Расшифровка не удалась: список файлов: object not found in store");
  expect_no_secret_left();
}

TEST_F(SecretScan, FailureAtTheHeadAfterTheKeysWereOpened) {
  App app = connected_app();
  app.repos.front().head.reset();
  app.open_repo("demo");
  ASSERT_EQ(app.status, "Расшифровка не удалась: неверный oid head");
  expect_no_secret_left();
}

TEST_F(SecretScan, GatewayRefusalAfterTheAgentGaveTheKey) {
  App app = connected_app();
  app.token = "stale";
  app.open_repo("demo");
  ASSERT_TRUE(app.status.starts_with("запрос не удался: ")) << app.status;
  expect_no_secret_left();
}

// An open cancelled while the object map arrives (served slowly) and one cancelled in the middle
// of the decryption (a repository of many files): the abandoned worker ends and leaves no key.
class CancelledOpenScan : public SecretScan {
 protected:
  static void SetUpTestSuite() {
    // A git repository of many small files, so that its decryption lasts long enough to cancel.
    repo_ = new fs::path(fs::temp_directory_path() / ("vantrel-scan-repo-" + std::to_string(::getpid())));
    fs::create_directories(*repo_ / "files");
    for (int i = 0; i < 20'000; ++i) std::ofstream(*repo_ / "files" / ("f" + std::to_string(i))) << i << "\n";
    for (const auto& step : std::vector<std::vector<std::string>>{
             {"init", "-q"}, {"add", "-A"}, {"-c", "user.name=T", "-c", "user.email=t@t", "commit", "-q", "-m", "many"}}) {
      // No automatic housekeeping: 20,000 loose objects would start one in the background, still
      // writing in the folder when the suite removes it.
      std::string command = "git -c gc.auto=0 -c maintenance.auto=0 -C '" + repo_->string() + "'";
      for (const auto& a : step) command += " '" + a + "'";
      if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) break;
    }
    // 1 MiB a second: the download of the map (a few MiB) lasts well beyond the cancel.
    start_server({"--objects-rate", "1048576"}, "demo=" + repo_->string());
  }
  static void TearDownTestSuite() {
    SecretScan::TearDownTestSuite();
    std::error_code ec;
    fs::remove_all(*repo_, ec);
    delete repo_;
  }

  // Starts an open and cancels it once `ready` says the open has got that far.
  void cancel_open_when(App& app, const std::function<bool(const TaskProgress&)>& ready) {
    app.start_open_repo("demo");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      app.poll_operation();
      const auto p = app.operation_progress();
      ASSERT_TRUE(p) << "the open ended before it was cancelled: " << app.status;
      if (ready(*p)) break;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "stuck at " << p->text;
    }
    app.cancel_operation();
    app.wait_for_operation();  // the worker's thread has ended: everything it held is released
    ASSERT_EQ(app.status, kCancelledStatus);
    ASSERT_TRUE(app.files.empty());
  }

  static inline fs::path* repo_ = nullptr;
};

TEST_F(CancelledOpenScan, CancelledInTheDownload) {
  App app = connected_app();
  cancel_open_when(app, [](const TaskProgress& p) { return p.text == "Загрузка карты объектов…" && p.done > 50'000; });
  expect_no_secret_left();
}

TEST_F(CancelledOpenScan, CancelledInTheDecryption) {
  App app = connected_app();
  // The key is cached by a first, complete open, so that the second gets to its decryption
  // with the key from the cache as well as from the agent in the first.
  app.open_repo("demo");
  ASSERT_EQ(app.status, "Расшифровано локально файлов: 20000 — сервер отдал только шифротекст.");
  cancel_open_when(app, [](const TaskProgress& p) {
    return p.text == "Расшифровка объектов…" && p.total > 0 && p.done > 1'000;
  });
  expect_no_secret_left();
}

// Key replies of any size, and failures inside the key chain once the device key is in hand:
// each answer passes through the relaying agent, which pads or alters it on the way. One test
// each, so that each runs in a process of its own under CTest and a copy left by one row is
// never blamed on another.
struct RelayedRow {
  const char* name;
  std::size_t padding;  // bytes of an extra member in the key reply
  bool padding_last;    // that member after the key rather than before it
  const char* alteration;
  const char* status;
};

const RelayedRow kRelayedRows[] = {
    // Below and above the size up to which freed blocks are zeroed anyway. With the key last,
    // every copy made while the body grows misses it; with the key first, each one holds it.
    {"padded_below_key_last", 100'000, false, "", kOpened},
    {"padded_above_key_last", 140'000, false, "", kOpened},
    {"padded_far_above_key_last", 1'000'000, false, "", kOpened},
    {"padded_below_key_first", 100'000, true, "", kOpened},
    {"padded_above_key_first", 140'000, true, "", kOpened},
    {"padded_far_above_key_first", 1'000'000, true, "", kOpened},
    {"scalar_out_of_range", 0, false, "scalar-out-of-range", "Расшифровка не удалась: key agreement failed"},
    {"not_this_device", 0, false, "not-this-device",
     "Расшифровка не удалась: разворачивание ключа репозитория: recipient is not authorized for this repo key"},
    {"dek_does_not_open", 0, false, "dek-does-not-open",
     "Расшифровка не удалась: открытие DEK: AEAD decryption failed (wrong key or tampered ciphertext)"},
};

// Test names and failure reports show the row's name, not its bytes.
void PrintTo(const RelayedRow& row, std::ostream* out) { *out << row.name; }

class RelayedSecretScan : public SecretScan, public ::testing::WithParamInterface<RelayedRow> {};

TEST_P(RelayedSecretScan, NoSecretLeftAfterTheOpen) {
  const RelayedRow& r = GetParam();
  // The allocator serves big blocks from their own mappings, which vanish when freed, and gives
  // the heap's free end back, until the program has freed a big mapped block once (a large
  // object map will do): then it raises both limits to that size, and freed blocks of this size
  // stay in the heap with their bytes. Start from that state, as after a 32 MiB block.
  struct BigBlocksOnTheHeap {
    BigBlocksOnTheHeap() {
      ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
      ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
    }
    ~BigBlocksOnTheHeap() {
      ::mallopt(M_MMAP_THRESHOLD, 128 << 10);
      ::mallopt(M_TRIM_THRESHOLD, 128 << 10);
    }
  } big_blocks_on_the_heap;
  const fs::path relay_dir = home_.string() + "-relay";  // beside the agent home, not in it
  fs::create_directories(relay_dir);
  RelayAgent relay(relay_dir, drive_, gateway_, r.padding, r.padding_last, r.alteration);
  ASSERT_TRUE(relay.running()) << "the relaying agent did not start";
  App app(AppServices{});
  app.gateway_url = relay.url();
  app.drive_url = relay.url();
  app.connect();
  ASSERT_EQ(app.status, "Подключено через Orvo Drive: demo");
  app.open_repo("demo");
  EXPECT_EQ(app.status, r.status);
  if (app.kept_repo) {
    expect_only_the_kept_dek(app);
  } else {
    expect_no_secret_left();
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, RelayedSecretScan, ::testing::ValuesIn(kRelayedRows),
                         [](const ::testing::TestParamInfo<RelayedRow>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace vantrel::desktop
