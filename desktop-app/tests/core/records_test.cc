// Strict reading of the wire records: each table row is one body and what it must read as.
#include "vantrel_desktop/core/records.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantrel::desktop {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds depth opening brackets followed by as many closing ones: nested(3) is "[[[]]]". The 5000
// used below is past the 1024 levels simdjson's DOM parser takes by default. A depth of 0 would
// give an empty string, which is no JSON value.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct SessionCase {
  const char* name;
  std::string body;
  std::optional<Session> want;  // nullopt: must be refused
};

// The accepted rows fix that token is required, that user may be absent and then reads as empty,
// and that unknown members are passed over even when repeated. The refused rows fix that a known
// member may stand only once and that nothing but whitespace may surround the record.
TEST(SessionRecord, ReadsOnlyWhatTheRulesAllow) {
  const std::vector<SessionCase> cases = {
      {"token only", R"({"token":"t"})", Session{"t", ""}},
      {"both", R"({"user":"ann","token":"t"})", Session{"t", "ann"}},
      {"surrounding whitespace", " \n\t{\"token\":\"t\"}\r\n ", Session{"t", ""}},
      {"escaped key and value", R"({"tok\u0065n":"a\"b\u00e9"})", Session{"a\"b\xC3\xA9", ""}},
      {"unknown member with nested value", R"({"token":"t","x":{"a":[1,{"b":null}],"c":-2.5e3}})", Session{"t", ""}},
      {"unknown member repeated", R"({"x":1,"token":"t","x":2})", Session{"t", ""}},
      {"deeply nested unknown member", R"({"token":"t","x":)" + nested(5000) + "}", Session{"t", ""}},
      {"array form, one element", R"(["t"])", Session{"t", ""}},
      {"array form, both", R"(["t","u"])", Session{"t", "u"}},
      {"user only", R"({"user":"u"})", std::nullopt},
      {"token twice", R"({"token":"a","token":"b"})", std::nullopt},
      {"user twice", R"({"token":"a","user":"b","user":"c"})", std::nullopt},
      {"key case differs", R"({"Token":"t"})", std::nullopt},
      {"token is a number", R"({"token":5})", std::nullopt},
      {"user is null", R"({"token":"t","user":null})", std::nullopt},
      {"empty array form", R"([])", std::nullopt},
      {"array form too long", R"(["t","u",1])", std::nullopt},
      {"array form wrong type", R"([1])", std::nullopt},
      {"text after the record", R"({"token":"t"} x)", std::nullopt},
      {"second value", R"({"token":"t"}{"token":"u"})", std::nullopt},
      {"byte order mark", "\xEF\xBB\xBF{\"token\":\"t\"}", std::nullopt},
      {"malformed value in skipped member", R"({"token":"t","x":01})", std::nullopt},
      {"unterminated", R"({"token":"t")", std::nullopt},
      {"empty body", "", std::nullopt},
      {"scalar", R"("t")", std::nullopt},
      {"null", "null", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parse_session(c.body);
    if (!c.want) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    // ASSERT rather than EXPECT, because the next lines read through got. A wrongly refused row
    // therefore ends the test, and the rows after it are not run.
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(got->token, c.want->token);
    EXPECT_EQ(got->user, c.want->user);
  }
}

TEST(DeviceKeyRespRecord, ReadsObjectAndArrayForms) {
  EXPECT_EQ(parse_device_key_resp(R"({"device_key":"AB01"})").value().device_key, "AB01");
  // In the raw literal \n is a backslash and a letter, which the reader decodes; in the expected
  // text it is a real line feed. It comes back as part of the key, so the reader neither trims the
  // text nor insists on hex digits.
  EXPECT_EQ(parse_device_key_resp(R"(["ab\n"])").value().device_key, "ab\n");
  for (const char* bad :
       {R"({})", R"({"device_key":1})", R"({"device_key":"a","device_key":"a"})", R"([])", R"(["a","b"])"}) {
    EXPECT_FALSE(parse_device_key_resp(bad).has_value()) << bad;
  }
}

// Makes an expected Repo. The defaults are what absent members must read as: counts of 0, and no
// value for ci and head. The parameters follow the order of the array form, so ["b",1,2,null,"h"]
// is repo("b", 1, 2, std::nullopt, "h").
Repo repo(std::string id, std::uint64_t objects = 0, std::uint64_t issues = 0, std::optional<bool> ci = {},
          std::optional<std::string> head = {}) {
  return Repo{std::move(id), objects, issues, ci, std::move(head)};
}

struct RepoListCase {
  const char* name;
  std::string body;
  std::optional<std::vector<Repo>> want;
};

TEST(RepoListRecord, ReadsOnlyWhatTheRulesAllow) {
  // 2^64 - 1, the largest value a std::uint64_t holds, spliced into the "largest count" row as
  // text. The row "count beyond 64 bits" has the next number, ending in 616 instead of 615, and
  // must be refused rather than wrapped to 0.
  const std::string max = "18446744073709551615";
  // Counts must be written as plain digits: -0, 2.0 and 1e2 are refused although their values are
  // whole numbers. Null is taken for ci and head, where it means the same as leaving the member
  // out, but not for a count. The array form may stop early, as ["a"] and ["c",3] do, but may not
  // hold a sixth element.
  const std::vector<RepoListCase> cases = {
      {"empty list", "[]", std::vector<Repo>{}},
      {"id only", R"([{"id":"a"}])", std::vector<Repo>{repo("a")}},
      {"every member", R"([{"head":"0123","ci":true,"open_issues":7,"objects":12,"id":"a","extra":[{}]}])",
       std::vector<Repo>{repo("a", 12, 7, true, "0123")}},
      {"nulls mean no value", R"([{"id":"a","ci":null,"head":null}])", std::vector<Repo>{repo("a")}},
      {"order kept", R"([{"id":"b"},{"id":"a","ci":false}])", std::vector<Repo>{repo("b"), repo("a", 0, 0, false)}},
      {"largest count", R"([{"id":"a","objects":)" + max + "}]", std::vector<Repo>{repo("a", UINT64_MAX)}},
      {"zero", R"([{"id":"a","objects":0}])", std::vector<Repo>{repo("a")}},
      {"array forms", R"([["a"],["b",1,2,null,"h"],["c",3]])",
       std::vector<Repo>{repo("a"), repo("b", 1, 2, std::nullopt, "h"), repo("c", 3)}},
      {"object instead of list", R"({"id":"a"})", std::nullopt},
      {"element is a string", R"(["a"])", std::nullopt},
      {"id missing", R"([{"objects":1}])", std::nullopt},
      {"empty array form", R"([[]])", std::nullopt},
      {"array form too long", R"([["a",1,2,true,"h",0]])", std::nullopt},
      {"id twice", R"([{"id":"a","id":"a"}])", std::nullopt},
      {"objects twice", R"([{"id":"a","objects":1,"objects":1}])", std::nullopt},
      {"negative count", R"([{"id":"a","objects":-1}])", std::nullopt},
      {"negative zero", R"([{"id":"a","objects":-0}])", std::nullopt},
      {"fraction", R"([{"id":"a","objects":2.0}])", std::nullopt},
      {"exponent", R"([{"id":"a","open_issues":1e2}])", std::nullopt},
      {"count beyond 64 bits", R"([{"id":"a","objects":18446744073709551616}])", std::nullopt},
      {"count as string", R"([{"id":"a","objects":"5"}])", std::nullopt},
      {"count null", R"([{"id":"a","objects":null}])", std::nullopt},
      {"ci as string", R"([{"id":"a","ci":"true"}])", std::nullopt},
      {"head as number", R"([{"id":"a","head":5}])", std::nullopt},
      {"id as number", R"([{"id":1}])", std::nullopt},
      {"one bad element spoils the list", R"([{"id":"a"},{"id":"b","objects":-1}])", std::nullopt},
      {"html page", "<html><body>hi</body></html>", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parse_repo_list(c.body);
    if (!c.want) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().text;
    // Compares the lists whole, so a different order fails the row too. "order kept" relies on
    // this: its ids come as b, a and must not be sorted.
    EXPECT_EQ(*got, *c.want);
  }
}

struct BundleCase {
  const char* name;
  std::string body;
  bool ok;
};

TEST(BundleRecord, ReadsWrappedKeyAndByteArrays) {
  // The members stand in a different order from the array form, with an unknown one inside
  // wrapped, so the fields must be found by name. The bytes 0 and 255 are the two ends of the
  // allowed range; the rows below try 256 and -1 just outside it.
  auto b = parse_bundle(
      R"({"sealed_dek":[0,255,16],"wrapped":{"ciphertext":[9],"x":"y","ephemeral_pub":[4,1],"recipient_id":"desk"}})");
  ASSERT_TRUE(b.has_value()) << b.error().text;
  // The extra parentheses keep the macro from taking the commas inside the braces for argument
  // separators.
  EXPECT_EQ(b->sealed_dek, (Bytes{0, 255, 16}));
  EXPECT_EQ(b->wrapped.recipient_id, "desk");
  EXPECT_EQ(b->wrapped.ephemeral_pub, (Bytes{4, 1}));
  EXPECT_EQ(b->wrapped.ciphertext, (Bytes{9}));

  // By position a bundle is wrapped, then sealed_dek, and wrapped is recipient_id, ephemeral_pub,
  // ciphertext. An empty id and empty byte arrays are accepted: the reader asks that the fields be
  // present, not that they hold something.
  auto a = parse_bundle(R"([["",[],[1,2]],[]])");
  ASSERT_TRUE(a.has_value()) << a.error().text;
  EXPECT_EQ(a->wrapped.recipient_id, "");
  EXPECT_TRUE(a->wrapped.ephemeral_pub.empty());
  EXPECT_EQ(a->wrapped.ciphertext, (Bytes{1, 2}));
  EXPECT_TRUE(a->sealed_dek.empty());

  // A complete wrapped key, spliced into the rows about sealed_dek so that the fault the row names
  // is the only one in the body. Otherwise a refusal could come from the wrong member and the row
  // would prove nothing.
  const std::string w = R"({"recipient_id":"r","ephemeral_pub":[1],"ciphertext":[2]})";
  const std::vector<BundleCase> bad = {
      {"byte 256", R"({"wrapped":)" + w + R"(,"sealed_dek":[0,256]})", false},
      {"byte -1", R"({"wrapped":)" + w + R"(,"sealed_dek":[-1]})", false},
      {"byte -0", R"({"wrapped":)" + w + R"(,"sealed_dek":[-0]})", false},
      {"byte 1.0", R"({"wrapped":)" + w + R"(,"sealed_dek":[1.0]})", false},
      {"byte as string", R"({"wrapped":)" + w + R"(,"sealed_dek":["1"]})", false},
      {"nested array", R"({"wrapped":)" + w + R"(,"sealed_dek":[[1]]})", false},
      {"hex text", R"({"wrapped":)" + w + R"(,"sealed_dek":"00ff"})", false},
      {"sealed_dek missing", R"({"wrapped":)" + w + "}", false},
      {"wrapped missing", R"({"sealed_dek":[]})", false},
      {"wrapped twice", R"({"wrapped":)" + w + R"(,"wrapped":)" + w + R"(,"sealed_dek":[]})", false},
      {"ciphertext missing", R"({"wrapped":{"recipient_id":"r","ephemeral_pub":[1]},"sealed_dek":[]})", false},
      {"ephemeral_pub 256", R"({"wrapped":{"recipient_id":"r","ephemeral_pub":[256],"ciphertext":[]},"sealed_dek":[]})",
       false},
      {"ephemeral_pub as string",
       R"({"wrapped":{"recipient_id":"r","ephemeral_pub":"04","ciphertext":[]},"sealed_dek":[]})", false},
      {"recipient_id twice",
       R"({"wrapped":{"recipient_id":"r","recipient_id":"r","ephemeral_pub":[],"ciphertext":[]},"sealed_dek":[]})",
       false},
      {"wrapped array form short", R"({"wrapped":["r",[]],"sealed_dek":[]})", false},
      {"wrapped as string", R"({"wrapped":"r","sealed_dek":[]})", false},
      {"bundle array form too long", R"([)" + w + R"(,[],[]])", false},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_bundle(c.body).has_value(), c.ok);
  }
}

// A view with no storage behind it (as a default-constructed one is) is an empty body, refused
// by every reader. (Copying from its null pointer was undefined; the clang fuzz build reports it.)
TEST(WireRecords, AViewWithoutStorageIsAnEmptyBody) {
  const std::string_view none;
  ASSERT_EQ(none.data(), nullptr);
  EXPECT_FALSE(parse_session(none).has_value());
  EXPECT_FALSE(parse_device_key_resp(none).has_value());
  EXPECT_FALSE(parse_repo_list(none).has_value());
  EXPECT_FALSE(parse_bundle(none).has_value());
}

// Skipped members may hold any well-formed value, also ones no number type holds and strings
// that are not Unicode; a known member holding one still fails its record.
TEST(WireRecords, SkippedMembersTakeAnyWellFormedValueKnownOnesDoNot) {
  const std::string odd[] = {
      "18446744073709551616",                        // 2^64
      "-9223372036854775809",                        // below any 64-bit integer
      "123456789012345678901234567890123456789012",  // far beyond
      "1e400",
      "-1e400",
      "4.9e-400",  // beyond a double, both ways
      R"("\ud800")",
      R"("x\udc00y")",
      R"("\udbff\udbff")",  // lone surrogate escapes
      R"([1e400,{"k":"\ud800"}])",
  };
  for (const auto& v : odd) {
    SCOPED_TRACE(v);
    // The odd value comes after the known member here and before it in the device key body, so
    // skipping must also work with a known member still to be read.
    auto session = parse_session(R"({"token":"t","x":)" + v + "}");
    ASSERT_TRUE(session.has_value()) << session.error().text;
    EXPECT_EQ(session->token, "t");
    auto key = parse_device_key_resp(R"({"extra":)" + v + R"(,"device_key":"ab"})");
    ASSERT_TRUE(key.has_value()) << key.error().text;
    EXPECT_EQ(key->device_key, "ab");
    // A second repo follows the one with the odd value: a size of 2 shows that reading picked up
    // again at the right place.
    auto list = parse_repo_list(R"([{"id":"r","x":)" + v + R"(},{"id":"s"}])");
    ASSERT_TRUE(list.has_value()) << list.error().text;
    EXPECT_EQ(list->size(), 2u);
    auto bundle = parse_bundle(R"({"wrapped":{"recipient_id":"d","ephemeral_pub":[1],"ciphertext":[2],"y":)" + v +
                               R"(},"sealed_dek":[3],"x":)" + v + "}");
    ASSERT_TRUE(bundle.has_value()) << bundle.error().text;
    // Braces make this one byte of value 3; Bytes(3) would be three zero bytes.
    EXPECT_EQ(bundle->sealed_dek, Bytes{3});
  }
  // A key that is not Unicode names no member of ours: skipped too.
  EXPECT_TRUE(parse_session(R"({"\ud800":1,"token":"t"})").has_value());

  // The bodies are for different readers, and the calls below pick them by index. Keep both in
  // step when adding one: a body handed to the wrong reader would be refused for its shape, and
  // the check would still pass.
  const std::string known[] = {
      R"({"token":"\ud800"})",
      R"({"token":"a\udc00"})",
      R"({"device_key":"\ud800"})",
      R"([{"id":"r","objects":18446744073709551616}])",
      R"([{"id":"r","open_issues":1e400}])",
      R"({"wrapped":{"recipient_id":"d","ephemeral_pub":[256],"ciphertext":[]},"sealed_dek":[]})",
      R"({"wrapped":{"recipient_id":"d","ephemeral_pub":[],"ciphertext":[]},"sealed_dek":[1e400]})",
  };
  EXPECT_FALSE(parse_session(known[0]).has_value());
  EXPECT_FALSE(parse_session(known[1]).has_value());
  EXPECT_FALSE(parse_device_key_resp(known[2]).has_value());
  EXPECT_FALSE(parse_repo_list(known[3]).has_value());
  EXPECT_FALSE(parse_repo_list(known[4]).has_value());
  EXPECT_FALSE(parse_bundle(known[5]).has_value());
  EXPECT_FALSE(parse_bundle(known[6]).has_value());
  // A surrogate pair is one character, in a known member as anywhere.
  EXPECT_EQ(parse_device_key_resp(R"({"device_key":"\ud83d\ude00\u00e9\n"})").value().device_key,
            "\xF0\x9F\x98\x80\xC3\xA9\n");
}

// Whatever the skipped value, the body must still be JSON.
TEST(WireRecords, MalformedSkippedValuesFailTheRecord) {
  // The entry "\"a\tb\"" is not a raw literal, so it holds a real tab byte, which JSON allows in a
  // string only as an escape. The unclosed entries use up the brace added behind them: "[" gives
  // {"token":"t","x":[}.
  const char* bad[] = {
      "01",
      "-",
      "+1",
      "1.",
      ".5",
      "1e",
      "1e+",
      "--1",
      "0x10",
      "Infinity",
      "NaN",
      "tru",
      "nul",
      R"("\x")",
      R"("\u12G4")",
      R"("\u123")",
      "\"a\tb\"",
      R"([1,])",
      R"({"a":1,})",
      R"({"a" 1})",
      R"({a:1})",
      R"([1 2])",
      R"({"a":1 "b":2})",
      "[",
      R"({"a":)",
      "'x'",
  };
  for (const char* v : bad) {
    // The token is complete before the bad value starts, so a reader that stopped as soon as it
    // had what it needs would accept these bodies.
    EXPECT_FALSE(parse_session(std::string(R"({"token":"t","x":)") + v + "}").has_value()) << v;
  }
}

TEST(ObjectMap, ReadsStringValuesLastDuplicateWinning) {
  auto m = parse_object_map(R"({"aa":"00ff","bb":"\u0030\u0031","aa":"11"})");
  ASSERT_TRUE(m.has_value()) << m.error().text;
  EXPECT_EQ(m->size(), 2u);
  EXPECT_EQ(m->find("aa"), std::optional<std::string_view>("11"));
  EXPECT_EQ(m->find("bb"), std::optional<std::string_view>("01"));
  EXPECT_EQ(m->find("AA"), std::nullopt);

  auto empty = parse_object_map(" {} ");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->size(), 0u);

  // Unlike the records above, the map has no array form: both "[]" and a list of name and value
  // pairs are refused.
  for (const char* bad :
       {R"({"a":1})", R"({"a":null})", R"({"a":["00"]})", "[]", R"([["a","00"]])", R"({"a":"00"} 1)", "", R"("a")"}) {
    EXPECT_FALSE(parse_object_map(bad).has_value()) << bad;
  }
}

// The map is read member by member; what it refuses must be exactly what a full parse of the
// document (every token checked) followed by a check of its shape refuses, and what it keeps
// must be the same members. The cases are the ways a one-pass reader can miss a fault: after
// the last member, between members, inside names and values it has already handed over.
TEST(ObjectMap, RefusesExactlyWhatAFullParseRefuses) {
  const std::string id = "0123456789abcdef0123456789abcdef01234567";
  const std::vector<std::string> bodies = {
      R"({"a":"00"})", R"( {"a":"00","b":"11"} )", "{}", "{ }", "\n{\"a\":\"0\"}\n",
      // trailing content, balanced or not
      R"({"a":"00"} {})", R"({"a":"00"}})", R"({"a":"00"}])", R"({"a":"00"} x)", R"({"a":"00"}")",
      R"({"a":"00"} "b")", std::string("{\"a\":\"00\"}\0", 10), R"({"a":"00"},)", R"({"a":"00"}{"b":"11"})",
      // unclosed or mismatched
      R"({"a":"00")", R"({"a":"00",)", R"({"a":"00"]})", R"({"a":)", R"({"a")", "{", "}", R"({"a":"00)",
      // separators
      R"({"a":"00",})", R"({,"a":"00"})", R"({"a":"00",,"b":"11"})", R"({"a":"00" "b":"11"})",
      R"({"a" "00"})", R"({"a"::"00"})", R"({"a":"00":"11"})", R"({a:"00"})", R"({1:"00"})", R"({"a":'00'})",
      // strings: escapes, surrogates, control characters, UTF-8
      R"({"a\u0062":"0\u0031"})", R"({"a":"0\x"})", R"({"\q":"00"})", R"({"a":"\ud800"})", R"({"\udc00":"00"})",
      R"({"a":"\ud83d\ude00"})", R"({"a":"\u12"})", std::string("{\"a\":\"0\t0\"}"), std::string("{\"a\x01\":\"00\"}"),
      "{\"a\":\"\xff\"}", "{\"\xc3\xa9\":\"00\"}", "{\"a\":\"00\"} \xff",
      // values that are not strings, before and after good members
      R"({"a":"00","b":1})", R"({"a":1,"b":"00"})", R"({"a":true})", R"({"a":{}})", R"({"a":[]})", R"({"a":"00","b":null})",
      // not an object
      "", "   ", "[]", R"("a")", "1", "null", R"([{"a":"00"}])",
      // repeated names
      R"({"a":"00","a":"11","b":"22","a":"33"})", "{\"" + id + "\":\"ab\",\"" + id + "\":\"cd\"}",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    // What a full parse gives: a valid document, an object at the root, every value a string.
    std::optional<std::map<std::string, std::string>> want;
    {
      // The parser owns what root, obj and the views point at, and it ends with this block. The
      // names and values are therefore copied into want as strings.
      simdjson::dom::parser parser;
      simdjson::dom::element root;
      simdjson::dom::object obj;
      // get returns an error code, zero on success, hence the negations. A root that is not an
      // object leaves want empty, which means that the body must be refused.
      if (!parser.parse(body).get(root) && !root.get_object().get(obj)) {
        want.emplace();
        // The DOM keeps repeated members in document order and the assignment below overwrites, so
        // the last one wins: the row with a, a, b, a ends as a = "33", b = "22".
        for (auto member : obj) {
          std::string_view v;
          // One value that is not a string turns the whole body into a refusal. The break is
          // needed, as the line after this block writes through want, which is now empty.
          if (member.value.get_string().get(v)) {
            want.reset();
            break;
          }
          (*want)[std::string(member.key)] = std::string(v);
        }
      }
    }
    // The body is read from a fresh copy without added capacity and from one with 64 spare bytes,
    // because the reader may take a different path for each. Neither the verdict nor the members
    // may depend on it.
    for (const std::size_t spare : {std::size_t{0}, std::size_t{64}}) {
      std::string text = body;
      if (spare) text.reserve(text.size() + spare);
      else text.shrink_to_fit();
      const auto got = parse_object_map(text);
      ASSERT_EQ(got.has_value(), want.has_value()) << (got ? "accepted" : got.error().text);
      if (!got) {
        EXPECT_FALSE(got.error().text.empty());
        continue;
      }
      std::map<std::string, std::string> seen;
      // emplace keeps the first of equal keys. If entries() still listed a replaced member ahead
      // of the later one, the old value would stay in seen and differ from want.
      for (const auto& [k, v] : got->entries()) seen.emplace(std::string(k), std::string(v));
      EXPECT_EQ(seen, *want);

      // The member-by-member reader agrees, and hands repeated names over each time.
      std::vector<std::pair<std::string, std::string>> members;
      const auto read = read_object_map(
          text, [&](std::string_view k, std::span<char> v) { members.emplace_back(k, std::string(v.data(), v.size())); });
      ASSERT_TRUE(read.has_value());
      std::map<std::string, std::string> last;
      // Assignment lets the last occurrence win, which turns the sequence handed over into the map
      // the full parse gave.
      for (const auto& [k, v] : members) last[k] = v;
      EXPECT_EQ(last, *want);
    }
  }
}

TEST(ObjectMap, MemberByMemberReaderHandsOverEveryOccurrenceInOrder) {
  std::vector<std::pair<std::string, std::string>> members;
  auto record = [&](std::string_view k, std::span<char> v) { members.emplace_back(k, std::string(v.data(), v.size())); };
  const auto read = read_object_map(R"({"b":"1","a":"2","b":"3"})", record);
  ASSERT_TRUE(read.has_value());
  const std::vector<std::pair<std::string, std::string>> want = {{"b", "1"}, {"a", "2"}, {"b", "3"}};
  EXPECT_EQ(members, want);
  // A refusal after members were handed over is still a refusal.
  members.clear();
  // "a" is handed over before "b" turns out to be a number, hence the size of 1 below. A caller
  // has to treat members as provisional until the returned result says the whole body was good.
  EXPECT_FALSE(read_object_map(R"({"a":"1","b":2})", record));
  EXPECT_EQ(members.size(), 1u);
}

// What the reader hands over lies in storage the returned handle keeps: neither the body nor
// other members, so a value may be overwritten in place and the views outlive the body.
TEST(ObjectMap, HandedOverTextsLiveInTheReadersStorageAndMayBeOverwritten) {
  for (const std::size_t spare : {std::size_t{0}, std::size_t{4096}}) {
    SCOPED_TRACE(spare);
    auto body = std::make_unique<std::string>(R"({"k1":"abcd","k2":"0123"})");
    if (spare) body->reserve(body->size() + spare);
    else body->shrink_to_fit();
    // Keeps the views themselves, not copies as the tests above do, so they are good only as long
    // as the storage handle below lives.
    std::vector<std::pair<std::string_view, std::span<char>>> members;
    auto storage = read_object_map(*body, [&](std::string_view k, std::span<char> v) { members.emplace_back(k, v); });
    ASSERT_TRUE(storage.has_value());
    ASSERT_EQ(members.size(), 2u);
    members[0].second[0] = 'X';  // writable, and touches nothing else
    EXPECT_EQ(*body, R"({"k1":"abcd","k2":"0123"})");
    // From here on the body's memory is gone, so the names and values read below must come from
    // the storage handle.
    body.reset();
    EXPECT_EQ(members[0].first, "k1");
    EXPECT_EQ(std::string_view(members[0].second.data(), members[0].second.size()), "Xbcd");
    EXPECT_EQ(members[1].first, "k2");
    EXPECT_EQ(std::string_view(members[1].second.data(), members[1].second.size()), "0123");
  }
}

TEST(ObjectMap, ViewsStayValidWhenTheMapMovesAndTheBodyIsGone) {
  // Both ways of reading: a body without spare capacity (copied by the reader) and one with room
  // for the reader's padding (read in place).
  for (const std::size_t spare : {std::size_t{0}, std::size_t{4096}}) {
    SCOPED_TRACE(spare);
    std::optional<ObjectMap> kept;
    {
      std::string body = R"({"k1":"abcdef","k2":"0123"})";
      if (spare)
        body.reserve(body.size() + spare);
      else
        body.shrink_to_fit();
      auto m = parse_object_map(body);
      ASSERT_TRUE(m.has_value());
      body.assign(body.size(), 'x');  // the map must not point into the caller's text
      kept.emplace(std::move(*m));
    }
    // Destroying the source after the move shows that the views do not point into the old
    // ObjectMap object itself, but into storage that moved along with it.
    ObjectMap moved = std::move(*kept);
    kept.reset();
    EXPECT_EQ(moved.find("k1"), std::optional<std::string_view>("abcdef"));
    EXPECT_EQ(moved.find("k2"), std::optional<std::string_view>("0123"));
  }
}

}  // namespace
}  // namespace vantrel::desktop
