// Opening a repository: device key (cache first, then the agent), the two gateway texts, then
// the decryption stage. Every outcome lands in App; nothing is returned.

#include <string>

#include "agent_status.h"
#include "vantrel_crypto/wipe.h"
#include "vantrel_desktop/app/app.h"
#include "vantrel_desktop/core/bulk_frees.h"
#include "vantrel_desktop/core/decrypt.h"
#include "vantrel_desktop/net/drive.h"
#include "vantrel_desktop/net/http.h"
#include "vantrel_desktop/core/keystore_cache.h"
#include "vantrel_desktop/core/records.h"

namespace vantrel::desktop {
namespace {

// Key text passes through ordinary strings (the HTTP body, the parsed record); clear them
// before their memory is given back.
void wipe(std::string& s) {
  crypto::wipe(s.data(), s.capacity());
  s.clear();
}

// The step the open is at, for the window (when it runs for a task).
void step(const char* text) {
  if (TaskControl* task = current_task()) task->set_text(text);
}

bool cancelled() {
  const TaskControl* task = current_task();
  return task != nullptr && task->cancelled();
}

std::string head_text_for(const std::vector<Repo>& repos, const std::string& id) {
  for (const auto& repo : repos) {
    if (repo.id == id) return repo.head.value_or(std::string());
  }
  return {};
}

}  // namespace

void App::open_repo_steps(const std::string& id) {
  selected = id;
  {
    // The shown files are repository content only, freed as the open frees its own.
    const BulkFreesScope bulk;
    files.clear();
    file_bytes.clear();
  }
  selected_file.reset();
  head_commit.reset();
  kept_repo.reset();  // the previous repository's key is wiped here

  // The device key text: a cached entry wins, even an empty one.
  crypto::SecretBuffer key_text;
  if (auto cached = keystore_cache::backend::load(id)) {
    key_text = std::move(*cached);
  } else {
    if (is_clear_text_remote_url(drive_url)) {
      status = clear_text_agent_status(drive_url);
      return;
    }
    step("Получение device-ключа у Orvo Drive…");
    const std::string url = drive_url + "/agent/keys/" + encode_path_segment(id);
    auto body = services_.http.get_text(HttpRequest{.url = url});
    if (!body) {
      if (auto refused = listener_refusal_status(body.error(), drive_url)) {
        status = std::move(*refused);
      } else if (body.error().stage == HttpFailure::Stage::Request) {
        status = "Orvo Drive — ошибка получения ключа: " + body.error().text;
      } else {
        status = "Orvo Drive: для этого репозитория нет device-ключа.";
      }
      return;
    }
    auto resp = parse_device_key_resp(*body);
    wipe(*body);
    if (!resp) {
      status = "Orvo Drive: для этого репозитория нет device-ключа.";
      return;
    }
    // Cached as received, before anything checks it; but not once the user has cancelled the open.
    if (cancelled()) {
      wipe(resp->device_key);
      status = kCancelledStatus;
      return;
    }
    (void)keystore_cache::backend::store(id, resp->device_key);
    key_text = crypto::SecretBuffer(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(resp->device_key.data()), resp->device_key.size()));
    wipe(resp->device_key);
  }

  const std::string repo_url = gateway_url + "/v1/repos/" + encode_path_segment(id);
  step("Загрузка пакета ключей…");
  auto bundle = get_text(repo_url + "/epochs/0");
  if (!bundle) {
    status = bundle.error();
    return;
  }
  step("Загрузка карты объектов…");
  auto objects = get_text(repo_url + "/objects");
  if (!objects) {
    status = objects.error();
    return;
  }

  step("Расшифровка объектов…");
  const std::string head = head_text_for(repos, id);
  auto result = decrypt_repo_with_head(
      std::string_view(reinterpret_cast<const char*>(key_text.data()), key_text.size()), head, *bundle, *objects);
  if (!result) {
    status = "Расшифровка не удалась: " + result.error();
    return;
  }
  status =
      "Расшифровано локально файлов: " + std::to_string(result->files.size()) + " — сервер отдал только шифротекст.";
  files = std::move(result->files);
  file_bytes = std::move(result->stored_bytes);
  head_commit = std::move(result->head);
  kept_repo = std::move(result->kept);
}

}  // namespace vantrel::desktop
