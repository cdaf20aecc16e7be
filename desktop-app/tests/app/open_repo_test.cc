// open_repo against a local agent and gateway serving hand-made objects: where the device key
// comes from and how often the agent is asked, how each request failure reads, the URLs the
// id goes into, and the shapes of head tree that open without a git repository behind them.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "vantrel_desktop/app/app.h"
#include "vantrel_desktop/core/keystore_cache.h"
#include "vantrel_testkit/free_port.h"
#include "vantrel_testkit/gateway_texts.h"
#include "vantrel_testkit/scoped_env.h"
#include "vantrel_testkit/seal.h"
#include "vantrel_testkit/temp_dir.h"
#include "vantrel_testkit/test_server.h"

namespace vantrel::desktop {
namespace {

using testkit::Reply;
using testkit::TreeEntrySpec;
using namespace std::chrono_literals;

constexpr char kOk0[] = "Расшифровано локально файлов: 0 — сервер отдал только шифротекст.";

std::string unknown_listener_status(const std::string& drive_url) {
  return "Адрес Orvo Drive " + drive_url +
         " занят программой, владельца которой не удалось проверить (её нет в /proc/net/tcp: другое сетевое "
         "пространство имён или нет /proc/net) — запрос не отправлен.";
}

class OpenRepo : public ::testing::Test {
 public:
  OpenRepo() { env.set("ORVO_HOME", home.path().string()); }

  // Serves `id`'s key, bundle and object map for a head commit over `tree`; returns the head.
  std::string serve(const std::string& id, const std::vector<TreeEntrySpec>& tree) {
    const std::string head = objects.add_commit(objects.add_tree(tree));
    const std::string segment = encode_path_segment(id);
    drive.on("/agent/keys/" + segment, Reply::text(testkit::device_key_json(keys.device_key_hex)));
    gateway.on("/v1/repos/" + segment + "/epochs/0", Reply::text(testkit::bundle_json(keys)));
    gateway.on("/v1/repos/" + segment + "/objects", Reply::text(testkit::object_map_json(objects.sealed(keys.dek))));
    return head;
  }

  App make_app(const std::string& id, const std::string& head, HttpSettings settings = {}) {
    App app(AppServices{.http = HttpClient(std::move(settings))});
    app.gateway_url = gateway.url();
    app.drive_url = drive.url();
    app.token = "tok";
    app.repos = {Repo{.id = id, .head = head}};
    return app;
  }

  testkit::TempDir home{"vantrel-open-home"};
  testkit::ScopedEnv env;
  testkit::RepoKeys keys = testkit::make_repo_keys();
  testkit::ObjectSet objects;
  testkit::TestServer drive;
  testkit::TestServer gateway;
};

TEST_F(OpenRepo, TheIdIsOnePercentEncodedSegmentOfEveryUrl) {
  const std::string id = "team/a b?#%é";
  const std::string segment = "team%2Fa%20b%3F%23%25%C3%A9";
  const std::string head = serve(id, {{"100644", "a.txt", objects.add_blob("hello\n")}});
  App app = make_app(id, head);
  app.open_repo(id);
  ASSERT_EQ(app.status, "Расшифровано локально файлов: 1 — сервер отдал только шифротекст.");
  EXPECT_EQ(app.files, (std::vector<std::pair<std::string, std::string>>{{"a.txt", "hello\n"}}));
  std::vector<std::string> targets;
  for (const auto& r : drive.requests()) targets.push_back(r.target);
  for (const auto& r : gateway.requests()) targets.push_back(r.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"/agent/keys/" + segment, "/v1/repos/" + segment + "/epochs/0",
                                               "/v1/repos/" + segment + "/objects"}));
}

TEST_F(OpenRepo, HeadTreesWithoutOrdinaryFiles) {
  const std::string submodule = "0123456789abcdef0123456789abcdef01234567";
  struct Row {
    const char* name;
    std::vector<TreeEntrySpec> tree;
    std::string status;
    std::vector<std::pair<std::string, std::string>> files;
  } rows[] = {
      {"no files at all", {}, kOk0, {}},
      {"a submodule beside a file",
       {{"100644", "a.txt", objects.add_blob("x")}, {"160000", "lib", submodule}},
       "Расшифровано локально файлов: 2 — сервер отдал только шифротекст.",
       {{"a.txt", "x"}, {"lib", "Подмодуль: lib → коммит " + submodule}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string id = std::string("r-") + row.name;
    App app = make_app(id, serve(id, row.tree));
    app.files = {{"stale", "from before"}};
    app.open_repo(id);
    EXPECT_EQ(app.status, row.status);
    EXPECT_EQ(app.files, row.files);
    EXPECT_EQ(app.selected, id);
  }
}

// Where the key comes from decides whether the agent is asked: an entry in the cache, even an
// empty or a broken one, is used and never fetched again.
TEST_F(OpenRepo, CachedKeysAreUsedAsTheyAreAndTheAgentIsNotAskedAgain) {
  struct Row {
    const char* name;
    std::optional<std::string> cached;  // put in the cache before the first open
    std::string agent_key;              // what the agent hands out
    std::string status;                 // of both opens
    std::size_t agent_requests;         // after both opens
  } rows[] = {
      {"empty cache entry", "", keys.device_key_hex,
       "Расшифровка не удалась: device-ключ должен быть 64 байта", 0},
      {"agent key not hex", std::nullopt, std::string(128, 'g'), "Расшифровка не удалась: device-ключ не в hex", 1},
      {"good key from the agent", std::nullopt, keys.device_key_hex, kOk0, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string id = std::string("k-") + std::to_string(&row - rows);
    const std::string head = serve(id, {});
    drive.on("/agent/keys/" + id, Reply::text(testkit::device_key_json(row.agent_key)));
    if (row.cached) {
      ASSERT_TRUE(keystore_cache::backend::store(id, *row.cached));
    }
    App app = make_app(id, head);
    app.open_repo(id);
    EXPECT_EQ(app.status, row.status);
    app.open_repo(id);
    EXPECT_EQ(app.status, row.status);
    EXPECT_EQ(drive.hits("/agent/keys/" + id), row.agent_requests);
    EXPECT_EQ(keystore_cache::backend::load(id).has_value(), true);
  }
}

// The transfer library's connect failures say how long the attempt took ("after 1 ms"), which
// differs between two attempts; everything else in the text must match.
std::string without_elapsed_time(std::string text) {
  for (std::size_t at = text.find("after "); at != std::string::npos; at = text.find("after ", at + 1)) {
    std::size_t end = at + 6;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end > at + 6 && text.compare(end, 3, " ms") == 0) text.replace(at + 6, end - at - 6, "N");
  }
  return text;
}

// A key request that fails on the way reads as the agent's failure, with the client's own text,
// and caches nothing.
TEST_F(OpenRepo, KeyRequestsThatFailOnTheWay) {
  testkit::TestServer stalled;
  Reply stall = Reply::text(testkit::device_key_json(keys.device_key_hex));
  stall.stall_after = 3;
  stalled.on("/agent/keys/r1", stall);
  testkit::TestServer unknown_owner;
  unknown_owner.on("/agent/keys/r1", Reply::text(testkit::device_key_json(keys.device_key_hex)));
  testkit::TempDir no_tables("vantrel-no-tables");

  struct Row {
    const char* name;
    std::string drive_url;
    HttpSettings settings;
    std::function<std::string(const std::string& client_text)> status;
  } rows[] = {
      {"refused", "http://127.0.0.1:" + std::to_string(testkit::free_port()), {},
       [](const std::string& t) { return "Orvo Drive — ошибка получения ключа: " + t; }},
      {"stalled", stalled.url(), HttpSettings{.stall_limit = 1s},
       [](const std::string& t) { return "Orvo Drive — ошибка получения ключа: " + t; }},
      {"listener whose owner cannot be found", unknown_owner.url(), HttpSettings{.listener_tables = no_tables.path()},
       [&](const std::string&) { return unknown_listener_status(unknown_owner.url()); }},
  };
  const std::string head = serve("r1", {});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    App app = make_app("r1", head, row.settings);
    app.drive_url = row.drive_url;
    app.open_repo("r1");
    // The client's own text for the same request, asked again.
    const auto again = HttpClient(row.settings).get_text({.url = row.drive_url + "/agent/keys/r1"});
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(without_elapsed_time(app.status), without_elapsed_time(row.status(again.error().text)));
    EXPECT_FALSE(keystore_cache::backend::load("r1").has_value()) << "nothing is cached";
    EXPECT_TRUE(app.files.empty());
  }
  EXPECT_TRUE(unknown_owner.requests().empty()) << "nothing reaches a listener whose owner is unknown";
  EXPECT_TRUE(gateway.requests().empty());
}

// The head comes from the list as it is now: an id that left it has no head, found out only
// after the key, the bundle and the object map have passed.
TEST_F(OpenRepo, AnIdNoLongerInTheListHasNoHead) {
  const std::string head = serve("gone", {{"100644", "a", objects.add_blob("a")}});
  App app = make_app("other", head);
  app.open_repo("gone");
  EXPECT_EQ(app.status, "Расшифровка не удалась: неверный oid head");
  EXPECT_TRUE(app.files.empty());
  EXPECT_EQ(gateway.hits("/v1/repos/gone/epochs/0"), 1u);
  EXPECT_EQ(gateway.hits("/v1/repos/gone/objects"), 1u);
}

}  // namespace
}  // namespace vantrel::desktop
