// Where the HTTP facility lets a redirect lead, and whose loopback listeners it talks to. The
// redirect rows run against servers on addresses of every zone, all on the loopback interface of
// a network namespace of the test's own, so no row depends on this machine's own addresses.
#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vantrel_desktop/net/http.h"
#include "vantrel_testkit/scoped_env.h"
#include "vantrel_testkit/temp_dir.h"
#include "vantrel_testkit/test_server.h"

namespace vantrel::desktop {
namespace {

using testkit::Reply;
using testkit::TestServer;
using namespace std::chrono_literals;

constexpr int kNoPrivilege = 77;

// Brings up the loopback interface of the current (fresh) network namespace and puts `addresses`
// (IPv4) on it as aliases. False with a message on standard error when the kernel refuses.
bool loopback_with(const std::vector<std::string>& addresses) {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq up{};
  std::strncpy(up.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(s, SIOCGIFFLAGS, &up) == 0;
  up.ifr_flags = static_cast<short>(up.ifr_flags | IFF_UP | IFF_RUNNING);
  ok = ok && ::ioctl(s, SIOCSIFFLAGS, &up) == 0;
  for (std::size_t i = 0; ok && i < addresses.size(); ++i) {
    ifreq alias{};
    const std::string name = "lo:" + std::to_string(i + 1);
    std::memcpy(alias.ifr_name, name.c_str(), std::min<std::size_t>(name.size(), IFNAMSIZ - 1));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ok = ::inet_pton(AF_INET, addresses[i].c_str(), &a.sin_addr) == 1;
    std::memcpy(&alias.ifr_addr, &a, sizeof a);
    ok = ok && ::ioctl(s, SIOCSIFADDR, &alias) == 0;
    if (!ok) std::fprintf(stderr, "cannot put %s on lo: %s\n", addresses[i].c_str(), std::strerror(errno));
  }
  ::close(s);
  return ok;
}

// Runs `body` in a child process with a network namespace of its own whose loopback interface
// also carries `addresses`. Returns the child's exit code: 0 when its expectations held,
// kNoPrivilege when no namespace could be made.
int in_own_network(const std::vector<std::string>& addresses, const std::function<void()>& body) {
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (::unshare(CLONE_NEWNET) != 0) ::_exit(kNoPrivilege);
    if (!loopback_with(addresses)) ::_exit(2);
    body();
    std::fflush(stdout);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// This machine's name when it resolves to a loopback address, or nullopt.
std::optional<std::string> loopback_host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || std::string_view(name) == "localhost") return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &res) != 0) return std::nullopt;
  const bool loopback = (ntohl(reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr.s_addr) >> 24) == 127;
  ::freeaddrinfo(res);
  return loopback ? std::optional<std::string>(name) : std::nullopt;
}

TEST(HttpZones, HostZonesOfAddressLiterals) {
  const std::pair<const char*, std::optional<NetZone>> cases[] = {
      {"localhost", NetZone::Loopback},     {"127.0.0.1", NetZone::Loopback},    {"127.9.8.7", NetZone::Loopback},
      {"::1", NetZone::Loopback},           {"::ffff:127.0.0.1", NetZone::Loopback},
      {"0.0.0.0", NetZone::Loopback},       {"::", NetZone::Loopback},           {"169.254.169.254", NetZone::LinkLocal},
      {"fe80::1", NetZone::LinkLocal},      {"10.0.0.1", NetZone::Private},      {"172.16.0.1", NetZone::Private},
      {"172.31.255.255", NetZone::Private}, {"192.168.1.1", NetZone::Private},   {"100.64.0.1", NetZone::Private},
      {"100.127.255.254", NetZone::Private}, {"fd00::1", NetZone::Private},      {"fc00::1", NetZone::Private},
      {"::ffff:10.1.2.3", NetZone::Private}, {"172.32.0.1", NetZone::Public},    {"100.128.0.1", NetZone::Public},
      {"100.63.255.255", NetZone::Public},  {"192.0.2.1", NetZone::Public},      {"8.8.8.8", NetZone::Public},
      {"2001:db8::1", NetZone::Public},     {"gateway.example", std::nullopt},   {"127.0.0.1.example", std::nullopt},
  };
  for (const auto& [host, zone] : cases) EXPECT_EQ(host_zone(host), zone) << host;
}

// Servers on one address of each zone; each row is a chain of redirects ending at "/final".
TEST(HttpZones, RedirectsLeadOutwardAndWithinTheirZoneNeverInward) {
  const std::vector<std::string> addresses = {"10.1.2.3", "192.168.7.7", "100.64.7.7", "169.254.7.7",
                                              "198.51.100.7", "203.0.113.7"};
  const int code = in_own_network(addresses, [&] {
    testkit::ScopedEnv env{"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"};
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      env.unset(name);
    TestServer loop;
    TestServer priv10(nullptr, "10.1.2.3");
    TestServer priv192(nullptr, "192.168.7.7");
    TestServer cgnat(nullptr, "100.64.7.7");
    TestServer link(nullptr, "169.254.7.7");
    TestServer pub(nullptr, "198.51.100.7");
    TestServer pub2(nullptr, "203.0.113.7");
    struct At {
      TestServer* server;
      std::string host;
    };
    const At L{&loop, "127.0.0.1"}, LH{&loop, "localhost"}, ANY{&loop, "0.0.0.0"}, P10{&priv10, "10.1.2.3"},
        P192{&priv192, "192.168.7.7"}, CG{&cgnat, "100.64.7.7"}, LL{&link, "169.254.7.7"},
        PUB{&pub, "198.51.100.7"}, PUB2{&pub2, "203.0.113.7"};
    struct Row {
      std::vector<At> chain;  // the first answers the request, each redirects to the next
      bool arrives;
    };
    std::vector<Row> rows = {
        // Within a zone, the same host included.
        {{P10, P10}, true},
        {{P10, P192}, true},
        {{CG, CG}, true},
        {{CG, P10}, true},
        {{LL, LL}, true},
        {{PUB, PUB}, true},
        {{PUB, PUB2}, true},
        {{L, LH}, true},
        // Outward.
        {{P10, PUB}, true},
        {{LL, P10}, true},
        {{L, P10}, true},
        {{L, PUB}, true},
        {{L, P10, PUB, PUB2}, true},
        // Inward.
        {{P10, L}, false},
        {{P10, LH}, false},
        {{P10, LL}, false},
        {{CG, ANY}, false},
        {{LL, L}, false},
        {{PUB, P10}, false},
        {{PUB, P192}, false},
        {{PUB, CG}, false},
        {{PUB, LL}, false},
        {{PUB, L}, false},
        {{PUB, LH}, false},
        {{PUB, ANY}, false},
        // A chain remembers where it has been.
        {{P10, PUB, P10}, false},
        {{PUB, PUB2, L}, false},
        {{L, PUB, P192}, false},
    };
    if (const auto name = loopback_host_name()) {
      rows.push_back({{PUB, At{&loop, *name}}, false});  // a name is checked on its address
      rows.push_back({{L, At{&loop, *name}}, true});
    } else {
      std::printf("rows for a host name that resolves to loopback skipped: this machine's name does not\n");
    }

    const HttpClient http;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const auto& chain = rows[r].chain;
      std::string trace;
      for (const auto& at : chain) trace += " -> " + at.host;
      SCOPED_TRACE(trace);
      const auto path = [&](std::size_t i) { return "/row" + std::to_string(r) + "-" + std::to_string(i); };
      const auto url = [&](std::size_t i) { return chain[i].server->url(chain[i].host) + path(i); };
      for (std::size_t i = 0; i + 1 < chain.size(); ++i) chain[i].server->on(path(i), Reply::redirect(url(i + 1)));
      chain.back().server->on(path(chain.size() - 1), Reply::text("arrived"));

      const auto got = http.get_text({.url = url(0), .authorization = "Bearer t"});
      if (rows[r].arrives) {
        EXPECT_TRUE(got.has_value()) << got.error().text;
      } else {
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().stage, HttpFailure::Stage::Request);
        EXPECT_NE(got.error().text.find("refused"), std::string::npos) << got.error().text;
        EXPECT_EQ(chain.back().server->hits(path(chain.size() - 1)), 0u) << "the refused hop reached its server";
      }
    }
  });
  if (code == kNoPrivilege) GTEST_SKIP() << "no network namespace could be made";
  EXPECT_EQ(code, 0) << "see the child's failures above";
}

// The agent run by root (a system service, a container's port proxy) is used: root can read this
// user's memory anyway. Run as an ordinary user against a listener of root.
TEST(HttpZones, RootsLoopbackListenerIsUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the listener and to become another user";
  // The child is forked before the server's threads exist: a child of a process with threads may
  // only make async-signal-safe calls, and one forked while a server thread held the allocator's
  // lock waited for it for ever (seen under the address checker). It learns the server's two
  // addresses through a pipe.
  int to_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  std::fflush(stdout);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(to_child[1]);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
      ::_exit(kNoPrivilege);
    std::string urls;
    char buffer[256];
    for (ssize_t n; (n = ::read(to_child[0], buffer, sizeof buffer)) > 0;) urls.append(buffer, static_cast<std::size_t>(n));
    const std::size_t newline = urls.find('\n');
    if (newline == std::string::npos) ::_exit(3);
    const std::string by_address = urls.substr(0, newline), by_name = urls.substr(newline + 1);
    const HttpClient http;
    const auto probed = http.probe({.url = by_address + "/healthz", .total_timeout = 2000ms});
    EXPECT_TRUE(probed.has_value()) << probed.error().text;
    const auto keys = http.get_text({.url = by_name + "/agent/keys/r1"});
    EXPECT_TRUE(keys.has_value()) << keys.error().text;
    std::fflush(stdout);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  ::close(to_child[0]);
  TestServer agent;  // owned by root
  agent.on("/healthz", Reply::text("ok"));
  agent.on("/agent/keys/r1", Reply::text(R"({"device_key":"k"})"));
  const std::string urls = agent.url() + "\n" + agent.url("localhost");
  // A child that could not change user has left: the write then fails rather than kill the test.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  const bool sent = ::write(to_child[1], urls.data(), urls.size()) == static_cast<ssize_t>(urls.size());
  ::close(to_child[1]);
  std::signal(SIGPIPE, previous);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoPrivilege) GTEST_SKIP() << "could not become uid 65534";
  ASSERT_TRUE(sent);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the child's failures above";
  EXPECT_EQ(agent.hits("/agent/keys/r1"), 1u);
}

// A listener missing from the kernel's tables (another network namespace, no /proc/net) is not
// taken for this user's: nothing is sent, and the failure says why.
TEST(HttpZones, ListenerMissingFromTheTablesGetsNothingAndSaysSo) {
  testkit::TempDir empty("vantrel-no-tables");
  TestServer agent;
  agent.on("/healthz", Reply::text("ok"));
  agent.on("/agent/session", Reply::text("{}"));
  const HttpClient http(HttpSettings{.listener_tables = empty.path()});
  const auto probed = http.probe({.url = agent.url() + "/healthz", .total_timeout = 2000ms});
  ASSERT_FALSE(probed.has_value());
  EXPECT_EQ(probed.error().cause, HttpFailure::Cause::UnknownListener);
  const auto session = http.get_text({.url = agent.url("localhost") + "/agent/session"});
  ASSERT_FALSE(session.has_value());
  EXPECT_EQ(session.error().cause, HttpFailure::Cause::UnknownListener);
  EXPECT_NE(session.error().text.find("cannot tell who owns"), std::string::npos) << session.error().text;
  EXPECT_TRUE(agent.requests().empty());
  // Control: the real tables find this user's listener.
  EXPECT_TRUE(HttpClient().probe({.url = agent.url() + "/healthz", .total_timeout = 2000ms}).has_value());
}

}  // namespace
}  // namespace vantrel::desktop
