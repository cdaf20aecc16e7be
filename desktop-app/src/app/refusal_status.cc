// Status texts for requests the application refuses to send, beside those of agent_status.h
// that connect.cc defines.
#include "agent_status.h"

namespace vantrel::desktop {

std::string unknown_listener_status(const std::string& drive_url) {
  return "Адрес Orvo Drive " + drive_url +
         " занят программой, владельца которой не удалось проверить (её нет в /proc/net/tcp: другое сетевое "
         "пространство имён или нет /proc/net) — запрос не отправлен.";
}

std::string clear_text_gateway_status(const std::string& gateway_url) {
  return "Шлюз Vantrel по адресу " + gateway_url +
         " — не на этом компьютере, а адрес без шифрования (http): токен сеанса ушёл бы по сети открытым текстом. "
         "Запрос не отправлен.";
}

std::optional<std::string> listener_refusal_status(const HttpFailure& failure, const std::string& drive_url) {
  switch (failure.cause) {
    case HttpFailure::Cause::ForeignListener: return foreign_agent_status(drive_url);
    case HttpFailure::Cause::UnknownListener: return unknown_listener_status(drive_url);
    case HttpFailure::Cause::Other:
    case HttpFailure::Cause::Cancelled: break;
  }
  return std::nullopt;
}

}  // namespace vantrel::desktop
