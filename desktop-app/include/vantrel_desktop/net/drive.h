#pragma once
// The local agent "Orvo Drive": where it lives on disk, its signed installation, its launch and
// the wait until it answers. None of these functions touches App::status; the connect sequence
// turns their results into status texts.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "vantrel_desktop/net/http.h"

namespace vantrel::desktop {

inline constexpr char kDriveProbePath[] = "/healthz";
inline constexpr char kDriveSessionPath[] = "/agent/session";
inline constexpr std::chrono::milliseconds kDriveProbeLimit{2000};  // covers the whole request
inline constexpr int kDriveWaitProbes = 30;
inline constexpr std::chrono::milliseconds kDriveWaitPause{200};
inline constexpr char kDriveDownloadPath[] = "/downloads/orvo-drive-linux-x86_64";
// The detached signature of the download lives at the download URL followed by this.
inline constexpr char kDriveSignatureSuffix[] = ".sig";
inline constexpr char kDriveUpstreamPath[] = "/orvo-drive";

// True when the URL parses as http(s) and its host is "localhost" (any case) or a loopback
// address literal (127.0.0.0/8, ::1). A host name that merely contains such text is remote.
[[nodiscard]] bool is_local_drive_url(std::string_view url);

// True when the URL is plain http to a host that is not local (is_local_drive_url): device keys
// and the session token would cross the network in clear text, so nothing is sent there.
[[nodiscard]] bool is_clear_text_remote_url(std::string_view url);

// ORVO_HOME if set and not empty (any bytes, used unchanged); otherwise USERPROFILE, else HOME
// (each if not empty), else the user's home from the password database, joined with ".orvo".
// Never the working directory: fails with a readable text when no home can be found.
[[nodiscard]] std::expected<std::filesystem::path, std::string> drive_home();

// home/bin/orvo-drive, home/keystore, home/oidc_priv.pem.
[[nodiscard]] std::filesystem::path drive_executable(const std::filesystem::path& home);
[[nodiscard]] std::filesystem::path drive_keystore(const std::filesystem::path& home);
[[nodiscard]] std::filesystem::path drive_private_key(const std::filesystem::path& home);

// Installed means the file system reports metadata for the executable path, links followed;
// a directory there counts too.
[[nodiscard]] bool drive_installed(const std::filesystem::path& home);

// Downloads gateway_url + kDriveDownloadPath and its detached Ed25519 signature (the 64 raw
// bytes at the download URL + ".sig", fetched without authorization), verifies the bytes
// against `signing_key_hex` (64 hex digits, the raw public key), and only then installs them
// at drive_executable(home) with mode 0755. The file appears by rename from a temporary file
// beside it, so a half-written executable is never found under the final name.
// Creates home/bin (with missing parents, each new one mode 0700) first; nothing else is left on
// disk when any step fails.
// Fails with a readable text: an OS description, the download URL + ": " + the HTTP client's
// description, or why the signature or key was refused (an empty key refuses every install).
[[nodiscard]] std::expected<void, std::string> install_drive(const HttpClient& http, const std::filesystem::path& home,
                                                             const std::string& gateway_url,
                                                             std::string_view signing_key_hex);

// Starts drive_executable(home) with no arguments, standard streams on /dev/null, the inherited
// working directory and environment plus KEYSTORE, ORVO_ISSUER and exactly one of ORVO_PRIVKEY
// (when home/oidc_priv.pem exists) or ORVO_UPSTREAM (gateway_url + "/orvo-drive"). Creates
// home/keystore first (new directories 0700), ignoring a failure. The agent is opened once and
// that very file is started (nothing put at the path after the checks runs instead), and only
// when the agent home, home/bin and the file are each owned by this user or root and writable by
// no one else. A link at the agent's place is followed: the file it leads to and every folder
// above that file must then pass the same test (a root-owned sticky folder such as /tmp passes).
// home/keystore and home/oidc_priv.pem, where present, must pass it too.
// The agent inherits no other descriptor of this process, whatever descriptors this process
// started with (closed standard streams included), is not a child of it once this returns
// (nothing left to reap) and outlives it.
// Fails with a readable text: "<path>: owned by another user; not started", "<path>: writable by
// group or others; not started", "<path>: not a regular file; not started", or the OS's
// description when the program cannot be opened, started or executed.
[[nodiscard]] std::expected<void, std::string> launch_drive(const std::filesystem::path& home,
                                                            const std::string& gateway_url,
                                                            const std::string& issuer_host);

// One probe of the agent: GET drive_url + kDriveProbePath within kDriveProbeLimit; succeeds when
// it answers with a status below 400, and fails with the client's failure otherwise (a listener
// of another user: Cause::ForeignListener, and nothing was sent to it).
[[nodiscard]] std::expected<void, HttpFailure> probe_drive(const HttpClient& http, std::string_view drive_url);
// probe_drive as yes or no.
[[nodiscard]] bool drive_up(const HttpClient& http, std::string_view drive_url);

// Calls `probe` at most kDriveWaitProbes times, sleeping kDriveWaitPause after each false;
// true as soon as one returns true. Blocks the calling thread; false at once when the thread's
// current task (current_task()) is cancelled.
[[nodiscard]] bool wait_for_drive(const std::function<bool()>& probe);

}  // namespace vantrel::desktop
