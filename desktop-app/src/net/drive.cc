#include "vantrel_desktop/net/drive.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "vantrel_crypto/hex.h"
#include "vantrel_crypto/signature.h"
#include "vantrel_desktop/core/home.h"

extern char** environ;

namespace vantrel::desktop {
namespace {

std::string os_error_text(int err) { return std::system_category().message(err); }

// The built-in key as its 32 raw bytes; nullopt unless it is exactly 64 hex digits.
std::optional<std::array<std::uint8_t, 32>> parse_key_hex(std::string_view hex) {
  std::array<std::uint8_t, 32> out{};
  if (!crypto::hex_decode(hex, out)) return std::nullopt;
  return out;
}

// Writes all of `data` to `fd`, retrying short writes. 0 or an errno value.
int write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Puts `bytes` at `target` with mode 0755 by way of a temporary file in the same directory,
// so the final name only ever names a complete executable.
std::expected<void, std::string> write_executable(const std::filesystem::path& target,
                                                  const std::vector<std::uint8_t>& bytes) {
  std::string tmpl = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  const std::string tmp = tmpl;
  auto fail = [&](int err) -> std::expected<void, std::string> {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(os_error_text(err));
  };
  if (const int err = write_all(fd, bytes.data(), bytes.size())) return fail(err);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno);
  // fchmod is not subject to the umask, so the mode is exactly 0755.
  if (::fchmod(fd, 0755) != 0) return fail(errno);
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(os_error_text(err));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(os_error_text(err));
  }
  return {};
}

// mkdir -p in which every directory created gets mode 0700 (whatever the umask); existing ones
// are left as they are.
std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& piece : dir) {
    partial /= piece;
    if (::mkdir(partial.c_str(), 0700) == 0) {
      if (::chmod(partial.c_str(), 0700) != 0) return std::unexpected(os_error_text(errno));
    } else if (errno != EEXIST) {
      return std::unexpected(os_error_text(errno));
    }
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(os_error_text(ENOTDIR));
  return {};
}

// Owned by this user or by root (who could change anything anyway), and writable by no one else:
// nobody but the user can have put it there or changed it since. A folder writable by others
// still passes when it is root's and sticky (/tmp): others can add names there but not replace
// the user's.
std::expected<void, std::string> check_owner_and_mode(const struct stat& st, const std::string& what) {
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return std::unexpected(what + ": owned by another user; not started");
  const bool shared_sticky = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) && st.st_uid == 0;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !shared_sticky) {
    return std::unexpected(what + ": writable by group or others; not started");
  }
  return {};
}

// A descriptor that closes itself.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens `name` under the folder `dir` (O_PATH; a link is followed only when `follow`) and checks
// what it found. `what` names it in the texts.
std::expected<Fd, std::string> open_checked(int dir, const char* name, bool follow, const std::string& what,
                                            struct stat& st) {
  const int flags = O_PATH | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
  Fd fd(::openat(dir, name, flags));
  if (fd.fd < 0) return std::unexpected(os_error_text(errno));
  if (::fstat(fd.fd, &st) != 0) return std::unexpected(os_error_text(errno));
  if (S_ISLNK(st.st_mode)) return fd;  // the caller decides what a link may lead to
  if (auto ok = check_owner_and_mode(st, what); !ok) return std::unexpected(ok.error());
  return fd;
}

// The folders above the file at `fd`, from its own folder up to the root, each checked: the
// agent a link leads to (a package's, say) must lie where only the user or root can write.
std::expected<void, std::string> check_folders_above(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::read_symlink(link, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  for (std::filesystem::path dir = real.parent_path();; dir = dir.parent_path()) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return std::unexpected(os_error_text(errno));
    if (auto ok = check_owner_and_mode(st, dir.string()); !ok) return ok;
    if (dir == dir.root_path() || dir.empty()) break;
  }
  return {};
}

// Opens the agent once and checks everything that decides what it is: the agent home, its bin
// folder and the file, each owned by the user or root and writable by no one else. A link at the
// agent's place is followed: then the file it leads to and every folder above that file are
// checked instead. What is started is this descriptor, so nothing swapped in at the path after
// the checks can run in the agent's place.
std::expected<Fd, std::string> open_agent(const std::filesystem::path& home) {
  struct stat st {};
  Fd home_fd(::open(home.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (home_fd.fd < 0) return std::unexpected(os_error_text(errno));
  if (::fstat(home_fd.fd, &st) != 0) return std::unexpected(os_error_text(errno));
  if (auto ok = check_owner_and_mode(st, home.string()); !ok) return std::unexpected(ok.error());
  const std::filesystem::path bin = home / "bin";
  auto bin_fd = open_checked(home_fd.fd, "bin", false, bin.string(), st);
  if (!bin_fd) return std::unexpected(bin_fd.error());
  if (!S_ISDIR(st.st_mode)) return std::unexpected(bin.string() + ": not a folder; not started");
  const std::string program = drive_executable(home).string();
  auto fd = open_checked(bin_fd->fd, "orvo-drive", false, program, st);
  if (!fd) return std::unexpected(fd.error());
  if (S_ISLNK(st.st_mode)) {
    fd = open_checked(bin_fd->fd, "orvo-drive", true, program + " (the file its link leads to)", st);
    if (!fd) return std::unexpected(fd.error());
    if (S_ISREG(st.st_mode)) {
      if (auto ok = check_folders_above(fd->fd); !ok) return std::unexpected(ok.error());
    }
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(program + ": not a regular file; not started");
  return fd;
}

// True when the opened file starts with "#!". The kernel hands a script to its interpreter as
// /dev/fd/N, so that descriptor must stay open across exec; a program's must not.
bool is_script(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const int readable = ::open(link, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (readable < 0) return false;
  char head[2] = {};
  const bool script = ::pread(readable, head, sizeof head, 0) == 2 && head[0] == '#' && head[1] == '!';
  ::close(readable);
  return script;
}

// The agent's keys: a key store folder or private key another account made would be used as it
// stands, so they follow the agent's own rule. Missing ones are fine (the agent makes them).
std::expected<void, std::string> check_agent_files(const std::filesystem::path& home) {
  for (const auto& path : {drive_keystore(home), drive_private_key(home)}) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return std::unexpected(path.string() + ": " + os_error_text(errno));
    }
    if (auto ok = check_owner_and_mode(st, path.string()); !ok) return ok;
  }
  return {};
}

// Environment for the agent: ours without the four names we set, then the four (three) we add.
std::vector<std::string> agent_environment(const std::filesystem::path& home, const std::string& gateway_url,
                                           const std::string& issuer_host) {
  static constexpr std::string_view kOwned[] = {"KEYSTORE=", "ORVO_ISSUER=", "ORVO_PRIVKEY=", "ORVO_UPSTREAM="};
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    bool owned = false;
    for (const auto prefix : kOwned) owned = owned || entry.starts_with(prefix);
    if (!owned) env.emplace_back(entry);
  }
  env.push_back("KEYSTORE=" + drive_keystore(home).string());
  env.push_back("ORVO_ISSUER=" + issuer_host);
  const auto key_file = drive_private_key(home);
  struct stat st {};
  if (::stat(key_file.c_str(), &st) == 0) {
    env.push_back("ORVO_PRIVKEY=" + key_file.string());
  } else {
    env.push_back("ORVO_UPSTREAM=" + gateway_url + kDriveUpstreamPath);
  }
  return env;
}

// Runs in the forked grandchild: only async-signal-safe calls from here to exec.
[[noreturn]] void exec_agent(int program_fd, char* const argv[], char* const envp[], int report_fd) {
  // When this process started with standard streams closed, the pipe and the program may sit on
  // 0-2, where the null device is about to go: move them above first.
  if (report_fd <= 2) {
    const int moved = ::fcntl(report_fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) ::_exit(127);  // the parent then reads end of file with no report
    report_fd = moved;
  }
  if (program_fd <= 2) {
    const int moved = ::fcntl(program_fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) {
      const int err = errno;
      (void)!::write(report_fd, &err, sizeof err);
      ::_exit(127);
    }
    program_fd = moved;
  }
  const int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd < 0) {
    const int err = errno;
    (void)!::write(report_fd, &err, sizeof err);
    ::_exit(127);
  }
  for (int target = 0; target < 3; ++target) {
    if (::dup2(null_fd, target) < 0) {
      const int err = errno;
      (void)!::write(report_fd, &err, sizeof err);
      ::_exit(127);
    }
  }
  // Nothing of ours (sockets, the display connection, files) may reach the agent. The report
  // pipe and the program stay open until exec, which closes them (O_CLOEXEC).
  const auto close_between = [](unsigned first, unsigned last) {
    if (first > last) return;
    if (::close_range(first, last, 0) == 0) return;
    struct rlimit rl {};
    const rlim_t max = (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) ? rl.rlim_cur : 65536;
    for (rlim_t fd = first; fd <= last && fd < max; ++fd) ::close(static_cast<int>(fd));
  };
  const unsigned low = static_cast<unsigned>(std::min(report_fd, program_fd));
  const unsigned high = static_cast<unsigned>(std::max(report_fd, program_fd));
  close_between(3, low - 1);
  close_between(low + 1, high - 1);
  close_between(high + 1, ~0U);
  // A clean signal state: handlers and masks of this process are no business of the agent.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);

  // Exactly the file that was checked, whatever its path names by now.
  ::fexecve(program_fd, argv, envp);
  const int err = errno;
  (void)!::write(report_fd, &err, sizeof err);
  ::_exit(127);
}

}  // namespace

bool is_local_drive_url(std::string_view url) {
  const auto host = url_host(url);
  return host && is_loopback_host(*host);
}

bool is_clear_text_remote_url(std::string_view url) {
  const auto host = url_host(url);
  if (!host || is_loopback_host(*host)) return false;
  constexpr std::string_view kPlain = "http://";
  return url.size() >= kPlain.size() && std::equal(kPlain.begin(), kPlain.end(), url.begin(), [](char want, char c) {
           return std::tolower(static_cast<unsigned char>(c)) == want;
         });
}

std::expected<std::filesystem::path, std::string> drive_home() {
  // Empty values count as unset: they would make the working directory the agent home.
  const auto value = [](const char* name) -> const char* {
    const char* v = std::getenv(name);
    return v && v[0] != '\0' ? v : nullptr;
  };
  if (const char* home = value("ORVO_HOME")) return std::filesystem::path(std::string(home));
  const char* base = value("USERPROFILE");
  if (!base) base = value("HOME");
  if (base) return std::filesystem::path(std::string(base)) / ".orvo";
  auto home = user_home_directory();
  if (!home) return std::unexpected("HOME is not set and " + home.error());
  return *home / ".orvo";
}

std::filesystem::path drive_executable(const std::filesystem::path& home) { return home / "bin" / "orvo-drive"; }
std::filesystem::path drive_keystore(const std::filesystem::path& home) { return home / "keystore"; }
std::filesystem::path drive_private_key(const std::filesystem::path& home) { return home / "oidc_priv.pem"; }

bool drive_installed(const std::filesystem::path& home) {
  struct stat st {};
  return ::stat(drive_executable(home).c_str(), &st) == 0;
}

std::expected<void, std::string> install_drive(const HttpClient& http, const std::filesystem::path& home,
                                               const std::string& gateway_url, std::string_view signing_key_hex) {
  const std::string url = gateway_url + kDriveDownloadPath;
  const std::string sig_url = url + kDriveSignatureSuffix;

  // A build without a trusted key cannot tell a genuine agent from any other program.
  if (signing_key_hex.empty()) {
    return std::unexpected(std::string("no trusted signing key for the agent download is built in"));
  }
  const auto key = parse_key_hex(signing_key_hex);
  if (!key) {
    return std::unexpected(std::string("the built-in signing key of the agent download is not 64 hex digits"));
  }

  if (auto made = create_private_dirs(home / "bin"); !made) return std::unexpected(made.error());

  auto body = http.get_bytes(HttpRequest{.url = url});
  if (!body) {
    if (body.error().stage == HttpFailure::Stage::Request) {
      return std::unexpected(url + ": " + body.error().text);
    }
    return std::unexpected(body.error().text);
  }

  // Anything much longer than a signature is not one; keep the read small.
  auto sig = http.get_bytes(HttpRequest{.url = sig_url}, 4096);
  if (!sig) return std::unexpected(sig_url + ": " + sig.error().text);
  if (sig->size() != 64) {
    return std::unexpected(sig_url + ": not an Ed25519 signature (" + std::to_string(sig->size()) +
                           " bytes instead of 64)");
  }
  if (!crypto::ed25519_verify(*key, *body, *sig)) {
    return std::unexpected(url + ": the signature does not verify against the trusted key");
  }

  return write_executable(drive_executable(home), *body);
}

std::expected<void, std::string> launch_drive(const std::filesystem::path& home, const std::string& gateway_url,
                                              const std::string& issuer_host) {
  (void)create_private_dirs(drive_keystore(home));  // a failure here is the agent's to report

  // Everything the child needs is built before fork: after it only async-signal-safe calls.
  const std::string program = drive_executable(home).string();
  auto program_fd = open_agent(home);
  if (!program_fd) return std::unexpected(program_fd.error());
  if (auto files = check_agent_files(home); !files) return std::unexpected(files.error());
  if (is_script(program_fd->fd)) (void)::fcntl(program_fd->fd, F_SETFD, 0);
  std::vector<std::string> env = agent_environment(home, gateway_url, issuer_host);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string argv0 = program;
  char* argv[] = {argv0.data(), nullptr};

  // The grandchild reports a failed exec through this pipe; a successful exec closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));

  const pid_t middle = ::fork();
  if (middle < 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(os_error_text(err));
  }
  if (middle == 0) {
    // The middle process exists only so the agent is orphaned at once and adopted by init:
    // nothing here has to wait for it, and no zombie is left behind.
    ::close(report[0]);
    ::setsid();  // the agent must not die with this process's terminal or process group
    const pid_t agent = ::fork();
    if (agent < 0) {
      const int err = errno;
      (void)!::write(report[1], &err, sizeof err);
      ::_exit(127);
    }
    if (agent == 0) exec_agent(program_fd->fd, argv, envp.data(), report[1]);
    ::_exit(0);
  }

  ::close(report[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {}
  int child_err = 0;
  ssize_t got = 0;
  for (;;) {
    got = ::read(report[0], &child_err, sizeof child_err);
    if (got < 0 && errno == EINTR) continue;
    break;
  }
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof child_err)) return std::unexpected(os_error_text(child_err));
  if (got != 0) return std::unexpected(std::string("the agent process did not report its start"));
  return {};
}

std::expected<void, HttpFailure> probe_drive(const HttpClient& http, std::string_view drive_url) {
  return http.probe(HttpRequest{.url = std::string(drive_url) + kDriveProbePath, .total_timeout = kDriveProbeLimit});
}

bool drive_up(const HttpClient& http, std::string_view drive_url) { return probe_drive(http, drive_url).has_value(); }

bool wait_for_drive(const std::function<bool()>& probe) {
  for (int attempt = 0; attempt < kDriveWaitProbes; ++attempt) {
    if (probe()) return true;
    // The pause in short slices, so that a cancelled task stops waiting at once.
    const auto until = std::chrono::steady_clock::now() + kDriveWaitPause;
    while (std::chrono::steady_clock::now() < until) {
      if (const TaskControl* task = current_task(); task != nullptr && task->cancelled()) return false;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          std::chrono::milliseconds(10), until - std::chrono::steady_clock::now()));
    }
  }
  return false;
}

}  // namespace vantrel::desktop
