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
  MapSource::Stored stored;
  stored.put(std::string_view(storage->data(), 40), std::span(base + 80, 2));
  stored.put(std::string_view(storage->data() + 40, 40), std::span(base + 82, 2));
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

// Keys that spell an id live in a table by the id's bytes, any other key by its text: both
// answer by exact key, by text and by id alike, through growth and replacement.
TEST(MapSource, KeptBytesAnswerAlikeByTextAndByIdThroughGrowthAndReplacement) {
  constexpr std::size_t kIds = 3000;  // several doublings of the table
  auto storage = std::make_shared<std::vector<std::uint8_t>>(kIds + 3);
  for (std::size_t i = 0; i < storage->size(); ++i) (*storage)[i] = static_cast<std::uint8_t>(i * 7);
  const std::uint8_t* base = storage->data();
  const auto id_text = [](std::size_t i) {
    std::string s = std::to_string(i * 2654435761u);
    return std::string(40 - s.size(), 'a') + s;
  };
  MapSource::Stored stored;
  std::vector<std::string> keys;  // the views below point into these
  keys.reserve(kIds + 3);
  for (std::size_t i = 0; i < kIds; ++i) keys.push_back(id_text(i));
  keys.push_back("ABCDEF" + id_text(0).substr(6));  // upper case: an exact-text key only
  keys.push_back(id_text(1).substr(0, 39));         // too short to be an id
  keys.push_back(id_text(2));                       // the same key again: replaces
  for (std::size_t i = 0; i < keys.size(); ++i) stored.put(keys[i], std::span(base + i, 1));
  MapSource src;
  src.keep_stored(storage, std::move(stored));

  for (std::size_t i = 0; i < kIds; ++i) {
    const std::size_t want = i == 2 ? kIds + 2 : i;
    const auto by_text = src.lend_object(keys[i]);
    const auto by_id = src.lend_by_id(git::oid_from_hex(keys[i]).value());
    ASSERT_TRUE(by_text && by_id) << keys[i];
    EXPECT_EQ(by_text->data(), base + want) << keys[i];
    EXPECT_EQ(by_id->data(), base + want) << keys[i];
    EXPECT_EQ(by_id->size(), 1u);
  }
  EXPECT_EQ(src.lend_object(keys[kIds])->data(), base + kIds);
  EXPECT_EQ(src.lend_object(keys[kIds + 1])->data(), base + kIds + 1);
  // The upper-case key's id, asked as the store asks, is another key: it is not stored.
  const std::string lower_of_upper = "abcdef" + id_text(0).substr(6);
  const auto upper_id = git::oid_from_hex(keys[kIds]).value();
  EXPECT_EQ(src.lend_by_id(upper_id), std::nullopt);
  EXPECT_EQ(src.lend_object(lower_of_upper), std::nullopt);
  EXPECT_EQ(src.lend_by_id(git::oid_from_hex(std::string(40, 'f')).value()), std::nullopt);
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
