// The agent bootstrap pieces on their own: locality, home, signed install, launch, probe, wait.
#include "vantrel_desktop/net/drive.h"

#include <fcntl.h>
#include <pwd.h>
#include <netinet/in.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <set>
#include <system_error>

#include "vantrel_testkit/fake_drive.h"
#include "vantrel_desktop/build_config.h"

namespace vantrel::desktop {
namespace {

using namespace vantrel::testkit;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr char kIssuer[] = "id.test.invalid";

std::string os_text(int err) { return std::system_category().message(err); }

// Nothing this process started is left to reap (the launch must not leave a zombie behind).
void expect_no_child_left() {
  int status = 0;
  errno = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

TEST(DriveUrl, LocalMeansTheParsedHostIsLoopback) {
  const struct {
    const char* url;
    bool local;
    bool clear_text_remote;
  } rows[] = {
      {"http://127.0.0.1:8091", true, false},
      {"http://localhost:8091", true, false},
      {"http://LOCALHOST:8091", true, false},
      {"http://[::1]:8091", true, false},
      {"http://127.0.0.2:8091/x", true, false},  // all of 127.0.0.0/8
      {"http://127.1:8091", true, false},        // a short IPv4 form of 127.0.0.1
      {"http://user@127.0.0.1:8091", true, false},
      // Texts that only look local name another machine.
      {"http://127.0.0.1.example.net:8091", false, true},
      {"http://localhost.example.net", false, true},
      {"http://example.net/127.0.0.1", false, true},
      {"http://127.0.0.1@example.net", false, true},
      {"https://gateway.example/localhost/x", false, false},
      {"http://[::ffff:192.0.2.1]", false, true},
      {"http://drive.example:8091", false, true},
      {"HTTP://drive.example:8091", false, true},
      {"https://drive.example:8091", false, false},
      {"127.0.0.1", false, false},  // not a URL at all
      {"", false, false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(is_local_drive_url(r.url), r.local) << r.url;
    EXPECT_EQ(is_clear_text_remote_url(r.url), r.clear_text_remote) << r.url;
  }
  EXPECT_TRUE(is_local_drive_url(build::kDriveUrl)) << "the built-in agent address must count as local";
}

// The home from the password database, which the fallbacks below must reach.
std::string password_home() {
  const passwd* pw = ::getpwuid(::geteuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

TEST(DriveHome, OrvoHomeThenUserProfileThenHomeThenThePasswordDatabase) {
  ScopedEnv guard({"ORVO_HOME", "USERPROFILE", "HOME"});
  const std::optional<std::string> unset;
  const std::string db = (fs::path(password_home()) / ".orvo").string();
  ASSERT_FALSE(password_home().empty());
  const struct {
    std::optional<std::string> orvo_home, userprofile, home;
    std::string expected;
  } rows[] = {
      {"/srv/orvo", "/users/u", "/home/h", "/srv/orvo"},  // no ".orvo" added
      {"/tmp/\xff\xfe-not-utf8", unset, "/home/h", "/tmp/\xff\xfe-not-utf8"},
      {unset, "/users/u", "/home/h", "/users/u/.orvo"},
      {unset, unset, "/home/h", "/home/h/.orvo"},
      // Never the working directory: empty values count as unset, and with nothing set the
      // password database names the home.
      {"", "/users/u", "/home/h", "/users/u/.orvo"},
      {"", unset, "", db},
      {unset, "", "", db},
      {unset, unset, unset, db},
  };
  for (const auto& r : rows) {
    for (const auto& [name, value] :
         {std::pair{"ORVO_HOME", r.orvo_home}, std::pair{"USERPROFILE", r.userprofile}, std::pair{"HOME", r.home}}) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
    const auto home = drive_home();
    ASSERT_TRUE(home.has_value()) << home.error();
    EXPECT_EQ(home->native(), r.expected);
    EXPECT_EQ(drive_executable(*home).native(), (fs::path(r.expected) / "bin" / "orvo-drive").native());
  }
}

// ---- install -------------------------------------------------------------------------------

class InstallDrive : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path home = tmp.path() / "agent-home";
  testkit::TestServer gw;
  SigningKey key;
  HttpClient http;
  Bytes payload = {0x7f, 'E', 'L', 'F', 0, 1, 2, 3, 0xff, 0xfe, '\n', 0};
  std::string url = gw.url() + "/downloads/orvo-drive-linux-x86_64";
  std::string sig_url = url + ".sig";
};

TEST_F(InstallDrive, VerifiedDownloadBecomesAnExecutableByRename) {
  gw.on("/downloads/orvo-drive-linux-x86_64", bytes_reply(200, payload));
  gw.on("/downloads/orvo-drive-linux-x86_64.sig", bytes_reply(200, key.sign(payload)));
  // A restrictive umask must not change the installed mode.
  const mode_t old_mask = ::umask(077);
  const auto result = install_drive(http, home, gw.url(), key.public_hex());
  ::umask(old_mask);

  ASSERT_TRUE(result.has_value()) << result.error();
  const fs::path exe = drive_executable(home);
  EXPECT_EQ(read_bytes(exe), payload);
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(entries(home / "bin"), std::set<std::string>{"orvo-drive"}) << "no temporary file may be left";
  EXPECT_TRUE(drive_installed(home));
  // The key is accepted in upper case as well.
  std::string upper = key.public_hex();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  fs::remove(exe);
  EXPECT_TRUE(install_drive(http, home, gw.url(), upper).has_value());
}

TEST_F(InstallDrive, RefusedDownloadsLeaveNoExecutable) {
  SigningKey other;
  Bytes tampered = payload;
  tampered.back() ^= 1;
  const Bytes good_sig = key.sign(payload);
  const Bytes short_sig(good_sig.begin(), good_sig.end() - 1);
  const std::string verify_fail = url + ": the signature does not verify against the trusted key";
  const struct Row {
    const char* name;
    int download_status;
    Bytes download;
    int sig_status;
    Bytes sig;
    std::string key_hex;
    ::testing::Matcher<std::string> error;
  } rows[] = {
      {"signed by another key", 200, payload, 200, other.sign(payload), key.public_hex(), verify_fail},
      {"bytes changed after signing", 200, tampered, 200, key.sign(payload), key.public_hex(), verify_fail},
      {"signature missing", 200, payload, 404, {}, key.public_hex(), sig_url + ": " + sig_url + ": status code 404"},
      {"signature truncated", 200, payload, 200, short_sig, key.public_hex(),
       sig_url + ": not an Ed25519 signature (63 bytes instead of 64)"},
      {"signature of the right length but zero", 200, payload, 200, Bytes(64, 0), key.public_hex(), verify_fail},
      {"download answered 404",
       404,
       {},
       200,
       key.sign(payload),
       key.public_hex(),
       url + ": " + url + ": status code 404"},
      {"no key built in", 200, payload, 200, key.sign(payload), "",
       "no trusted signing key for the agent download is built in"},
      {"key not hex", 200, payload, 200, key.sign(payload), std::string(64, 'g'),
       "the built-in signing key of the agent download is not 64 hex digits"},
      {"key too short", 200, payload, 200, key.sign(payload), key.public_hex().substr(2),
       "the built-in signing key of the agent download is not 64 hex digits"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::error_code ec;
    fs::remove_all(home, ec);
    gw.on("/downloads/orvo-drive-linux-x86_64", bytes_reply(r.download_status, r.download));
    gw.on("/downloads/orvo-drive-linux-x86_64.sig", bytes_reply(r.sig_status, r.sig));
    const auto result = install_drive(http, home, gw.url(), r.key_hex);
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error(), r.error);
    EXPECT_FALSE(drive_installed(home));
    EXPECT_EQ(entries(home / "bin"), std::set<std::string>{}) << "nothing but the bin directory may be written";
  }
}

TEST_F(InstallDrive, UnreachableGatewayNamesTheDownloadUrl) {
  const std::string dead = "http://127.0.0.1:" + std::to_string(free_port());
  const auto result = install_drive(http, home, dead, key.public_hex());
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error(), StartsWith(dead + "/downloads/orvo-drive-linux-x86_64: "));
  EXPECT_TRUE(fs::is_directory(home / "bin"));
  EXPECT_FALSE(drive_installed(home));
}

TEST_F(InstallDrive, BinDirectoryThatCannotBeMadeFailsBeforeDownloading) {
  write_bytes(home, {'x'});  // the agent home is a plain file
  const auto result = install_drive(http, home, gw.url(), key.public_hex());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), os_text(ENOTDIR));
  EXPECT_EQ(gw.hits("/downloads/orvo-drive-linux-x86_64"), 0u);
}

// ---- launch --------------------------------------------------------------------------------

class LaunchDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home / "bin");
    fs::copy_file(fake_agent_path(), drive_executable(home));
    fs::permissions(drive_executable(home), static_cast<fs::perms>(0755));
  }

  TempDir tmp;
  fs::path home = tmp.path() / "agent-home";
  AgentEnv agent{tmp.path()};
  ScopedEnv env{"ORVO_PRIVKEY", "ORVO_UPSTREAM", "KEYSTORE", "ORVO_ISSUER"};
  const std::string gateway = "https://gateway.test.invalid";
};

TEST_F(LaunchDrive, AgentGetsItsEnvironmentNullStreamsAndNoOtherDescriptor) {
  // Descriptors the application holds without close-on-exec must not reach the agent.
  const int leaky_file = ::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY);
  const int leaky_socket = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(leaky_file, 0);
  ASSERT_GE(leaky_socket, 0);
  // Values the app inherited for the names it sets are replaced, not doubled.
  ::setenv("ORVO_PRIVKEY", "/inherited/key.pem", 1);
  ::setenv("KEYSTORE", "/inherited/keystore", 1);

  const auto result = launch_drive(home, gateway, kIssuer);
  ::close(leaky_file);
  ::close(leaky_socket);
  ASSERT_TRUE(result.has_value()) << result.error();
  expect_no_child_left();

  const auto rec = wait_for_record(agent.record_path());
  ASSERT_TRUE(rec.has_value()) << "the agent did not start";
  const Record expected_env = {
      {"KEYSTORE", (home / "keystore").string()}, {"ORVO_ISSUER", kIssuer}, {"ORVO_UPSTREAM", gateway + "/orvo-drive"}};
  for (const auto& [k, v] : expected_env) EXPECT_EQ(rec->count(k) ? rec->at(k) : "<unset>", v) << k;
  EXPECT_FALSE(rec->contains("ORVO_PRIVKEY"));
  EXPECT_EQ(rec->at("argc"), "1");
  EXPECT_EQ(rec->at("cwd"), fs::current_path().string());
  EXPECT_NE(rec->at("ppid"), std::to_string(::getpid())) << "the agent must not stay this process's child";
  std::set<std::string> fds;
  for (const auto& [k, v] : *rec) {
    if (k.starts_with("fd.")) fds.insert(k);
  }
  EXPECT_EQ(fds, (std::set<std::string>{"fd.0", "fd.1", "fd.2"}));
  for (const char* fd : {"fd.0", "fd.1", "fd.2"}) EXPECT_EQ(rec->count(fd) ? rec->at(fd) : "", "/dev/null") << fd;
  EXPECT_TRUE(fs::is_directory(home / "keystore"));
}

TEST_F(LaunchDrive, PrivateKeyFileReplacesTheUpstream) {
  write_bytes(home / "oidc_priv.pem", {'k'});
  ::setenv("ORVO_UPSTREAM", "https://inherited.invalid/orvo-drive", 1);
  const auto result = launch_drive(home, gateway, kIssuer);
  ASSERT_TRUE(result.has_value()) << result.error();
  const auto rec = wait_for_record(agent.record_path());
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(rec->count("ORVO_PRIVKEY") ? rec->at("ORVO_PRIVKEY") : "", (home / "oidc_priv.pem").string());
  EXPECT_FALSE(rec->contains("ORVO_UPSTREAM")) << "exactly one of the two may be set";
}

// Refused before exec when the file could have been put there by someone else; otherwise the
// exec's own failure comes back as the OS's text.
TEST_F(LaunchDrive, OnlyTheUsersOwnPrivateRegularFileIsStarted) {
  const fs::path exe = drive_executable(home);
  const std::string path = exe.string();
  const auto agent_copy = [&](unsigned mode) {
    fs::create_directories(exe.parent_path());
    fs::copy_file(fake_agent_path(), exe);
    fs::permissions(exe, static_cast<fs::perms>(mode));
  };
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string want;
  } rows[] = {
      {"directory at the path", [&] { fs::create_directories(exe); }, path + ": not a regular file; not started"},
      {"file without execute permission",
       [&] {
         fs::create_directories(exe.parent_path());
         write_bytes(exe, {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'});
         fs::permissions(exe, static_cast<fs::perms>(0644));
       },
       os_text(EACCES)},
      {"executable with unknown format",
       [&] {
         fs::create_directories(exe.parent_path());
         write_bytes(exe, {0, 1, 2, 3, 4, 5, 6, 7});
         fs::permissions(exe, static_cast<fs::perms>(0755));
       },
       os_text(ENOEXEC)},
      {"nothing at the path", [] {}, os_text(ENOENT)},
      {"group may write", [&] { agent_copy(0775); }, path + ": writable by group or others; not started"},
      {"others may write", [&] { agent_copy(0757); }, path + ": writable by group or others; not started"},
      {"symbolic link to a file that may be written by others",
       [&] {
         fs::create_directories(exe.parent_path());
         fs::copy_file(fake_agent_path(), tmp.path() / "elsewhere");
         fs::permissions(tmp.path() / "elsewhere", static_cast<fs::perms>(0757));
         fs::create_symlink(tmp.path() / "elsewhere", exe);
       },
       path + " (the file its link leads to): writable by group or others; not started"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::error_code ec;
    fs::remove_all(exe, ec);
    fs::remove(tmp.path() / "elsewhere", ec);
    r.arrange();
    const auto result = launch_drive(home, gateway, kIssuer);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), r.want);
    expect_no_child_left();
  }
  if (::geteuid() == 0) {
    SCOPED_TRACE("owned by another user");
    std::error_code ec;
    fs::remove_all(exe, ec);
    agent_copy(0755);
    ASSERT_EQ(::chown(exe.c_str(), 65534, 65534), 0);
    const auto result = launch_drive(home, gateway, kIssuer);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), path + ": owned by another user; not started");
  } else {
    std::printf("owned-by-another-user row skipped: chown needs root\n");
  }
  EXPECT_FALSE(fs::exists(agent.record_path()));
}

// The folders the agent keeps its program and keys in are the user's alone, whatever the umask.
TEST_F(LaunchDrive, AgentFoldersAreCreatedPrivate) {
  const fs::path fresh = tmp.path() / "fresh" / "home";
  const mode_t old_mask = ::umask(022);
  (void)launch_drive(fresh, gateway, kIssuer);  // nothing installed: fails after making keystore
  ::umask(old_mask);
  for (const fs::path& dir : {tmp.path() / "fresh", fresh, fresh / "keystore"}) {
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << dir;
  }
}

// When the application was started with its standard streams closed, the launch's report pipe
// lands on 0-2. The launch must still tell an exec failure from a start, and the agent must
// still get the null device on 0, 1 and 2 and nothing else.
TEST_F(LaunchDrive, WorksWhenTheAppStartedWithClosedStandardStreams) {
  const auto launch_without_std_streams = [&](int result_fd) {
    ::close(0);
    ::close(1);
    ::close(2);
    const auto r = launch_drive(home, gateway, kIssuer);
    const std::string out = r ? "started" : "failed: " + r.error();
    (void)!::write(result_fd, out.data(), out.size());
    ::_exit(0);
  };
  const auto run = [&]() -> std::string {
    int pipe_fds[2];
    EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    // Keep the pipe away from 0-2 so the child's closing them frees exactly those.
    const int result_fd = ::fcntl(pipe_fds[1], F_DUPFD_CLOEXEC, 10);
    ::close(pipe_fds[1]);
    const pid_t child = ::fork();
    if (child == 0) launch_without_std_streams(result_fd);
    ::close(result_fd);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return out;
  };

  fs::create_directories(drive_executable(home).parent_path());
  write_bytes(drive_executable(home), {0, 1, 2, 3, 4, 5, 6, 7});
  fs::permissions(drive_executable(home), static_cast<fs::perms>(0755));
  EXPECT_EQ(run(), "failed: " + os_text(ENOEXEC));

  fs::remove(drive_executable(home));
  fs::copy_file(fake_agent_path(), drive_executable(home));
  fs::permissions(drive_executable(home), static_cast<fs::perms>(0755));
  EXPECT_EQ(run(), "started");
  const auto rec = wait_for_record(agent.record_path());
  ASSERT_TRUE(rec.has_value()) << "the agent did not start";
  std::set<std::string> fds;
  for (const auto& [k, v] : *rec) {
    if (k.starts_with("fd.")) fds.insert(k + "=" + v);
  }
  EXPECT_EQ(fds, (std::set<std::string>{"fd.0=/dev/null", "fd.1=/dev/null", "fd.2=/dev/null"}));
}

// ---- probe and wait ------------------------------------------------------------------------

// An agent stand-in in this process: fails the first `failures` probes with 503, then answers
// with `ok_status`, each answer after `delay`.
class ProbeServer {
 public:
  explicit ProbeServer(int failures, int ok_status = 200, std::chrono::milliseconds delay = {}) {
    server_.on("/healthz", [this, failures, ok_status, delay](const testkit::RecordedRequest&) {
      testkit::Reply r;
      r.status = hits_++ < failures ? 503 : ok_status;
      r.header_delay = delay;
      return r;
    });
  }
  std::string url() const { return server_.url(); }
  int hits() const { return hits_; }
  bool saw_authorization() const { return last_authorization(server_, "/healthz").has_value(); }

 private:
  std::atomic<int> hits_{0};
  testkit::TestServer server_;
};

bool probe(const std::string& drive_url) { return drive_up(HttpClient{}, drive_url); }

TEST(DriveUp, SuccessIsAStatusBelow400) {
  const struct {
    int status;
    bool up;
  } rows[] = {{200, true}, {204, true}, {399, true}, {400, false}, {404, false}, {500, false}};
  for (const auto& r : rows) {
    ProbeServer server(0, r.status);
    EXPECT_EQ(probe(server.url()), r.up) << r.status;
    EXPECT_EQ(server.hits(), 1);
    EXPECT_FALSE(server.saw_authorization());
  }
  EXPECT_FALSE(probe("http://127.0.0.1:" + std::to_string(free_port())));
}

TEST(DriveUp, SlowAgentCountsAsDownAfterTwoSeconds) {
  ProbeServer server(0, 200, std::chrono::milliseconds(3500));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(probe(server.url()));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::milliseconds(3000));
}

TEST(WaitForDrive, ThirtyProbesTwoHundredMillisecondsApart) {
  const struct {
    int failures;
    bool up;
    int probes;
  } rows[] = {{0, true, 1}, {29, true, 30}, {30, false, 30}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.failures);
    ProbeServer server(r.failures);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(wait_for_drive([&server] { return probe(server.url()); }), r.up);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(server.hits(), r.probes);
    // One 200 ms pause after every failed probe, the last one included.
    EXPECT_GE(took, r.failures * std::chrono::milliseconds(200));
    EXPECT_LT(took, r.failures * std::chrono::milliseconds(200) + std::chrono::seconds(3));
  }
}

}  // namespace
}  // namespace vantrel::desktop
