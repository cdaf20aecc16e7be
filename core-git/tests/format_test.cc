// Object ids, error texts, and the commit and tree parsers, without any sealing.
#include <gtest/gtest.h>

#include "vantrel_crypto/hex.h"

#include <string>
#include <vector>

#include "../src/object_format.h"
#include "store_fixture.h"
#include "vantrel_core_git/git_error.h"
#include "vantrel_core_git/oid.h"
#include "vantrel_core_git/text.h"

namespace vantrel::git {
namespace {

using testing::Bytes;
using testing::bytes_of;
using testing::Entry;
using testing::tree_bytes;
using vc::ObjectKind;

TEST(OidFromHex, AcceptsExactlyFortyHexDigitsOfEitherCase) {
  const std::string lower = "0123456789abcdef0123456789abcdef01234567";
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF01234567";
  auto a = oid_from_hex(lower);
  auto b = oid_from_hex(upper);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->bytes[0], 0x01);
  EXPECT_EQ(a->bytes[7], 0xef);
  EXPECT_EQ(a->bytes[19], 0x67);
  EXPECT_EQ(b->hex(), lower);  // produced in lower case

  for (const std::string& bad :
       {std::string(), lower.substr(0, 39), lower + "0", " " + lower.substr(1), lower.substr(1) + " ",
        lower.substr(0, 39) + "g", "0x" + lower.substr(2), "+" + lower.substr(1), lower.substr(0, 38) + "\xc3\xa9",
        lower.substr(0, 20) + std::string(1, '\0') + lower.substr(21)}) {
    auto r = oid_from_hex(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), GitError::malformed()) << bad;
  }
}

// The store's own spelling only: lower case, exactly 40 digits. Every byte position is tried
// with each kind of refused byte, since the check is made once after all of them are read.
TEST(OidFromLowerHex, AcceptsOnlyTheStoresOwnSpellingOfAnId) {
  const std::string lower = "0123456789abcdef0123456789abcdef01234567";
  Oid id;
  ASSERT_TRUE(oid_from_lower_hex(lower, id));
  EXPECT_EQ(id, oid_from_hex(lower).value());
  ASSERT_TRUE(oid_from_lower_hex(std::string(40, 'f'), id));
  EXPECT_EQ(id.bytes[19], 0xff);

  // Every byte value spelled and read back.
  for (int first = 0; first < 256; first += 20) {
    Oid all;
    for (std::size_t i = 0; i < 20; ++i) all.bytes[i] = static_cast<std::uint8_t>((first + i) & 0xFF);
    ASSERT_TRUE(oid_from_lower_hex(all.hex(), id)) << all.hex();
    EXPECT_EQ(id, all);
    EXPECT_EQ(all.hex(), crypto::hex_encode(all.bytes));
  }

  for (const std::string& bad : {std::string(), lower.substr(0, 39), lower + "0", std::string(40, 'F')}) {
    EXPECT_FALSE(oid_from_lower_hex(bad, id)) << bad;
  }
  for (std::size_t at = 0; at < 40; ++at) {
    for (const char c : {'A', 'F', 'g', '/', ':', '`', ' ', '\0', '\x80', '\xff'}) {
      std::string bad = lower;
      bad[at] = c;
      EXPECT_FALSE(oid_from_lower_hex(bad, id)) << at << " " << static_cast<int>(c);
    }
  }
}

TEST(Oid, OrdersBytewiseUnsigned) {
  Oid lo, hi;
  lo.bytes[0] = 0x7f;
  hi.bytes[0] = 0x80;  // would sort first if compared as signed char
  EXPECT_LT(lo, hi);
  Oid last;
  last.bytes[19] = 1;
  EXPECT_LT(Oid{}, last);
}

TEST(GitError, Texts) {
  EXPECT_EQ(GitError::not_found().text(), "object not found in store");
  EXPECT_EQ(GitError::decrypt_failed().text(), "decryption failed (wrong key or tampered ciphertext)");
  EXPECT_EQ(GitError::integrity_failed().text(),
            "integrity check failed: decrypted bytes do not hash to the requested oid");
  EXPECT_EQ(GitError::malformed().text(), "malformed encrypted pack");
  EXPECT_EQ(GitError::transport("connection reset").text(), "object store transport error: connection reset");
  EXPECT_EQ(GitError::transport("").text(), "object store transport error: ");
  EXPECT_EQ(GitError::too_large("more than 3 entries in the listing").text(),
            "repository too large to open: more than 3 entries in the listing");
}

TEST(ObjectId, MatchesGitForKnownObjects) {
  // Ids that git itself gives these objects.
  EXPECT_EQ(format::object_id(ObjectKind::Blob, {}).hex(), "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
  EXPECT_EQ(format::object_id(ObjectKind::Tree, {}).hex(), "4b825dc642cb6eb9a060e54bf8d69288fbee4904");
  EXPECT_EQ(format::object_id(ObjectKind::Blob, bytes_of("hello\n")).hex(), "ce013625030ba8dba906f756967f9e9ca394464a");
  // The length is written in decimal without padding, so lengths of 9, 10 and 1000 differ.
  for (std::size_t n : {9u, 10u, 1000u, 123457u}) {
    const Bytes content(n, 'x');
    EXPECT_EQ(format::object_id(ObjectKind::Blob, content), testing::git_hash("blob", content)) << n;
    EXPECT_EQ(format::object_id(ObjectKind::Commit, content), testing::git_hash("commit", content)) << n;
    EXPECT_EQ(format::object_id(ObjectKind::Tag, content), testing::git_hash("tag", content)) << n;
  }
}

Bytes raw_entry(std::string_view mode, std::string_view name, std::size_t id_len = 20) {
  Bytes b = bytes_of(mode);
  b.push_back(' ');
  b.insert(b.end(), name.begin(), name.end());
  b.push_back(0);
  b.insert(b.end(), id_len, 0xAB);
  return b;
}

TEST(TreeParser, AcceptsOnlyGitsModesAndWholeEntries) {
  struct Case {
    const char* what;
    Bytes tree;
    bool valid;
  };
  const Bytes two = [] {
    Bytes b = raw_entry("100644", "a");
    const Bytes c = raw_entry("40000", "d");
    b.insert(b.end(), c.begin(), c.end());
    return b;
  }();
  std::vector<Case> cases = {
      {"empty tree", {}, true},
      {"regular file", raw_entry("100644", "f"), true},
      {"executable", raw_entry("100755", "f"), true},
      {"other mode with the 100000 bit", raw_entry("100664", "f"), true},
      {"symlink", raw_entry("120000", "l"), true},
      {"submodule", raw_entry("160000", "s"), true},
      {"directory", raw_entry("40000", "d"), true},
      {"directory, zero-padded", raw_entry("040000", "d"), true},
      {"empty name", raw_entry("100644", ""), true},
      {"two entries", two, true},
      {"mode 644", raw_entry("644", "f"), false},
      {"mode 0", raw_entry("0", "f"), false},
      {"mode 40755", raw_entry("40755", "d"), false},
      {"mode 20000", raw_entry("20000", "f"), false},
      {"empty mode", raw_entry("", "f"), false},
      {"non-octal digit 8", raw_entry("100648", "f"), false},
      {"letter in mode", raw_entry("10064a", "f"), false},
      {"sign in mode", raw_entry("+100644", "f"), false},
      {"mode of 23 digits with the 100000 bit", raw_entry("77777777777777777777777", "f"), true},
      {"zero-padded file mode", raw_entry("0000000000000000000000100644", "f"), true},
      {"40000 behind more digits", raw_entry("7000000000000000000040000", "d"), false},
      {"40000 followed by zeros", raw_entry("40000000000", "d"), false},
      {"id cut short", raw_entry("100644", "f", 19), false},
      {"no zero byte after name", bytes_of("100644 f"), false},
      {"no space after mode", bytes_of("100644"), false},
      {"trailing partial entry",
       [&] {
         Bytes b = raw_entry("100644", "f");
         b.push_back('1');
         return b;
       }(),
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(format::tree_is_valid(c.tree), c.valid) << c.what;
}

TEST(TreeParser, YieldsEntriesInStoredOrderWithRawNames) {
  Oid a, b;
  a.bytes.fill(0x11);
  b.bytes.fill(0x22);
  const Bytes tree =
      tree_bytes({{"100644", "z\xff", a}, {"40000", "dir", b}, {"040000", "pad", a}, {"160000", "sub", b}});
  std::size_t pos = 0;
  std::vector<std::pair<std::string, bool>> seen;
  std::vector<Oid> ids;
  while (pos < tree.size()) {
    auto e = format::next_tree_entry(tree, pos);
    ASSERT_TRUE(e);
    seen.emplace_back(std::string(e->name.begin(), e->name.end()), e->is_dir());
    ids.push_back(e->oid());
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{
                      {"z\xff", false}, {"dir", true}, {"pad", true}, {"sub", false}}));
  EXPECT_EQ(ids, (std::vector<Oid>{a, b, a, b}));
}

// Only the exact directory and submodule values are read as such; a mode of many digits that
// parses through its 100000 bit is a plain file, whatever its low digits say.
TEST(TreeParser, ClassifiesEntriesByTheWholeModeValue) {
  struct Case {
    const char* mode;
    bool dir, submodule;
  };
  const std::vector<Case> cases = {
      {"40000", true, false},
      {"040000", true, false},
      {"100644", false, false},
      {"120000", false, false},
      {"160000", false, true},
      {"0000160000", false, true},
      {"1000000000000000000160000", false, false},
      {"77777777777777777777777", false, false},
  };
  for (const auto& c : cases) {
    const Bytes tree = raw_entry(c.mode, "n");
    std::size_t pos = 0;
    auto e = format::next_tree_entry(tree, pos);
    ASSERT_TRUE(e) << c.mode;
    EXPECT_EQ(pos, tree.size()) << c.mode;
    EXPECT_EQ(e->is_dir(), c.dir) << c.mode;
    EXPECT_EQ(e->is_submodule(), c.submodule) << c.mode;
  }
}

struct CommitCase {
  const char* what;
  std::string text;
  bool valid;
};

const std::string kTree = "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n";
const std::string kParent = "parent 0123456789abcdef0123456789abcdef01234567\n";
const std::string kAuthor = "author A U Thor <a@example.com> 1700000000 +0100\n";
const std::string kCommitter = "committer C O Mitter <c@example.com> 1700000001 -0230\n";

TEST(CommitParser, AcceptsGitsFormatAndRejectsTheRest) {
  const std::string base = kTree + kAuthor + kCommitter;
  const std::vector<CommitCase> cases = {
      {"minimal", base + "\nmsg\n", true},
      {"empty message", base + "\n", true},
      {"one parent", kTree + kParent + kAuthor + kCommitter + "\nm", true},
      {"encoding", base + "encoding ISO-8859-1\n\nm", true},
      {"signed, with continuation lines",
       base + "gpgsig -----BEGIN PGP SIGNATURE-----\n \n abc\n -----END PGP SIGNATURE-----\n\nm", true},
      {"encoding then further fields", base + "encoding latin1\nmergetag object x\n type commit\nx-extra\n\nm", true},
      {"empty author name", kTree + "author <a@example.com> 0 +0000\n" + kCommitter + "\n", true},
      {"zero-padded time", kTree + "author A <a@b> 0000012 +0000\n" + kCommitter + "\n", true},

      {"no empty line", base + "msg\n", false},
      {"headers only, no empty line", base, false},
      {"last header without line feed", kTree + kAuthor + "committer C <c@d> 1 +0000", false},
      {"empty", "", false},
      {"no tree", kAuthor + kCommitter + "\n", false},
      {"tree in upper case", "tree 4B825DC642CB6EB9A060E54BF8D69288FBEE4904\n" + kAuthor + kCommitter + "\n", false},
      {"tree of 39 digits", "tree 4b825dc642cb6eb9a060e54bf8d69288fbee490\n" + kAuthor + kCommitter + "\n", false},
      {"tree with trailing space", "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904 \n" + kAuthor + kCommitter + "\n",
       false},
      {"parent before tree", kParent + kTree + kAuthor + kCommitter + "\n", false},
      {"parent after author", kTree + kAuthor + kParent + kCommitter + "\n", false},
      {"bad parent", kTree + "parent 0123\n" + kAuthor + kCommitter + "\n", false},
      {"no author", kTree + kCommitter + "\n", false},
      {"no committer", kTree + kAuthor + "\n", false},
      {"committer before author", kTree + kCommitter + kAuthor + "\n", false},
      {"second tree line", base + kTree + "\n", false},
      {"second author", base + kAuthor + "\n", false},
      {"encoding after a further field", base + "x-extra 1\nencoding latin1\n\n", false},
      {"continuation after committer", base + " stray\n\n", false},
      {"author without e-mail", kTree + "author A U Thor 1700000000 +0100\n" + kCommitter + "\n", false},
      {"author e-mail not closed", kTree + "author A <a@b 1700000000 +0100\n" + kCommitter + "\n", false},
      {"author without time", kTree + "author A <a@b>\n" + kCommitter + "\n", false},
      {"author without zone", kTree + "author A <a@b> 1700000000\n" + kCommitter + "\n", false},
      {"zone without sign", kTree + "author A <a@b> 1700000000 0100\n" + kCommitter + "\n", false},
      {"zone too short", kTree + "author A <a@b> 1700000000 +01\n" + kCommitter + "\n", false},
      {"letters in time", kTree + "author A <a@b> 17000x0000 +0100\n" + kCommitter + "\n", false},
      {"bad committer", kTree + kAuthor + "committer C <c@d> +0000\n\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(format::parse_commit(bytes_of(c.text)).has_value(), c.valid) << c.what;
}

TEST(CommitParser, YieldsTreeParentsAuthorNameAndMessage) {
  const std::string p2 = "parent fedcba9876543210fedcba9876543210fedcba98\n";
  const std::string text = kTree + kParent + p2 + "author  Ada  Lovelace  <ada@example.com> 1 +0000\n" + kCommitter +
                           "\n\n  Subject line\n\nBody\n\n";
  const Bytes content = bytes_of(text);
  auto c = format::parse_commit(content);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->tree.hex(), "4b825dc642cb6eb9a060e54bf8d69288fbee4904");
  ASSERT_EQ(c->parents.size(), 2u);
  EXPECT_EQ(c->parents[0].hex(), "0123456789abcdef0123456789abcdef01234567");
  EXPECT_EQ(c->parents[1].hex(), "fedcba9876543210fedcba9876543210fedcba98");
  // The name keeps its own spacing; only the one space before "<" goes.
  EXPECT_EQ(std::string(c->author_name.begin(), c->author_name.end()), " Ada  Lovelace ");
  EXPECT_EQ(std::string(c->message.begin(), c->message.end()), "\n  Subject line\n\nBody\n\n");
}

TEST(TrimUnicodeSpace, StripsWhiteSpacePropertyAtBothEnds) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \t\n\r\v\f", ""},
      {"\n\n  msg \n", "msg"},
      {"\xc2\xa0x\xe3\x80\x80", "x"},                              // U+00A0, U+3000
      {"\xe2\x80\xa8x y\xe2\x80\x8a\xc2\x85", "x y"},              // U+2028, U+200A, U+0085
      {"\xe2\x80\x8bx\xe2\x80\x8b", "\xe2\x80\x8bx\xe2\x80\x8b"},  // U+200B is not white space
      {"\x1fx\x1c", "\x1fx\x1c"},                                  // nor are the separator controls
      {"\xef\xbf\xbd ", "\xef\xbf\xbd"},
      {"a b", "a b"},
  };
  for (const auto& [in, want] : cases) {
    std::string s = in;
    format::trim_unicode_space(s);
    EXPECT_EQ(s, want) << in;
  }
}

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain ascii", "plain ascii"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"\xe2\x82", "\xef\xbf\xbd"},  // cut-short sequence: one
      {"\xf0\x9f\x98", "\xef\xbf\xbd"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                  // over-long form
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"0123456789\x80", "0123456789\xef\xbf\xbd"},              // after the 8-byte fast path
      {std::string("nul\0kept", 8), std::string("nul\0kept", 8)},
      {"01234567abcdefgh\xc3", "01234567abcdefgh\xef\xbf\xbd"},  // cut short after two fast words
      {"01234567\xe2\x82\xac"
       "89abcdef",
       "01234567\xe2\x82\xac"
       "89abcdef"},  // valid, between fast words
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(utf8_lossy(in), want) << in;
    // The validity check agrees with the conversion: valid exactly when nothing is replaced.
    EXPECT_EQ(is_valid_utf8(in), want == in) << in;
    std::string appended = "pre/";
    append_utf8_lossy(appended, std::span(reinterpret_cast<const std::uint8_t*>(in.data()), in.size()));
    EXPECT_EQ(appended, "pre/" + want);
  }
}

}  // namespace
}  // namespace vantrel::git
