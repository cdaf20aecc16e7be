#pragma once
// The repository list request, shared by the list refresh and the sign-in, which must not
// change App before it has everything it will show.
#include <optional>
#include <string>
#include <vector>

#include "vantrel_desktop/core/records.h"
#include "vantrel_desktop/net/http.h"

namespace vantrel::desktop {

struct RepoListAnswer {
  // The list to show: the parsed answer, or empty for an answer that is unreadable or not a list.
  std::optional<std::vector<Repo>> repos;
  // The status text of a request that failed or was not sent; the shown list then stays.
  std::optional<std::string> failure;
};

// GET gateway_url + "/v1/repos" with the bearer token. A plain-http gateway on another machine
// is not asked (the token would cross the network in clear text).
[[nodiscard]] RepoListAnswer fetch_repo_list(const HttpClient& http, const std::string& gateway_url,
                                             const std::optional<std::string>& token);

}  // namespace vantrel::desktop
