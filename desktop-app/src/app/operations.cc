// The boundary of every operation a click starts: whatever escapes the steps (out of memory
// above all: a hostile repository can ask for more than the machine has) becomes the status
// line, and App is left as that operation's failure leaves it. The window keeps running.
#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "vantrel_desktop/app/app.h"
#include "vantrel_desktop/core/bulk_frees.h"

namespace vantrel::desktop {
namespace {

constexpr std::string_view kOutOfMemory = "недостаточно памяти.";

// Runs `steps`; on an exception runs `undo` and reports `prefix` + what happened. Everything the
// steps allocated is released by the time a handler runs, so composing the text normally
// succeeds; if even that fails, the status is left empty rather than ending the process.
template <class Steps, class Undo>
void guarded(std::string& status, std::string_view prefix, Steps&& steps, Undo&& undo) noexcept {
  const auto report = [&](std::string_view what) noexcept {
    undo();
    try {
      status.assign(prefix).append(what);
    } catch (...) {
      status.clear();
    }
  };
  try {
    steps();
  } catch (const std::bad_alloc&) {
    report(kOutOfMemory);
  } catch (const std::exception& e) {
    report(e.what());
  } catch (...) {
    report("неизвестная ошибка.");
  }
}

}  // namespace

void App::connect_guarded() {
  guarded(
      status, "Не удалось подключиться через Orvo Drive: ", [&] { connect_steps(); }, []() noexcept {});
}

void App::refresh_repos_guarded() {
  guarded(
      status, "Не удалось обновить список репозиториев: ", [&] { refresh_repos_steps(); }, []() noexcept {});
}

void App::open_repo_guarded(const std::string& id) {
  guarded(
      status, "Не удалось открыть репозиторий: ", [&] { open_repo_steps(id); },
      [&]() noexcept {
        const BulkFreesScope bulk;  // repository content only, as in the open itself
        files.clear();
        files.shrink_to_fit();
        file_bytes.clear();
        file_bytes.shrink_to_fit();
        selected_file.reset();
        head_commit.reset();
        kept_repo.reset();
      });
}

}  // namespace vantrel::desktop
