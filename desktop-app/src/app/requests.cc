// The gateway requests made with the session's bearer token.
#include <utility>

#include "agent_status.h"
#include "repo_list.h"
#include "vantrel_desktop/app/app.h"
#include "vantrel_desktop/net/drive.h"

namespace vantrel::desktop {
namespace {

// "Bearer " and the token; with no token the header still goes out, holding "Bearer " alone.
HttpRequest authorized(const std::optional<std::string>& token, std::string url) {
  return HttpRequest{.url = std::move(url), .authorization = "Bearer " + token.value_or(std::string())};
}

}  // namespace

RepoListAnswer fetch_repo_list(const HttpClient& http, const std::string& gateway_url,
                               const std::optional<std::string>& token) {
  if (is_clear_text_remote_url(gateway_url)) return {.failure = clear_text_gateway_status(gateway_url)};
  // Not get_text: a request failure and an unreadable body are handled differently here.
  auto body = http.get_text(authorized(token, gateway_url + "/v1/repos"));
  if (!body) {
    if (body.error().stage == HttpFailure::Stage::Request) return {.failure = "ошибка шлюза: " + body.error().text};
    return {.repos = std::vector<Repo>()};
  }
  auto list = parse_repo_list(*body);
  // An answer that is not a repository list empties it, without a message.
  return {.repos = list ? std::move(*list) : std::vector<Repo>()};
}

std::expected<std::string, std::string> App::get_text(const std::string& url) const {
  if (is_clear_text_remote_url(url)) {
    // Named by the gateway's address, as the user typed it, when the URL is built on it.
    const bool on_gateway = !gateway_url.empty() && url.starts_with(gateway_url);
    return std::unexpected(clear_text_gateway_status(on_gateway ? gateway_url : url));
  }
  auto body = services_.http.get_text(authorized(token, url));
  if (body) return std::move(*body);
  if (body.error().stage == HttpFailure::Stage::Request) {
    return std::unexpected("запрос не удался: " + body.error().text);
  }
  return std::unexpected("не удалось прочитать ответ: " + body.error().text);
}

void App::refresh_repos_steps() {
  auto answer = fetch_repo_list(services_.http, gateway_url, token);
  if (answer.failure) {
    status = std::move(*answer.failure);  // the list stays as it was
  } else if (answer.repos) {
    repos = std::move(*answer.repos);
  }
}

}  // namespace vantrel::desktop
