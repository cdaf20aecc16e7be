// The whole sign-in through real processes and sockets: the fake agent is downloaded from a
// local gateway, verified, installed under a temporary ORVO_HOME, started and asked for the
// session; then the repository list is fetched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <set>

#include "vantrel_testkit/fake_drive.h"
#include "vantrel_desktop/app/app.h"
#include "vantrel_desktop/net/drive.h"

namespace vantrel::desktop {
namespace {

using namespace vantrel::testkit;

constexpr char kIssuer[] = "id.test.invalid";
constexpr char kDownload[] = "/downloads/orvo-drive-linux-x86_64";
constexpr char kRepos[] =
    R"([{"id":"alpha","head":"0123456789abcdef0123456789abcdef01234567","ci":true},{"id":"beta"}])";

// Members are public so the table rows below can arrange and inspect them.
class ConnectTest : public ::testing::Test {
 public:
  void SetUp() override {
    ::setenv("ORVO_HOME", home.c_str(), 1);
    agent_bytes = read_bytes(fake_agent_path());
    ASSERT_FALSE(agent_bytes.empty()) << "fake agent not built at " << fake_agent_path();
    gw.on(kDownload, bytes_reply(200, agent_bytes));
    gw.on(std::string(kDownload) + ".sig", bytes_reply(200, key.sign(agent_bytes)));
    gw.on("/v1/repos", testkit::Reply::text(kRepos));
    reset_app(key.public_hex());
  }

  void reset_app(std::string key_hex) {
    app = App::from_environment(AppServices{HttpClient{}, std::move(key_hex), kIssuer});
    app.drive_url = agent.url();
    app.gateway_url = gw.url();
    // What a failed connect must leave alone.
    app.user = "earlier user";
    app.repos = {Repo{.id = "kept"}};
  }

  void preinstall() {
    fs::create_directories(home / "bin");
    write_bytes(drive_executable(home), agent_bytes);
    fs::permissions(drive_executable(home), static_cast<fs::perms>(0755));
  }

  std::vector<std::string> repo_ids() const {
    std::vector<std::string> ids;
    for (const auto& r : app.repos) ids.push_back(r.id);
    return ids;
  }

  void expect_unchanged() const {
    EXPECT_FALSE(app.token.has_value());
    EXPECT_EQ(app.user, "earlier user");
    EXPECT_EQ(repo_ids(), std::vector<std::string>{"kept"});
  }

  TempDir tmp;
  fs::path home = tmp.path() / "orvo home";
  ScopedEnv env{"ORVO_HOME"};
  AgentEnv agent{tmp.path()};
  testkit::TestServer gw;
  testkit::TestServer stalled_agent;
  SigningKey key;
  Bytes agent_bytes;
  App app = App::from_environment(AppServices{});
};

TEST_F(ConnectTest, FreshMachineInstallsStartsAndConnects) {
  app.connect();

  EXPECT_EQ(app.status, "Подключено через Orvo Drive: fake user");
  EXPECT_EQ(app.token, std::optional<std::string>("fake-token"));
  EXPECT_EQ(app.user, "fake user");
  EXPECT_EQ(repo_ids(), (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(last_authorization(gw, "/v1/repos"), std::optional<std::string>("Bearer fake-token"));

  // On disk: the verified executable, mode 0755, nothing half-written beside it; the key store.
  EXPECT_EQ(read_bytes(drive_executable(home)), agent_bytes);
  struct stat st {};
  ASSERT_EQ(::stat(drive_executable(home).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  std::set<std::string> bin;
  for (const auto& e : fs::directory_iterator(home / "bin")) bin.insert(e.path().filename().string());
  EXPECT_EQ(bin, std::set<std::string>{"orvo-drive"});
  EXPECT_TRUE(fs::is_directory(home / "keystore"));
  EXPECT_EQ(gw.hits(kDownload), 1u);
  EXPECT_EQ(gw.hits(std::string(kDownload) + ".sig"), 1u);

  // The started agent got what it needs and nothing else.
  const auto rec = read_record(agent.record_path());
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(rec->at("KEYSTORE"), (home / "keystore").string());
  EXPECT_EQ(rec->at("ORVO_ISSUER"), kIssuer);
  EXPECT_EQ(rec->at("ORVO_UPSTREAM"), gw.url() + "/orvo-drive");
  EXPECT_FALSE(rec->contains("ORVO_PRIVKEY"));
}

TEST_F(ConnectTest, InstalledAgentIsStartedNotDownloadedAndARefusedListIsKept) {
  preinstall();
  gw.on(kDownload, testkit::Reply::text("", 404));
  gw.on("/v1/repos", testkit::Reply::text("", 401));
  app.connect();

  EXPECT_EQ(app.status, "Подключено через Orvo Drive: fake user");
  EXPECT_EQ(app.token, std::optional<std::string>("fake-token"));
  EXPECT_EQ(repo_ids(), std::vector<std::string>{"kept"}) << "a refused list leaves the previous one";
  EXPECT_EQ(gw.hits(kDownload), 0u);
  EXPECT_TRUE(read_record(agent.record_path()).has_value());
}

TEST_F(ConnectTest, RunningAgentIsUsedAsItIsWithAnEmptySession) {
  ::setenv("FAKE_ORVO_DRIVE_SESSION", R"({"token":""})", 1);
  preinstall();
  ASSERT_TRUE(launch_drive(home, gw.url(), kIssuer).has_value());
  ASSERT_TRUE(wait_for_drive([this] { return app.drive_up(); }));
  // With the executable gone, any install or launch attempt now would show.
  fs::remove(drive_executable(home));
  // A gateway that keeps request heads byte for byte: the empty token must still be sent as
  // "Bearer " with nothing after it.
  const std::string list = kRepos;
  testkit::RawServer raw_gw("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(list.size()) + "\r\nConnection: close\r\n\r\n" + list);
  app.gateway_url = raw_gw.url();

  app.connect();

  EXPECT_EQ(app.status, "Подключено через Orvo Drive: пользователь");
  EXPECT_EQ(app.token, std::optional<std::string>(""));
  EXPECT_EQ(app.user, "");
  EXPECT_EQ(repo_ids(), (std::vector<std::string>{"alpha", "beta"}));
  const auto heads = raw_gw.heads();
  ASSERT_EQ(heads.size(), 1u);
  std::string head = heads[0];
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_THAT(head, ::testing::StartsWith("get /v1/repos "));
  EXPECT_THAT(head, ::testing::HasSubstr("\r\nauthorization: bearer \r\n"));
  EXPECT_EQ(gw.hits(kDownload), 0u);
  EXPECT_FALSE(fs::exists(drive_executable(home)));
}

// Every way the sequence can stop short, each reached through the real agent and gateway.
struct FailureRow {
  const char* name;
  std::function<void(ConnectTest&)> arrange;
  std::function<std::string(const ConnectTest&)> status;
};

void PrintTo(const FailureRow& row, std::ostream* os) { *os << row.name; }

class ConnectFailure : public ConnectTest, public ::testing::WithParamInterface<FailureRow> {};

std::string download_url(const ConnectTest& t) { return t.gw.url() + kDownload; }

const FailureRow kFailures[] = {
    {"RemoteAgentUnreachable",
     [](ConnectTest& t) {
       // A host name that only starts like a loopback address: remote, so nothing is installed.
       t.app.drive_url = "https://127.0.0.1.example.invalid:" + std::to_string(free_port());
     },
     [](const ConnectTest& t) {
       EXPECT_FALSE(fs::exists(t.home));
       return "Orvo Drive недоступен по адресу " + t.app.drive_url + ".";
     }},
    {"InstallBadSignature",
     [](ConnectTest& t) {
       SigningKey other;
       t.gw.on(std::string(kDownload) + ".sig", bytes_reply(200, other.sign({1, 2, 3})));
     },
     [](const ConnectTest& t) {
       EXPECT_FALSE(fs::exists(drive_executable(t.home)));
       EXPECT_TRUE(fs::is_empty(t.home / "bin"));
       return "Не удалось установить Orvo Drive: " + download_url(t) +
              ": the signature does not verify against the trusted key";
     }},
    {"InstallSignatureMissing",
     [](ConnectTest& t) { t.gw.on(std::string(kDownload) + ".sig", testkit::Reply::text("", 404)); },
     [](const ConnectTest& t) {
       EXPECT_FALSE(fs::exists(drive_executable(t.home)));
       const std::string sig = download_url(t) + ".sig";
       return "Не удалось установить Orvo Drive: " + sig + ": " + sig + ": status code 404";
     }},
    {"InstallDownload404", [](ConnectTest& t) { t.gw.on(kDownload, testkit::Reply::text("", 404)); },
     [](const ConnectTest& t) {
       return "Не удалось установить Orvo Drive: " + download_url(t) + ": " + download_url(t) + ": status code 404";
     }},
    {"InstallWithoutBuiltInKey", [](ConnectTest& t) { t.reset_app(""); },
     [](const ConnectTest& t) {
       EXPECT_FALSE(fs::exists(drive_executable(t.home)));
       return std::string(
           "Не удалось установить Orvo Drive: no trusted signing key for the agent download is built in");
     }},
    {"LaunchRefusesADirectory", [](ConnectTest& t) { fs::create_directories(drive_executable(t.home)); },
     [](const ConnectTest& t) {
       return "Не удалось запустить Orvo Drive: " + drive_executable(t.home).string() +
              ": not a regular file; not started";
     }},
    {"LaunchRefusesAnAgentOthersMayWrite",
     [](ConnectTest& t) {
       t.preinstall();
       fs::permissions(drive_executable(t.home), static_cast<fs::perms>(0777));
     },
     [](const ConnectTest& t) {
       EXPECT_FALSE(fs::exists(t.agent.record_path())) << "the planted program was run";
       return "Не удалось запустить Orvo Drive: " + drive_executable(t.home).string() +
              ": writable by group or others; not started";
     }},
    {"PlainHttpToAnotherMachineIsRefused",
     [](ConnectTest& t) { t.app.drive_url = "http://127.0.0.1.example.invalid:8091"; },
     [](const ConnectTest& t) {
       EXPECT_FALSE(fs::exists(t.home)) << "nothing may be installed for a remote agent";
       return "Orvo Drive по адресу " + t.app.drive_url +
              " — не на этом компьютере, а адрес без шифрования (http): ключи и токен ушли бы по сети открытым "
              "текстом. Запрос не отправлен.";
     }},
    {"SessionStalledAfterTheHeaders",
     [](ConnectTest& t) {
       t.stalled_agent.on("/healthz", testkit::Reply::text("ok"));
       testkit::Reply stalled = testkit::Reply::text(R"({"token":"t","user":"u"})");
       stalled.stall_after = 3;
       t.stalled_agent.on("/agent/session", stalled);
       t.app = App(AppServices{HttpClient(HttpSettings{.stall_limit = std::chrono::seconds(1)}), "", kIssuer});
       t.app.drive_url = t.stalled_agent.url();
       t.app.gateway_url = t.gw.url();
       t.app.user = "earlier user";
       t.app.repos = {Repo{.id = "kept"}};
     },
     [](const ConnectTest& t) {
       // A time bound is a failed request: "does not answer", not "unexpected answer".
       // The client's own text for the same stall, asked again.
       const auto again = HttpClient(HttpSettings{.stall_limit = std::chrono::seconds(1)})
                              .get_text({.url = t.app.drive_url + "/agent/session"});
       EXPECT_FALSE(again.has_value());
       return "Orvo Drive не отвечает по адресу " + t.app.drive_url + ": " + (again ? "" : again.error().text);
     }},
    {"StartedButNeverHealthy",
     [](ConnectTest& t) {
       ::setenv("FAKE_ORVO_DRIVE_HEALTHZ_STATUS", "503", 1);
       t.preinstall();
     },
     [](const ConnectTest& t) {
       // The agent was started and is left running; the fixture ends it.
       const auto rec = read_record(t.agent.record_path());
       EXPECT_TRUE(rec.has_value());
       if (rec) {
         EXPECT_EQ(::kill(static_cast<pid_t>(std::stol(rec->at("pid"))), 0), 0);
       }
       return std::string("Orvo Drive не ответил после запуска.");
     }},
    {"SessionRequestFails", [](ConnectTest&) { ::setenv("FAKE_ORVO_DRIVE_SESSION_STATUS", "500", 1); },
     [](const ConnectTest& t) {
       const std::string& url = t.app.drive_url;
       return "Orvo Drive не отвечает по адресу " + url + ": " + url + "/agent/session: status code 500";
     }},
    {"SessionNotJson", [](ConnectTest&) { ::setenv("FAKE_ORVO_DRIVE_SESSION", "<html>hello</html>", 1); },
     [](const ConnectTest&) { return std::string("Orvo Drive вернул неожиданный ответ."); }},
    {"SessionWithoutToken", [](ConnectTest&) { ::setenv("FAKE_ORVO_DRIVE_SESSION", R"({"user":"someone"})", 1); },
     [](const ConnectTest&) { return std::string("Orvo Drive вернул неожиданный ответ."); }},
};

// Another user's program on the agent's port gets neither the probe nor the session request,
// and nothing is installed or started in its place.
TEST_F(ConnectTest, AgentPortHeldByAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "a listener of another user needs root to change user in the child";
  testkit::ForeignListener foreign;
  if (foreign.port() == 0) GTEST_SKIP() << "could not start a listener as uid 65534 (setuid not permitted)";
  app.drive_url = foreign.url();
  app.connect();
  EXPECT_EQ(app.status,
            "Адрес Orvo Drive " + foreign.url() + " занят программой другого пользователя — запрос не отправлен.");
  expect_unchanged();
  EXPECT_FALSE(fs::exists(home)) << "nothing may be installed";
  EXPECT_EQ(foreign.bytes_received(), 0u);
}

// A listener on the agent's port that the kernel's tables do not show (another network
// namespace, no /proc/net) is not taken for the agent wherever connect meets it: nothing is sent
// to it, no second agent is installed or started beside it, and the status says why.
struct UnknownOwnerRow {
  const char* name;
  // Arranges the agent side; `tables` is where the client reads the kernel's tables (empty).
  std::function<void(ConnectTest&, const fs::path& tables)> arrange;
};

void PrintTo(const UnknownOwnerRow& row, std::ostream* os) { *os << row.name; }

class ConnectUnknownOwner : public ConnectTest, public ::testing::WithParamInterface<UnknownOwnerRow> {};

const UnknownOwnerRow kUnknownOwners[] = {
    {"AtTheFirstProbe",
     [](ConnectTest& t, const fs::path&) {
       t.stalled_agent.on("/healthz", testkit::Reply::text("ok"));
       t.app.drive_url = t.stalled_agent.url();
     }},
    {"AfterTheStart", [](ConnectTest& t, const fs::path&) { t.preinstall(); }},
    {"AtTheSessionRequest",
     [](ConnectTest& t, const fs::path& tables) {
       // The probe finds the listener in a copy of the real tables; the copy is emptied before
       // the session request connects.
       for (const char* name : {"tcp", "tcp6"}) {
         std::ifstream in(fs::path("/proc/net") / name);
         std::ofstream(tables / name) << in.rdbuf();
       }
       t.stalled_agent.on("/healthz", [tables](const testkit::RecordedRequest&) {
         for (const char* name : {"tcp", "tcp6"}) std::ofstream(tables / name, std::ios::trunc);
         return testkit::Reply::text("ok");
       });
       t.stalled_agent.on("/agent/session", testkit::Reply::text(R"({"token":"t","user":"u"})"));
       t.app.drive_url = t.stalled_agent.url();
     }},
};

TEST_P(ConnectUnknownOwner, IsRefusedAndNothingElseIsStarted) {
  TempDir tables;
  app = App(AppServices{HttpClient(HttpSettings{.listener_tables = tables.path()}), key.public_hex(), kIssuer});
  app.drive_url = agent.url();
  app.gateway_url = gw.url();
  app.user = "earlier user";
  app.repos = {Repo{.id = "kept"}};
  const bool preinstalled = std::string_view(GetParam().name) == "AfterTheStart";
  GetParam().arrange(*this, tables.path());
  app.connect();
  EXPECT_EQ(app.status, "Адрес Orvo Drive " + app.drive_url +
                            " занят программой, владельца которой не удалось проверить (её нет в /proc/net/tcp: "
                            "другое сетевое пространство имён или нет /proc/net) — запрос не отправлен.");
  expect_unchanged();
  EXPECT_EQ(stalled_agent.hits("/agent/session"), 0u);
  EXPECT_EQ(gw.hits(kDownload), 0u);
  if (!preinstalled) {
    EXPECT_FALSE(fs::exists(home)) << "nothing may be installed";
  }
}

INSTANTIATE_TEST_SUITE_P(Where, ConnectUnknownOwner, ::testing::ValuesIn(kUnknownOwners),
                         [](const ::testing::TestParamInfo<UnknownOwnerRow>& row) { return row.param.name; });

TEST_P(ConnectFailure, StopsWithItsStatusAndChangesNothingElse) {
  GetParam().arrange(*this);
  app.connect();
  EXPECT_EQ(app.status, GetParam().status(*this));
  expect_unchanged();
}

INSTANTIATE_TEST_SUITE_P(States, ConnectFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureRow>& row) { return row.param.name; });

}  // namespace
}  // namespace vantrel::desktop
