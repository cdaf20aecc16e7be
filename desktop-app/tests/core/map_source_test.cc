// MapSource: exact-key lookups over the decoded object map.
#include "vantrel_desktop/core/map_source.h"

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "vantrel_core_git/vc.h"
#include "vantrel_testkit/seal.h"

namespace vantrel::desktop {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(MapSource, LooksKeysUpByExactBytes) {
  const std::string id = "0123456789abcdef0123456789abcdef01234567";
  MapSource src;
  EXPECT_EQ(src.get_object(id).value(), std::nullopt);  // empty map

  src.objects[id] = Bytes{1, 2, 3};
  auto hit = src.get_object(id);
  ASSERT_TRUE(hit && *hit);
  EXPECT_EQ(**hit, (Bytes{1, 2, 3}));
  (*hit)->push_back(4);  // the answer is the caller's own copy
  EXPECT_EQ(src.objects[id], (Bytes{1, 2, 3}));

  std::string upper = id;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& miss : {upper, " " + id, id + " ", id.substr(0, 39), id.substr(0, 7), std::string()}) {
    auto r = src.get_object(miss);
    ASSERT_TRUE(r) << miss;  // MapSource never fails, it only misses
    EXPECT_EQ(*r, std::nullopt) << miss;
  }
}

// Bytes kept where they were decoded answer like entries of `objects`: by exact key, `objects`
// first, and get_object hands out a copy.
TEST(MapSource, KeptBytesAnswerByExactKeyAfterTheMap) {
  const std::string id = "0123456789abcdef0123456789abcdef01234567", other = "f" + id.substr(1);
  auto storage = std::make_shared<std::string>(id + other + "\x01\x02\x03\x04");
  const auto* base = reinterpret_cast<const std::uint8_t*>(storage->data());
  MapSource::StoredViews stored;
  stored.emplace(std::string_view(storage->data(), 40), std::span(base + 80, 2));
  stored.emplace(std::string_view(storage->data() + 40, 40), std::span(base + 82, 2));
  MapSource src;
  src.objects[other] = Bytes{9};  // the map's own entry wins over a kept one
  src.keep_stored(storage, std::move(stored));
  storage.reset();  // the source keeps it alive

  const auto lent = src.lend_object(id);
  ASSERT_TRUE(lent);
  EXPECT_EQ(Bytes(lent->begin(), lent->end()), (Bytes{1, 2}));
  auto copy = src.get_object(id);
  ASSERT_TRUE(copy && *copy);
  EXPECT_EQ(**copy, (Bytes{1, 2}));
  EXPECT_NE((*copy)->data(), lent->data());
  EXPECT_EQ(src.get_object(other).value(), Bytes{9});
  std::string upper = id;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& miss : {upper, id.substr(0, 39), id + " "}) {
    EXPECT_EQ(src.lend_object(miss), std::nullopt) << miss;
    EXPECT_EQ(src.get_object(miss).value(), std::nullopt) << miss;
  }
}

TEST(MapSource, UpperCaseKeysAreNeverFoundByLoads) {
  // Correctly sealed objects stored under upper-case keys: the store asks in lower case only.
  const auto keys = testkit::make_repo_keys();
  const auto dek = testkit::open_dek(keys);
  const std::string content = "hello\n";
  const std::string id = "ce013625030ba8dba906f756967f9e9ca394464a";  // git's id of the blob "hello\n"
  const Bytes plain(content.begin(), content.end());

  MapSource lower, upper;
  lower.objects[id] = testkit::seal_object(keys.dek, id, plain);
  std::string up = id;
  for (auto& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upper.objects[up] = testkit::seal_object(keys.dek, id, plain);

  const auto oid = git::oid_from_hex(up);
  ASSERT_TRUE(oid);
  auto ok = git::vc::load_enc(lower, dek, *oid, git::vc::ObjectKind::Blob);
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(*ok, plain);
  auto miss = git::vc::load_enc(upper, dek, *oid, git::vc::ObjectKind::Blob);
  ASSERT_FALSE(miss);
  EXPECT_EQ(miss.error(), git::GitError::not_found());
}

}  // namespace
}  // namespace vantrel::desktop
