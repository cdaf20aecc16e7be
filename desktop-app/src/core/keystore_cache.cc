#include "vantrel_desktop/core/keystore_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "vantrel_core_git/text.h"
#include "vantrel_desktop/core/home.h"

namespace vantrel::desktop::keystore_cache::backend {
namespace {

namespace fs = std::filesystem;

// Empty values count as unset: they would put the cache under the working directory, where
// in a shared folder another user could plant entries.
std::optional<fs::path> base_dir() {
  const auto value = [](const char* name) -> const char* {
    const char* v = std::getenv(name);
    return v && v[0] != '\0' ? v : nullptr;
  };
  if (const char* home = value("ORVO_HOME")) return fs::path(home);
  if (const char* home = value("HOME")) return fs::path(home) / ".orvo";
  if (auto home = user_home_directory()) return *home / ".orvo";
  return std::nullopt;
}

// The cache folder, open, when it is a directory of this user that nobody else may write to.
// -1 otherwise (missing, another owner, group or others may write).
int open_trusted_dir(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Unicode White_Space, decoded from the UTF-8 sequence that starts at p; returns its length or 0.
std::size_t white_space_at(const unsigned char* p, std::size_t n) {
  const unsigned c = p[0];
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  if (c == 0xC2 && n >= 2 && (p[1] == 0x85 || p[1] == 0xA0)) return 2;
  if (n >= 3) {
    const unsigned cp = ((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    if ((c & 0xF0) == 0xE0 && (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
                               cp == 0x202F || cp == 0x205F || cp == 0x3000))
      return 3;
  }
  return 0;
}

// Length of the white space that ends at p + n (the text is valid UTF-8), or 0.
std::size_t white_space_before(const unsigned char* p, std::size_t n) {
  if (n >= 1 && white_space_at(p + n - 1, 1) == 1) return 1;
  if (n >= 2 && white_space_at(p + n - 2, 2) == 2) return 2;
  if (n >= 3 && white_space_at(p + n - 3, 3) == 3) return 3;
  return 0;
}

// mkdir -p that gives each directory it creates mode 0700.
void create_private_dirs(const fs::path& dir) {
  if (dir.empty()) return;
  fs::path partial;
  for (const auto& piece : dir) {
    partial /= piece;
    if (::mkdir(partial.c_str(), 0700) == 0) ::chmod(partial.c_str(), 0700);
  }
}

}  // namespace

std::optional<fs::path> cache_path(std::string_view id) {
  if (id.find('/') != std::string_view::npos || id.find('\0') != std::string_view::npos) return std::nullopt;
  const auto base = base_dir();
  if (!base) return std::nullopt;
  std::string name(id);
  name += ".devkey";
  return *base / "cache" / name;
}

std::optional<crypto::SecretBuffer> load(std::string_view id) {
  const auto path = cache_path(id);
  if (!path) return std::nullopt;
  const Fd dir{open_trusted_dir(path->parent_path())};
  if (dir.fd < 0) return std::nullopt;
  // No links followed, and a FIFO or device opens without blocking and is then refused.
  const int fd = ::openat(dir.fd, path->filename().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return std::nullopt;
  }
  // Read into one buffer sized from the file, growing only if the file grew meanwhile, so no
  // stale copy of the key is left in freed memory.
  crypto::SecretBuffer buf(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == buf.size()) {
      crypto::SecretBuffer bigger(buf.size() * 2);
      std::memcpy(bigger.data(), buf.data(), used);
      buf = std::move(bigger);
    }
    const ssize_t got = ::read(fd, buf.data() + used, buf.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  ::close(fd);

  const auto* p = buf.data();
  if (!git::is_valid_utf8(std::string_view(reinterpret_cast<const char*>(p), used))) return std::nullopt;
  std::size_t begin = 0, end = used;
  while (begin < end) {
    const std::size_t w = white_space_at(p + begin, end - begin);
    if (!w) break;
    begin += w;
  }
  while (end > begin) {
    const std::size_t w = white_space_before(p + begin, end - begin);
    if (!w) break;
    end -= w;
  }
  return crypto::SecretBuffer(std::span<const std::uint8_t>(p + begin, end - begin));
}

bool store(std::string_view id, std::string_view key_text) {
  const auto path = cache_path(id);
  if (!path) return false;
  create_private_dirs(path->parent_path());
  const Fd dir{open_trusted_dir(path->parent_path())};
  if (dir.fd < 0) return false;

  // A fresh file under a name nobody else can know, renamed over the entry once complete: an
  // entry that is a link, a FIFO or another user's file is replaced, never written through.
  // One per thread: an open cancelled on one worker may still store while the next one does.
  static thread_local std::random_device random;
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = "." + path->filename().string() + "." + std::to_string(random()) + ".tmp";
    fd = ::openat(dir.fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0600) == 0;  // whatever the umask
  std::size_t done = 0;
  while (ok && done < key_text.size()) {
    const ssize_t put = ::write(fd, key_text.data() + done, key_text.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(put);
  }
  if (::close(fd) != 0) ok = false;
  if (ok) ok = ::renameat(dir.fd, tmp.c_str(), dir.fd, path->filename().c_str()) == 0;
  if (!ok) ::unlinkat(dir.fd, tmp.c_str(), 0);
  return ok;
}

}  // namespace vantrel::desktop::keystore_cache::backend
