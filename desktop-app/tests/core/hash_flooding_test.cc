// Tables keyed by text the gateway chose. Keys prepared to collide under the standard library's
// fixed-seed string hash must not pile up in one bucket: every insert would then compare with
// all the earlier keys, and an object map of a few megabytes would block the open for minutes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel_desktop/core/decrypt.h"
#include "vantrel_desktop/core/map_source.h"
#include "vantrel_desktop/core/records.h"
#include "vantrel_testkit/gateway_texts.h"
#include "vantrel_testkit/seal.h"

namespace vantrel::desktop {
namespace {

// libstdc++'s std::hash of a string on a 64-bit target: words of 8 bytes folded into a state
// under a fixed seed, then a final mix. The fold is invertible, so the last word can be chosen
// to bring the state to any value: keys of equal length brought to one state share the hash.
constexpr std::uint64_t kMul = 0xc6a4a7935bd1e995ULL;
constexpr std::uint64_t kSeed = 0xc70f6907ULL;
constexpr std::size_t kKeyLength = 24;

std::uint64_t shift_mix(std::uint64_t v) { return v ^ (v >> 47); }  // its own inverse

std::uint64_t inverse(std::uint64_t odd) {
  std::uint64_t x = odd;  // Newton's iteration, exact modulo 2^64 after five steps
  for (int i = 0; i < 5; ++i) x *= 2 - odd * x;
  return x;
}

// `count` distinct keys of ASCII bytes 1..127, none of them an object id, that the standard
// string hash sends to one value.
std::vector<std::string> colliding_keys(std::size_t count) {
  const std::uint64_t mul_inverse = inverse(kMul);
  const std::uint64_t target = 0x0123456789abcdefULL;  // the state after the last word
  std::mt19937_64 random(26);
  std::vector<std::string> keys;
  keys.reserve(count);
  std::string key(kKeyLength, '\0');
  while (keys.size() < count) {
    const std::uint64_t letters[2] = {random(), random()};  // 16 letters g..v, 4 bits each
    for (std::size_t i = 0; i < 16; ++i) key[i] = static_cast<char>('g' + ((letters[i / 8] >> (4 * (i % 8))) & 15));
    std::uint64_t h = kSeed ^ (kKeyLength * kMul);
    for (std::size_t i = 0; i + 8 < kKeyLength; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, key.data() + i, 8);
      h = (h ^ (shift_mix(w * kMul) * kMul)) * kMul;
    }
    const std::uint64_t data = h ^ (target * mul_inverse);
    const std::uint64_t last = shift_mix(data * mul_inverse) * mul_inverse;
    std::memcpy(key.data() + kKeyLength - 8, &last, 8);
    if (key.find('\0') != std::string::npos ||
        std::any_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
      continue;  // not ASCII: another prefix
    }
    keys.push_back(key);
  }
  return keys;
}

std::string json_key(std::string_view key) {
  std::string out = "\"";
  for (const char c : key) {
    if (c < 0x20 || c == '"' || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string object_map_of(const std::vector<std::string>& keys, std::string_view value) {
  std::string map = "{";
  for (const std::string& key : keys) {
    if (map.size() > 1) map += ',';
    map += json_key(key) + ":\"" + std::string(value) + "\"";
  }
  return map + "}";
}

template <class Map>
std::size_t largest_bucket(const Map& map) {
  std::size_t largest = 0;
  for (std::size_t b = 0; b < map.bucket_count(); ++b) largest = std::max(largest, map.bucket_size(b));
  return largest;
}

TEST(HashFlooding, PreparedKeysCollideUnderTheStandardHash) {
  const std::vector<std::string> keys = colliding_keys(64);
  const std::size_t first = std::hash<std::string_view>{}(keys[0]);
  for (const std::string& key : keys) EXPECT_EQ(std::hash<std::string_view>{}(key), first);
}

// Each table that keys text from the object map spreads the prepared keys.
TEST(HashFlooding, TablesKeyedByMapTextSpreadPreparedKeys) {
  const std::vector<std::string> keys = colliding_keys(4000);
  {
    MapSource source;
    for (const std::string& key : keys) source.objects.emplace(key, std::vector<std::uint8_t>{1});
    ASSERT_EQ(source.objects.size(), keys.size());
    EXPECT_LE(largest_bucket(source.objects), 16u) << "MapSource::objects";
  }
  {
    const std::string text = object_map_of(keys, "00");
    const auto map = parse_object_map(text);
    ASSERT_TRUE(map) << map.error().text;
    ASSERT_EQ(map->size(), keys.size());
    EXPECT_LE(largest_bucket(map->entries()), 16u) << "ObjectMap::entries";
  }
}

// Through the decryption stage: a map of prepared keys, with hex values (kept as keys that are no
// id) and with values that are not hex (remembered until a later value replaces them), is read
// in well under the time the collisions would take (tens of seconds for this many).
TEST(HashFlooding, AMapOfPreparedKeysIsReadQuickly) {
  const testkit::RepoKeys repo_keys = testkit::make_repo_keys();
  const std::string bundle = testkit::bundle_json(repo_keys);
  const std::vector<std::string> keys = colliding_keys(60'000);
  struct Case {
    const char* value;
    const char* failure;
  };
  for (const Case& c : {Case{"00", "неверный oid head"}, Case{"zz", "неверный hex шифротекста"}}) {
    SCOPED_TRACE(c.value);
    const std::string map = object_map_of(keys, c.value);
    const auto start = std::chrono::steady_clock::now();
    const auto result = decrypt_repo(repo_keys.device_key_hex, "", bundle, map);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.failure);
    EXPECT_LT(took, std::chrono::seconds(5));
  }
}

}  // namespace
}  // namespace vantrel::desktop
