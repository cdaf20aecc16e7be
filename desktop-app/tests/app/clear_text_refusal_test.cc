// Plain http to another machine carries no token and no key: the gateway's list, bundle and
// object map requests and the agent's key request are refused before anything is sent. A
// proxy on this machine, named by the usual variables, stands in for the network: every request
// for another host would reach it, so anything sent shows there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantrel_desktop/app/app.h"
#include "vantrel_desktop/core/keystore_cache.h"
#include "vantrel_testkit/gateway_texts.h"
#include "vantrel_testkit/scoped_env.h"
#include "vantrel_testkit/temp_dir.h"
#include "vantrel_testkit/test_server.h"

namespace vantrel::desktop {
namespace {

using testkit::Reply;

std::string gateway_refusal(const std::string& url) {
  return "Шлюз Vantrel по адресу " + url +
         " — не на этом компьютере, а адрес без шифрования (http): токен сеанса ушёл бы по сети открытым текстом. "
         "Запрос не отправлен.";
}

class ClearText : public ::testing::Test {
 public:
  ClearText() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
      env.set(name, proxy.url());
    }
    env.unset("no_proxy");
    env.unset("NO_PROXY");
    env.set("ORVO_HOME", home.path().string());
    agent.on("/healthz", Reply::text("ok"));
    agent.on("/agent/session", Reply::text(R"({"token":"secret-token","user":"ann"})"));
    agent.on("/agent/keys/r1", Reply::text(testkit::device_key_json(std::string(128, 'a'))));
  }

  App make_app(const std::string& gateway_url) {
    App app(AppServices{.http = HttpClient(HttpSettings{.stall_limit = std::chrono::seconds(2)})});
    app.gateway_url = gateway_url;
    app.drive_url = agent.url();
    app.repos = {Repo{.id = "kept"}};
    app.user = "earlier user";
    return app;
  }

  std::string proxy_saw() const {
    std::string all;
    for (const auto& head : proxy.heads()) all += head;
    return all;
  }

  testkit::TempDir home{"vantrel-clear-text"};
  testkit::ScopedEnv env;
  testkit::RawServer proxy{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n[]"};
  testkit::TestServer agent;
};

TEST_F(ClearText, PlainHttpGatewayElsewhereGetsNoAuthorisedRequest) {
  for (const std::string url :
       {"http://gateway.example.invalid:8080", "HTTP://Gateway.Example.Invalid", "http://127.0.0.1.example.invalid"}) {
    SCOPED_TRACE(url);
    App app = make_app(url);
    app.token = "secret-token";
    app.refresh_repos();
    EXPECT_EQ(app.status, gateway_refusal(url));
    ASSERT_EQ(app.repos.size(), 1u);
    EXPECT_EQ(app.repos[0].id, "kept");

    const auto text = app.get_text(url + "/v1/repos/r1/objects");
    EXPECT_EQ(text, std::unexpected(gateway_refusal(url)));

    // The open gets its key (the agent is on this machine), then stops at the gateway.
    app.open_repo("r1");
    EXPECT_EQ(app.status, gateway_refusal(url));
    EXPECT_TRUE(app.files.empty());

    // Connect neither keeps a session nor shows the list it could not ask for.
    App fresh = make_app(url);
    fresh.connect();
    EXPECT_EQ(fresh.status, gateway_refusal(url));
    EXPECT_FALSE(fresh.token.has_value());
    EXPECT_EQ(fresh.user, "earlier user");
    ASSERT_EQ(fresh.repos.size(), 1u);
  }
  EXPECT_EQ(proxy_saw(), "") << "a request went out in clear text";
}

// The rule is about clear text: an https gateway elsewhere is asked through the proxy as usual.
TEST_F(ClearText, HttpsGatewayElsewhereIsAsked) {
  App app = make_app("https://gateway.example.invalid");
  app.token = "secret-token";
  app.refresh_repos();
  EXPECT_TRUE(app.status.starts_with("ошибка шлюза: ")) << app.status;
  EXPECT_NE(proxy_saw().find("CONNECT gateway.example.invalid:443"), std::string::npos) << proxy_saw();
}

// The agent's address in plain http elsewhere: the key request of an open is refused, as the
// session request is.
TEST_F(ClearText, PlainHttpAgentElsewhereGetsNoKeyRequest) {
  testkit::TestServer gateway;
  App app = make_app(gateway.url());
  app.token = "secret-token";
  app.drive_url = "http://agent.example.invalid:8091";
  app.open_repo("r1");
  EXPECT_EQ(app.status,
            "Orvo Drive по адресу http://agent.example.invalid:8091 — не на этом компьютере, а адрес без шифрования "
            "(http): ключи и токен ушли бы по сети открытым текстом. Запрос не отправлен.");
  EXPECT_TRUE(app.files.empty());
  EXPECT_EQ(proxy_saw(), "");
  EXPECT_TRUE(gateway.requests().empty());
  EXPECT_FALSE(keystore_cache::backend::load("r1").has_value());
}

}  // namespace
}  // namespace vantrel::desktop
