#pragma once
// The one error type of the object-store library.
#include <string>
#include <variant>

namespace vantrel::git {

class GitError {
 public:
  enum class Kind { NotFound, DecryptFailed, IntegrityFailed, Malformed, Transport };

  static GitError not_found() { return GitError(Kind::NotFound); }
  static GitError decrypt_failed() { return GitError(Kind::DecryptFailed); }
  static GitError integrity_failed() { return GitError(Kind::IntegrityFailed); }
  static GitError malformed() { return GitError(Kind::Malformed); }
  static GitError transport(std::string message) { return GitError(Kind::Transport, std::move(message)); }

  Kind kind() const { return kind_; }
  // Only Transport carries a message; empty for the others.
  const std::string& message() const { return message_; }
  // The fixed English display text ("object store transport error: " + message for Transport).
  std::string display() const;

  bool operator==(const GitError&) const = default;

 private:
  explicit GitError(Kind k, std::string m = {}) : kind_(k), message_(std::move(m)) {}
  Kind kind_;
  std::string message_;
};

}  // namespace vantrel::git
