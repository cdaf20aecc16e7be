#pragma once
// App: the application's single state record and its operations.
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantrel_desktop/net/http.h"
#include "vantrel_desktop/core/decrypt.h"
#include "vantrel_desktop/core/records.h"
#include "vantrel_desktop/app/prepared_listing.h"
#include "vantrel_desktop/app/worker.h"

namespace vantrel::desktop {

inline constexpr char kInitialStatus[] = "Войдите через Orvo Drive, чтобы начать.";
// The status of an operation the user cancelled.
inline constexpr char kCancelledStatus[] = "Операция отменена.";

// What App is wired to beyond its state: fixed in the product, swapped by tests.
struct AppServices {
  HttpClient http;
  std::string drive_signing_key_hex;  // trusted Ed25519 key of the agent download (build setting)
  std::string issuer_host;            // Orvo ID issuer handed to the agent (build setting)
  [[nodiscard]] static AppServices product();
};

class App {
 public:
  App() = default;
  // Initial state (the field initialisers), wired to `services` (tests pass their own).
  explicit App(AppServices services) : services_(std::move(services)) {}

  // The nine state fields, in this order.
  std::string gateway_url;
  std::string drive_url;
  std::optional<std::string> token;
  std::string user;
  std::vector<Repo> repos;
  std::optional<std::string> selected;
  std::vector<std::pair<std::string, std::string>> files;  // (path, content text)
  std::optional<std::size_t> selected_file;
  std::string status = kInitialStatus;
  // The head commit whose files `files` holds: set by a successful open, cleared with `files`.
  std::optional<HeadCommit> head_commit;
  // The bytes of the files whose bytes are not valid UTF-8, by position in `files` (images and
  // binary files are shown from them): set and cleared with `files`.
  StoredBytes file_bytes;
  // The open repository's sealed map and DEK, for its history: set and cleared with head_commit.
  std::shared_ptr<const KeptRepo> kept_repo;
  // The file panel's tree and the characters of `files`, made by the open's worker beside the
  // window (so that the first frame after an open only draws); the panel uses it only for the
  // listing it was made from and builds its own otherwise. Set by an open, cleared with `files`.
  std::shared_ptr<PreparedListing> listing;

  // Reads VANTREL_URL and ORVO_DRIVE_URL (unset or not valid UTF-8: the built-in default).
  [[nodiscard]] static App from_environment(AppServices services = AppServices::product());

  // Draws one frame from this App into the current ImGui context and runs what a click asks for.
  void update();

  // The operations a click starts run beside the window, one at a time, on a worker thread with
  // copies of the fields they read (start_*); their outcome lands in App at the start of a later
  // frame (poll_operation), never meanwhile. Their intermediate status texts and how far they are
  // show through operation_progress(). Starting one while another runs cancels the running one
  // (the views allow that only for an open). None of these throws.
  void start_connect();
  void start_refresh_repos();
  // Also sets `selected` and clears `files`, `selected_file` and the head commit at once.
  void start_open_repo(const std::string& id);
  // True from a start until its outcome has landed.
  [[nodiscard]] bool operation_running() const noexcept;
  // True while the running operation is an open (which a click on another repository replaces).
  [[nodiscard]] bool opening() const noexcept;
  // The running operation's step text and counters, or nothing when none runs.
  [[nodiscard]] std::optional<TaskProgress> operation_progress() const;
  // Cancels the running operation: App is left at once as that operation's failure leaves it,
  // with `status` kCancelledStatus; the worker thread stops at its next check (a transfer is
  // aborted, the decryption stops between two objects, the agent's start stops waiting) and
  // hands back nothing more. Nothing when no operation runs.
  void cancel_operation();
  // Window's thread, at the top of every frame: lets the finished operation's outcome land.
  void poll_operation();
  // Blocks until the running operation's outcome has landed and every thread of a cancelled one
  // has ended. For tests and tools; the window never waits.
  void wait_for_operation();

  // connect, refresh_repos, open_repo: start_* followed by wait_for_operation (tests, tools).
  // Each reports only through the fields it writes, `status` always among them. Running out of memory,
  // or any exception from a library inside, ends the operation with a status text of its own
  // (the operation's Russian prefix, then "недостаточно памяти." or the exception's text) and
  // leaves App as a failure of that operation would.
  //
  // connect: probes the agent; when it is local and silent, installs it if missing, starts it and
  //   waits for it; then takes the session (token, user) and refreshes the list. Writes token and
  //   user only on success. Failures: the agent unreachable or not local, install, launch or wait
  //   failed, the session request failed or its answer is not a session.
  void connect();
  // refresh_repos: fetches the repository list with the bearer token. On success replaces `repos`;
  //   a request failure leaves the list and reports the gateway's failure; an unreadable or
  //   malformed answer empties the list.
  void refresh_repos();
  // open_repo: selects `id`, empties `files` and `selected_file`, then gets the device key (cache,
  //   else the agent), the key bundle and the object map, and decrypts the head's files into
  //   `files`. Any failure leaves `files` empty with the failing step in `status`.
  void open_repo(const std::string& id);

  // One probe of the agent at drive_url; true when it answers below 400.
  [[nodiscard]] bool drive_up() const;
  // The body text, or a complete status-line text ("ошибка шлюза: ..." or the body's failure).
  [[nodiscard]] std::expected<std::string, std::string> get_text(const std::string& url) const;

  [[nodiscard]] const AppServices& services() const { return services_; }

 private:
  // The operations' steps; the guarded forms run them under the guard (operations.cc) on a copy
  // of App made for the worker (run_operations.cc).
  void connect_steps();
  void refresh_repos_steps();
  void open_repo_steps(const std::string& id);
  void connect_guarded();
  void refresh_repos_guarded();
  void open_repo_guarded(const std::string& id);
  // A copy of what the operations read, with the same services and no worker.
  [[nodiscard]] App operation_copy() const;
  // Moves what an open writes from `done`, the copy it ran on.
  void take_open_outcome(App& done);
  // Sets `status` and, on a worker, the task's step text, so that the window shows it at once.
  void step_status(std::string text);

  enum class Running { none, connect, refresh, open };
  template <class Run, class Land>
  void start_operation(Running kind, const char* first_step, Run run, Land land);
  AppServices services_;
  std::unique_ptr<Worker<App>> worker_;  // made at the first start; none in the worker's copies
  Running running_ = Running::none;
};

}  // namespace vantrel::desktop
