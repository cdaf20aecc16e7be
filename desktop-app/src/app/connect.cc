// Signing in through the local agent: probe, install and start it when it is local and silent,
// then take the session from it and fetch the repository list.
#include "vantrel_desktop/app/app.h"

#include "agent_status.h"
#include "repo_list.h"
#include "vantrel_desktop/net/drive.h"

namespace vantrel::desktop {

std::string foreign_agent_status(const std::string& drive_url) {
  return "Адрес Orvo Drive " + drive_url + " занят программой другого пользователя — запрос не отправлен.";
}

std::string clear_text_agent_status(const std::string& drive_url) {
  return "Orvo Drive по адресу " + drive_url +
         " — не на этом компьютере, а адрес без шифрования (http): ключи и токен ушли бы по сети открытым "
         "текстом. Запрос не отправлен.";
}

bool App::drive_up() const { return vantrel::desktop::drive_up(services_.http, drive_url); }

void App::connect_steps() {
  if (is_clear_text_remote_url(drive_url)) {
    status = clear_text_agent_status(drive_url);
    return;
  }
  // The session is of no use without the list, and the list would carry the token in clear text.
  if (is_clear_text_remote_url(gateway_url)) {
    status = clear_text_gateway_status(gateway_url);
    return;
  }
  auto probed = probe_drive(services_.http, drive_url);
  if (!probed) {
    // A port held by another user's program, or by one whose owner cannot be found, is not the
    // agent being down: nothing is installed or started beside it.
    if (auto refused = listener_refusal_status(probed.error(), drive_url)) {
      status = std::move(*refused);
      return;
    }
    if (!is_local_drive_url(drive_url)) {
      status = "Orvo Drive недоступен по адресу " + drive_url + ".";
      return;
    }
    const auto home = drive_home();
    if (!home) {
      status = "Не удалось запустить Orvo Drive: " + home.error();
      return;
    }
    if (!drive_installed(*home)) {
      step_status("Orvo Drive не установлен — устанавливаю…");
      if (auto installed = install_drive(services_.http, *home, gateway_url, services_.drive_signing_key_hex);
          !installed) {
        status = "Не удалось установить Orvo Drive: " + installed.error();
        return;
      }
    } else {
      step_status("Orvo Drive установлен — запускаю…");
    }
    if (auto launched = launch_drive(*home, gateway_url, services_.issuer_host); !launched) {
      status = "Не удалось запустить Orvo Drive: " + launched.error();
      return;
    }
    std::optional<std::string> refused;
    const bool answered = wait_for_drive([&] {
      auto r = probe_drive(services_.http, drive_url);
      refused = r ? std::nullopt : listener_refusal_status(r.error(), drive_url);
      return r.has_value();
    });
    if (!answered) {
      status = refused ? std::move(*refused) : std::string("Orvo Drive не ответил после запуска.");
      return;
    }
    step_status("Orvo Drive запущен.");
  }

  if (TaskControl* task = current_task()) task->set_text("Получение сессии Orvo Drive…");
  auto body = services_.http.get_text(HttpRequest{.url = drive_url + kDriveSessionPath});
  if (!body) {
    if (auto refused = listener_refusal_status(body.error(), drive_url)) {
      status = std::move(*refused);
    } else if (body.error().stage == HttpFailure::Stage::Request) {
      status = "Orvo Drive не отвечает по адресу " + drive_url + ": " + body.error().text;
    } else {
      status = "Orvo Drive вернул неожиданный ответ.";
    }
    return;
  }
  auto session = parse_session(*body);
  if (!session) {
    status = "Orvo Drive вернул неожиданный ответ.";
    return;
  }

  // Everything the outcome holds is made before App changes, so that a failure on the way (out
  // of memory above all) leaves the earlier token, user and list in place.
  if (TaskControl* task = current_task()) task->set_text("Получение списка репозиториев…");
  RepoListAnswer listed = fetch_repo_list(services_.http, gateway_url, session->token);
  // The connected text replaces whatever the list request reported; a list that could not be
  // had leaves the shown one.
  constexpr std::string_view kConnected = "Подключено через Orvo Drive: ";
  const std::string_view name = session->user.empty() ? std::string_view("пользователь") : session->user;
  std::string connected;
  connected.reserve(kConnected.size() + name.size());
  connected.append(kConnected).append(name);

  // Moves only from here on: nothing below can fail.
  token = std::move(session->token);
  user = std::move(session->user);
  if (listed.repos) repos = std::move(*listed.repos);
  status = std::move(connected);
}

}  // namespace vantrel::desktop
