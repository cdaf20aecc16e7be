#include "vantrel_testkit/git_fixture.h"

#include "vantrel_crypto/hex.h"
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

extern char** environ;

namespace vantrel::testkit {
namespace {

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

bool make_pipe(Fd& r, Fd& w) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  r.fd = p[0];
  w.fd = p[1];
  return true;
}

// The child's environment: ours without anything that could point git at another repository
// or configuration, plus fixed identities and dates so ids are reproducible.
std::vector<std::string> child_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view v(*e);
    if (v.starts_with("GIT_")) continue;
    env.emplace_back(v);
  }
  for (const char* extra : {"GIT_CONFIG_NOSYSTEM=1", "GIT_CONFIG_GLOBAL=/dev/null", "GIT_TERMINAL_PROMPT=0",
                            "GIT_AUTHOR_NAME=Fixture Author", "GIT_AUTHOR_EMAIL=author@example.com",
                            "GIT_AUTHOR_DATE=1700000000 +0000", "GIT_COMMITTER_NAME=Fixture Committer",
                            "GIT_COMMITTER_EMAIL=committer@example.com", "GIT_COMMITTER_DATE=1700000000 +0000"}) {
    env.emplace_back(extra);
  }
  return env;
}

}  // namespace

std::expected<std::string, std::string> run_git(const std::string& dir, const std::vector<std::string>& args,
                                                std::string_view input) {
  // A child that exits before reading all its input must not kill the test program.
  static const bool sigpipe_ignored = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  (void)sigpipe_ignored;

  std::vector<std::string> argv_s = {"git", "-C", dir};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = child_environment();
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  Fd in_r, in_w, out_r, out_w, err_r, err_w;
  if (!make_pipe(in_r, in_w) || !make_pipe(out_r, out_w) || !make_pipe(err_r, err_w)) {
    return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_r.fd, 0);
  posix_spawn_file_actions_adddup2(&fa, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&fa, err_w.fd, 2);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "git", &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return std::unexpected(std::string("cannot start git: ") + std::strerror(rc));
  in_r.reset();
  out_w.reset();
  err_w.reset();
  if (input.empty()) in_w.reset();
  if (in_w.fd >= 0) ::fcntl(in_w.fd, F_SETFL, O_NONBLOCK);

  // Feed and drain at the same time: cat-file --batch answers while it still reads.
  std::string out, err;
  std::size_t written = 0;
  char buf[65536];
  while (out_r.fd >= 0 || err_r.fd >= 0) {
    pollfd p[3];
    int n = 0;
    if (out_r.fd >= 0) p[n++] = {out_r.fd, POLLIN, 0};
    if (err_r.fd >= 0) p[n++] = {err_r.fd, POLLIN, 0};
    if (in_w.fd >= 0) p[n++] = {in_w.fd, POLLOUT, 0};
    if (::poll(p, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (!p[i].revents) continue;
      if (p[i].fd == in_w.fd) {
        const ssize_t w = ::write(in_w.fd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) in_w.reset();
        continue;
      }
      Fd& src = p[i].fd == out_r.fd ? out_r : err_r;
      std::string& dst = p[i].fd == out_r.fd ? out : err;
      const ssize_t r = ::read(src.fd, buf, sizeof buf);
      if (r > 0) {
        dst.append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        src.reset();
      }
    }
  }
  in_w.reset();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string what = "git";
    for (const auto& a : args) what += " " + a;
    return std::unexpected(what + " failed (status " + std::to_string(status) + "): " + err);
  }
  return out;
}

std::map<std::string, std::string> SealedGitRepo::object_map_hex() const {
  std::map<std::string, std::string> out;
  for (const auto& [key, bytes] : sealed) {
    out.emplace(key, crypto::hex_encode(bytes));
  }
  return out;
}

std::string SealedGitRepo::object_map_json() const {
  // Keys are 40 hex digits and values hex digits: nothing needs escaping.
  std::string json = "{";
  bool first = true;
  for (const auto& [key, hex] : object_map_hex()) {
    if (!first) json += ",";
    first = false;
    json += "\"" + key + "\":\"" + hex + "\"";
  }
  json += "}";
  return json;
}

std::expected<SealedGitRepo, std::string> seal_git_repository(const std::string& repo_dir) {
  auto head_text = run_git(repo_dir, {"rev-parse", "--verify", "HEAD^{commit}"});
  if (!head_text) return std::unexpected(head_text.error());
  auto root_text = run_git(repo_dir, {"rev-parse", "--verify", "HEAD^{tree}"});
  if (!root_text) return std::unexpected(root_text.error());
  auto head = git::oid_from_hex(std::string_view(*head_text).substr(0, 40));
  auto root = git::oid_from_hex(std::string_view(*root_text).substr(0, 40));
  if (!head || !root) return std::unexpected("unexpected rev-parse output: " + *head_text + *root_text);

  // Every tree (-t) and blob below the root, one "<mode> <type> <id>\t<path>\0" record each.
  auto listing = run_git(repo_dir, {"ls-tree", "-r", "-t", "-z", "--full-tree", "HEAD"});
  if (!listing) return std::unexpected(listing.error());
  std::set<std::string> wanted = {head->hex(), root->hex()};
  for (std::size_t pos = 0; pos < listing->size();) {
    std::size_t end = listing->find('\0', pos);
    if (end == std::string::npos) end = listing->size();
    const std::string_view rec = std::string_view(*listing).substr(pos, end - pos);
    pos = end + 1;
    const std::size_t s1 = rec.find(' ');
    const std::size_t s2 = s1 == std::string_view::npos ? s1 : rec.find(' ', s1 + 1);
    if (s2 == std::string_view::npos || rec.size() < s2 + 41) {
      return std::unexpected("unexpected ls-tree record: " + std::string(rec));
    }
    const std::string_view type = rec.substr(s1 + 1, s2 - s1 - 1);
    if (type == "commit") continue;  // a submodule: its commit lives in another repository
    if (type != "tree" && type != "blob") return std::unexpected("unexpected object type " + std::string(type));
    wanted.emplace(rec.substr(s2 + 1, 40));
  }

  return seal_objects(repo_dir, *head, wanted);
}

std::expected<SealedGitRepo, std::string> seal_git_history(const std::string& repo_dir) {
  auto head_text = run_git(repo_dir, {"rev-parse", "--verify", "HEAD^{commit}"});
  if (!head_text) return std::unexpected(head_text.error());
  auto head = git::oid_from_hex(std::string_view(*head_text).substr(0, 40));
  if (!head) return std::unexpected("unexpected rev-parse output: " + *head_text);
  // Every commit, tree and blob reachable from HEAD, one "<id>[ <path>]" line each.
  auto listing = run_git(repo_dir, {"rev-list", "--objects", "HEAD"});
  if (!listing) return std::unexpected(listing.error());
  std::set<std::string> wanted;
  for (std::size_t pos = 0; pos + 40 <= listing->size();) {
    wanted.emplace(listing->substr(pos, 40));
    const std::size_t lf = listing->find('\n', pos);
    if (lf == std::string::npos) break;
    pos = lf + 1;
  }
  return seal_objects(repo_dir, *head, wanted);
}

std::expected<SealedGitRepo, std::string> seal_objects(const std::string& repo_dir, const git::Oid& head,
                                                       const std::set<std::string>& wanted) {
  std::string request;
  for (const auto& id : wanted) request += id + "\n";
  auto batch = run_git(repo_dir, {"cat-file", "--batch"}, request);
  if (!batch) return std::unexpected(batch.error());

  SealedGitRepo repo;
  repo.head = head;
  repo.keys = make_repo_keys();
  std::size_t pos = 0;
  for (const auto& want : wanted) {
    // "<id> <type> <size>\n<content>\n"
    const std::size_t lf = batch->find('\n', pos);
    if (lf == std::string::npos) return std::unexpected("cat-file output cut short");
    const std::string header = batch->substr(pos, lf - pos);
    char id[41] = {}, type[16] = {};
    unsigned long long size = 0;
    if (std::sscanf(header.c_str(), "%40s %15s %llu", id, type, &size) != 3 || want != id ||
        lf + 1 + size + 1 > batch->size() || (*batch)[lf + 1 + size] != '\n') {
      return std::unexpected("unexpected cat-file record: " + header);
    }
    const std::string_view t(type);
    git::vc::ObjectKind kind;
    if (t == "commit") {
      kind = git::vc::ObjectKind::Commit;
    } else if (t == "tree") {
      kind = git::vc::ObjectKind::Tree;
    } else if (t == "blob") {
      kind = git::vc::ObjectKind::Blob;
    } else {
      return std::unexpected("unexpected object type " + std::string(t));
    }
    const auto* content = reinterpret_cast<const std::uint8_t*>(batch->data() + lf + 1);
    repo.sealed.emplace(want, seal_object(repo.keys.dek, want, std::span(content, size)));
    repo.kinds.emplace(want, kind);
    repo.plaintext_bytes += size;
    pos = lf + 1 + size + 1;
  }
  return repo;
}

}  // namespace vantrel::testkit
