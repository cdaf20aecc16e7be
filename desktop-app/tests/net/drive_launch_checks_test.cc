// What the launch checks before it starts the agent, and that it starts exactly what it checked:
// agents installed elsewhere and linked in, folders and key files made by others, and a program
// swapped in at the agent's path while the launch is under way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include "vantrel_desktop/net/drive.h"
#include "vantrel_testkit/fake_drive.h"

namespace vantrel::desktop {
namespace {

using namespace vantrel::testkit;
using namespace std::chrono_literals;

constexpr char kIssuer[] = "id.test.invalid";
constexpr char kGateway[] = "https://gateway.test.invalid";
constexpr unsigned kNobody = 65534;

std::string os_text(int err) { return std::system_category().message(err); }

void install_copy(const fs::path& at, unsigned mode) {
  fs::create_directories(at.parent_path());
  fs::copy_file(fake_agent_path(), at, fs::copy_options::overwrite_existing);
  fs::permissions(at, static_cast<fs::perms>(mode));
}

void set_mode(const fs::path& p, unsigned mode) { fs::permissions(p, static_cast<fs::perms>(mode)); }

struct Row {
  const char* name;
  bool needs_root;                 // makes files of another account or of root
  std::function<void(const fs::path& home, const fs::path& outside)> arrange;
  std::function<std::string(const fs::path& home, const fs::path& outside)> refusal;  // empty: starts
};

// Each row arranges a fresh agent home (bin/orvo-drive a private copy of the fake agent unless the
// row says otherwise) and a folder outside it, then launches.
void run_rows(const std::vector<Row>& rows) {
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.needs_root && ::geteuid() != 0) {
      std::printf("row \"%s\" skipped: needs root\n", r.name);
      continue;
    }
    TempDir tmp;
    const fs::path home = tmp / "agent-home";
    const fs::path outside = tmp / "outside";
    fs::create_directories(outside);
    install_copy(drive_executable(home), 0755);
    AgentEnv agent(tmp.path());
    r.arrange(home, outside);
    const auto result = launch_drive(home, kGateway, kIssuer);
    if (!r.refusal) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_TRUE(wait_for_record(agent.record_path()).has_value()) << "the agent did not start";
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), r.refusal(home, outside));
      EXPECT_FALSE(fs::exists(agent.record_path()));
    }
  }
}

std::string refusal(const fs::path& p, const char* why) { return p.string() + ": " + why + "; not started"; }
std::string linked(const fs::path& home) { return drive_executable(home).string() + " (the file its link leads to)"; }

// A package's agent linked in: the file that runs is judged, not the link.
TEST(LaunchChecks, LinkedAgentIsJudgedByTheFileItLeadsToAndTheFoldersAboveIt) {
  const auto link_to = [](const fs::path& target) {
    return [target](const fs::path& home, const fs::path& outside) {
      fs::remove(drive_executable(home));
      fs::create_symlink(outside / target, drive_executable(home));
    };
  };
  const std::vector<Row> rows = {
      {"link to the user's own private agent", false,
       [&](const fs::path& home, const fs::path& outside) {
         install_copy(outside / "lib" / "orvo-drive", 0755);
         link_to("lib/orvo-drive")(home, outside);
       },
       nullptr},
      {"link to root's agent, as a package installs it", true,
       [&](const fs::path& home, const fs::path& outside) {
         install_copy(outside / "lib" / "orvo-drive", 0755);
         ASSERT_EQ(::chown((outside / "lib" / "orvo-drive").c_str(), 0, 0), 0);
         ASSERT_EQ(::chown((outside / "lib").c_str(), 0, 0), 0);
         link_to("lib/orvo-drive")(home, outside);
       },
       nullptr},
      {"link through a second link", false,
       [&](const fs::path& home, const fs::path& outside) {
         install_copy(outside / "lib" / "orvo-drive-1.2", 0755);
         fs::create_symlink("orvo-drive-1.2", outside / "lib" / "orvo-drive");
         link_to("lib/orvo-drive")(home, outside);
       },
       nullptr},
      {"link to a script that starts the agent, as packages often install", false,
       [&](const fs::path& home, const fs::path& outside) {
         fs::create_directories(outside / "lib");
         std::ofstream(outside / "lib" / "orvo-drive") << "#!/bin/sh\nexec '" << fake_agent_path().string() << "'\n";
         set_mode(outside / "lib" / "orvo-drive", 0755);
         link_to("lib/orvo-drive")(home, outside);
       },
       nullptr},
      {"link to a file others may write", false,
       [&](const fs::path& home, const fs::path& outside) {
         install_copy(outside / "lib" / "orvo-drive", 0775);
         link_to("lib/orvo-drive")(home, outside);
       },
       [](const fs::path& home, const fs::path&) { return refusal(linked(home), "writable by group or others"); }},
      {"link to another user's file", true,
       [&](const fs::path& home, const fs::path& outside) {
         install_copy(outside / "lib" / "orvo-drive", 0755);
         ASSERT_EQ(::chown((outside / "lib" / "orvo-drive").c_str(), kNobody, kNobody), 0);
         link_to("lib/orvo-drive")(home, outside);
       },
       [](const fs::path& home, const fs::path&) { return refusal(linked(home), "owned by another user"); }},
      {"link into a folder others may write", false,
       [&](const fs::path& home, const fs::path& outside) {
         install_copy(outside / "lib" / "orvo-drive", 0755);
         set_mode(outside / "lib", 0777);
         link_to("lib/orvo-drive")(home, outside);
       },
       [](const fs::path&, const fs::path& outside) { return refusal(outside / "lib", "writable by group or others"); }},
      {"link into a folder of another user, further up", true,
       [&](const fs::path& home, const fs::path& outside) {
         install_copy(outside / "lib" / "orvo-drive", 0755);
         ASSERT_EQ(::chown(outside.c_str(), kNobody, kNobody), 0);
         link_to("lib/orvo-drive")(home, outside);
       },
       [](const fs::path&, const fs::path& outside) { return refusal(outside, "owned by another user"); }},
      {"link that leads nowhere", false, link_to("missing"),
       [](const fs::path&, const fs::path&) { return os_text(ENOENT); }},
      {"link to a folder", false, link_to("."),
       [](const fs::path& home, const fs::path&) {
         return refusal(drive_executable(home), "not a regular file");
       }},
  };
  run_rows(rows);
}

// The agent home, its bin folder and the agent's keys: anything another account could have made or
// may still change is refused with a text naming it.
TEST(LaunchChecks, AgentHomeBinKeyStoreAndPrivateKeyFollowTheSameRule) {
  const std::vector<Row> rows = {
      {"home others may write", false, [](const fs::path& home, const fs::path&) { set_mode(home, 0777); },
       [](const fs::path& home, const fs::path&) { return refusal(home, "writable by group or others"); }},
      {"home of another user", true,
       [](const fs::path& home, const fs::path&) { ASSERT_EQ(::chown(home.c_str(), kNobody, kNobody), 0); },
       [](const fs::path& home, const fs::path&) { return refusal(home, "owned by another user"); }},
      {"bin the group may write", false, [](const fs::path& home, const fs::path&) { set_mode(home / "bin", 0775); },
       [](const fs::path& home, const fs::path&) { return refusal(home / "bin", "writable by group or others"); }},
      {"bin of another user", true,
       [](const fs::path& home, const fs::path&) {
         ASSERT_EQ(::chown((home / "bin").c_str(), kNobody, kNobody), 0);
       },
       [](const fs::path& home, const fs::path&) { return refusal(home / "bin", "owned by another user"); }},
      {"bin a link", false,
       [](const fs::path& home, const fs::path& outside) {
         fs::rename(home / "bin", outside / "bin");
         fs::create_directory_symlink(outside / "bin", home / "bin");
       },
       [](const fs::path& home, const fs::path&) { return refusal(home / "bin", "not a folder"); }},
      {"key store made by another user", true,
       [](const fs::path& home, const fs::path&) {
         fs::create_directories(drive_keystore(home));
         ASSERT_EQ(::chown(drive_keystore(home).c_str(), kNobody, kNobody), 0);
       },
       [](const fs::path& home, const fs::path&) { return refusal(drive_keystore(home), "owned by another user"); }},
      {"key store others may write", false,
       [](const fs::path& home, const fs::path&) {
         fs::create_directories(drive_keystore(home));
         set_mode(drive_keystore(home), 0777);
       },
       [](const fs::path& home, const fs::path&) {
         return refusal(drive_keystore(home), "writable by group or others");
       }},
      {"private key made by another user", true,
       [](const fs::path& home, const fs::path&) {
         write_bytes(drive_private_key(home), {'k'});
         ASSERT_EQ(::chown(drive_private_key(home).c_str(), kNobody, kNobody), 0);
       },
       [](const fs::path& home, const fs::path&) { return refusal(drive_private_key(home), "owned by another user"); }},
      {"private key the group may write", false,
       [](const fs::path& home, const fs::path&) {
         write_bytes(drive_private_key(home), {'k'});
         set_mode(drive_private_key(home), 0660);
       },
       [](const fs::path& home, const fs::path&) {
         return refusal(drive_private_key(home), "writable by group or others");
       }},
      {"the user's own key store and private key", false,
       [](const fs::path& home, const fs::path&) {
         fs::create_directories(drive_keystore(home));
         write_bytes(drive_private_key(home), {'k'});
         set_mode(drive_private_key(home), 0600);
       },
       nullptr},
      {"root's key store", true,
       [](const fs::path& home, const fs::path&) {
         fs::create_directories(drive_keystore(home));
         ASSERT_EQ(::chown(drive_keystore(home).c_str(), 0, 0), 0);
       },
       nullptr},
  };
  run_rows(rows);
}

// Another account that may write the agent's folder replaces bin/orvo-drive the moment the launch
// has looked at it. Whatever the launch opened is what runs; the impostor never does.
TEST(LaunchChecks, AProgramSwappedInAfterTheChecksIsNotStarted) {
  TempDir tmp;
  const fs::path home = tmp / "agent-home";
  install_copy(drive_executable(home), 0755);
  AgentEnv agent(tmp.path());
  const fs::path marker = tmp / "impostor-ran";
  const fs::path impostor = home / "bin" / "impostor";
  {
    std::ofstream(impostor) << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
  }
  set_mode(impostor, 0755);

  // The swap lands on the first thing the launch does to the agent's file that the kernel reports.
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, (home / "bin").c_str(), IN_OPEN | IN_ACCESS | IN_CLOSE_NOWRITE | IN_ATTRIB),
            0);
  std::atomic<bool> stop{false};
  std::atomic<bool> swapped{false};
  std::thread swapper([&] {
    alignas(inotify_event) char buf[4096];
    while (!stop && !swapped) {
      pollfd p{watch, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::read(watch, buf, sizeof buf);
      for (ssize_t off = 0; off < n && !swapped;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        if (ev->len > 0 && std::string_view(ev->name) == "orvo-drive") {
          swapped = ::rename(impostor.c_str(), drive_executable(home).c_str()) == 0;
        }
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
  });
  const auto result = launch_drive(home, kGateway, kIssuer);
  const auto record = result ? wait_for_record(agent.record_path(), 5s) : std::nullopt;
  stop = true;
  swapper.join();
  ::close(watch);
  std::this_thread::sleep_for(300ms);  // an impostor started by the launch would have run by now

  EXPECT_FALSE(fs::exists(marker)) << "the program swapped in after the checks ran as this user";
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(record.has_value()) << "the checked agent did not start";
}

}  // namespace
}  // namespace vantrel::desktop
