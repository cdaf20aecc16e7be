// Signing in through the local agent: probe, install and start it when it is local and silent,
// then take the session from it and fetch the repository list.
#include "vantrel_desktop/app/app.h"

#include "agent_status.h"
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
  auto probed = probe_drive(services_.http, drive_url);
  if (!probed && probed.error().cause == HttpFailure::Cause::ForeignListener) {
    status = foreign_agent_status(drive_url);
    return;
  }
  if (!probed) {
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
    bool foreign = false;
    const bool answered = wait_for_drive([&] {
      auto r = probe_drive(services_.http, drive_url);
      foreign = !r && r.error().cause == HttpFailure::Cause::ForeignListener;
      return r.has_value();
    });
    if (!answered) {
      status = foreign ? foreign_agent_status(drive_url) : "Orvo Drive не ответил после запуска.";
      return;
    }
    step_status("Orvo Drive запущен.");
  }

  if (TaskControl* task = current_task()) task->set_text("Получение сессии Orvo Drive…");
  auto body = services_.http.get_text(HttpRequest{.url = drive_url + kDriveSessionPath});
  if (!body) {
    if (body.error().cause == HttpFailure::Cause::ForeignListener) {
      status = foreign_agent_status(drive_url);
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

  token = std::move(session->token);
  user = std::move(session->user);
  if (TaskControl* task = current_task()) task->set_text("Получение списка репозиториев…");
  refresh_repos_guarded();
  // The connected text replaces whatever the list refresh reported.
  status = "Подключено через Orvo Drive: " + (user.empty() ? std::string("пользователь") : user);
}

}  // namespace vantrel::desktop
