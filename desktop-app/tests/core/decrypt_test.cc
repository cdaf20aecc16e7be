/*
 * Checks that a device key, a head id, a key bundle and an object map, all given as text, open
 * into the repository's files in listing order, or fail with one exact error text. Texts builds a
 * matching set of the four with its own keys; a test alters some of them and then opens the
 * result, mostly through run. Rows of the failure table that break two inputs pin which step
 * reports first: the device key before the bundle, the map before the head.
 */
#include "vantrel_desktop/core/decrypt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>

#include "vantrel_testkit/gateway_texts.h"
#include "vantrel_testkit/seal.h"

namespace vantrel::desktop {
namespace {

using testkit::Bytes;

// The lambda takes unsigned char because toupper is undefined for the negative values a plain char
// may hold. Digits pass through unchanged, so in a hex text only a to f differ.
std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

// The smallest repository that reaches every step: a file at the root and one in a folder.
struct Texts {
  testkit::RepoKeys keys = testkit::make_repo_keys();
  testkit::ObjectSet objects;
  std::string blob_a, blob_x, tree, commit;
  // Ciphertexts by object id, kept beside the JSON made from them so that a row can drop or swap
  // one entry. Such a change reaches decrypt_repo only once object_map is rebuilt.
  std::map<std::string, Bytes> sealed;

  std::string device_key;
  std::string head;
  std::string bundle;
  std::string object_map;

  Texts() {
    blob_a = objects.add_blob("hello\n");
    // 0xE9 opens a three-byte sequence but a space follows, and 0xFF never occurs in UTF-8, so the
    // text has two separate bad bytes.
    blob_x = objects.add_blob("caf\xe9 \xff\n");  // not UTF-8
    // Objects are added from the leaves up, since a tree entry needs the id of what it names.
    // Sealing has to follow the commit, or the map would lack it.
    const std::string sub = objects.add_tree({{"100644", "x", blob_x}});
    tree = objects.add_tree({{"100644", "a.txt", blob_a}, {"40000", "d", sub}});
    commit = objects.add_commit(tree);
    sealed = objects.sealed(keys.dek);
    device_key = keys.device_key_hex;
    head = commit;
    bundle = testkit::bundle_json(keys);
    object_map = testkit::object_map_json(sealed);
  }

  // Reads the four texts as they stand at the call; edits to keys, objects or sealed count only
  // after the text derived from them is made again.
  std::expected<FileTexts, std::string> run() const { return decrypt_repo(device_key, head, bundle, object_map); }
};

// A value that is not hex does not fail the open when a later value under the same name
// replaces it, and the last of several good values is the one opened.
TEST(DecryptRepo, LastValueOfARepeatedNameWinsOverEarlierBadOrWrongOnes) {
  Texts t;
  // The members without their outer braces, to be spliced in after the bad ones. The map then
  // names blob_a three times: not hex, hex of another blob's ciphertext, and last the right value.
  const std::string body = t.object_map.substr(1, t.object_map.size() - 2);
  const std::string wrong = testkit::object_map_json({{t.blob_a, t.sealed[t.blob_x]}});  // opens under no id
  t.object_map = "{\"" + t.blob_a + "\":\"not hex\"," + wrong.substr(1, wrong.size() - 2) + "," + body + "}";
  const auto files = t.run();
  ASSERT_TRUE(files) << files.error();
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ(files->front().second, "hello\n");
}

TEST(DecryptRepo, OpensEveryFileInListingOrder) {
  Texts t;
  // The list copies both strings before the loop starts, so assigning t.device_key inside does not
  // disturb them.
  for (const std::string& key : {t.keys.device_key_hex, upper(t.keys.device_key_hex)}) {
    t.device_key = key;
    const auto files = t.run();
    ASSERT_TRUE(files) << files.error();
    // EF BF BD is U+FFFD in UTF-8: each bad byte becomes one replacement character, while the
    // space between them stays.
    const FileTexts expected = {{"a.txt", "hello\n"}, {"d/x", "caf\xEF\xBF\xBD \xEF\xBF\xBD\n"}};
    EXPECT_EQ(*files, expected);
  }
}

// The bytes of a file that is not valid UTF-8 come back beside its replaced text, by its
// position; a valid file has no such entry.
TEST(DecryptRepo, KeepsTheStoredBytesOfFilesThatAreNotUtf8) {
  Texts t;
  const auto opened = decrypt_repo_with_head(t.device_key, t.head, t.bundle, t.object_map);
  ASSERT_TRUE(opened) << opened.error();
  // Position 1 is d/x; a.txt at position 0 is valid and so is absent.
  const StoredBytes expected = {{1, "caf\xe9 \xff\n"}};
  EXPECT_EQ(opened->stored_bytes, expected);
}

TEST(DecryptRepo, EmptyHeadTreeOpensWithNoFiles) {
  Texts t;
  const std::string empty_tree = t.objects.add_tree({});
  // Head and map must change together: the new tree and commit are not in the map the constructor
  // made.
  t.head = t.objects.add_commit(empty_tree);
  t.object_map = testkit::object_map_json(t.objects.sealed(t.keys.dek));
  const auto files = t.run();
  ASSERT_TRUE(files) << files.error();
  EXPECT_TRUE(files->empty());
}

// Each row breaks one input (sometimes two, to show which step comes first) and names the text.
TEST(DecryptRepo, FailureTable) {
  const std::string kAead = "AEAD decryption failed (wrong key or tampered ciphertext)";
  // A good key is 128 digits, or 64 bytes. Dropping one leaves 127, which fails as hex; 126 or 130
  // digits decode to 63 or 65 bytes and fail on length, as does empty text, which is valid hex for
  // no bytes. Digits 64 to 127 are the scalar half.
  struct Row {
    const char* name;
    // Edits a fresh Texts. In the map, size() - 2 lies before the last value's closing quote, so
    // an insert there lengthens that value; size() - 1 lies before the closing brace, so an insert
    // there adds a last member, which wins over earlier ones of its name.
    std::function<void(Texts&)> breakit;
    std::string expected;
  } rows[] = {
      {"odd number of digits", [](Texts& t) { t.device_key.pop_back(); }, "device-ключ не в hex"},
      {"a non-hex digit", [](Texts& t) { t.device_key[5] = 'g'; }, "device-ключ не в hex"},
      {"a space around the key", [](Texts& t) { t.device_key = " " + t.device_key + " "; }, "device-ключ не в hex"},
      {"126 digits", [](Texts& t) { t.device_key.resize(126); }, "device-ключ должен быть 64 байта"},
      {"130 digits", [](Texts& t) { t.device_key += "00"; }, "device-ключ должен быть 64 байта"},
      {"empty key text", [](Texts& t) { t.device_key.clear(); }, "device-ключ должен быть 64 байта"},
      {"scalar half zero", [](Texts& t) { t.device_key.replace(64, 64, std::string(64, '0')); },
       "key agreement failed"},
      {"scalar half all ones", [](Texts& t) { t.device_key.replace(64, 64, std::string(64, 'f')); },
       "key agreement failed"},
      {"key checked before the bundle",
       [](Texts& t) {
         t.device_key.pop_back();
         t.bundle = "nope";
       },
       "device-ключ не в hex"},
      {"bundle not JSON", [](Texts& t) { t.bundle = "<html>"; }, "неверный пакет ключей"},
      {"bundle without sealed_dek",
       [](Texts& t) { t.bundle = t.bundle.substr(0, t.bundle.find(",\"sealed_dek\"")) + "}"; },
       "неверный пакет ключей"},
      {"key of another device", [](Texts& t) { t.device_key = testkit::make_repo_keys().device_key_hex; },
       "разворачивание ключа репозитория: recipient is not authorized for this repo key"},
      {"recipient id changed",
       [](Texts& t) {
         // Gives the same text as a foreign device key, so the error does not tell which of the
         // two failed to match.
         t.keys.wrapped.recipient_id = "desktoP";
         t.bundle = testkit::bundle_json(t.keys);
       },
       "разворачивание ключа репозитория: recipient is not authorized for this repo key"},
      {"sealed DEK tampered",
       [](Texts& t) {
         // One flipped bit is enough. The prefix shows that the repository key was unwrapped first
         // and only the DEK failed to open.
         t.keys.sealed_dek[20] ^= 1;
         t.bundle = testkit::bundle_json(t.keys);
       },
       "открытие DEK: " + kAead},
      {"object map not an object", [](Texts& t) { t.object_map = "[]"; }, "неверная карта объектов"},
      {"object map value not a string", [](Texts& t) { t.object_map = "{\"" + t.blob_a + "\":1}"; },
       "неверная карта объектов"},
      {"ciphertext hex with a bad digit", [](Texts& t) { t.object_map.insert(t.object_map.size() - 2, "zz"); },
       "неверный hex шифротекста"},
      {"ciphertext hex of odd length", [](Texts& t) { t.object_map.insert(t.object_map.size() - 2, "a"); },
       "неверный hex шифротекста"},
      // The map is decoded as it is read; the outcome must still be that of reading it whole
      // first and then decoding the last value of each name.
      {"a map refused after a value that is not hex",
       [](Texts& t) { t.object_map = "{\"" + t.blob_a + "\":\"zz\"," + t.object_map.substr(1, t.object_map.size() - 2) + ",\"x\":1}"; },
       "неверная карта объектов"},
      {"a value that is not hex replaced by a later bad one",
       [](Texts& t) { t.object_map.insert(t.object_map.size() - 1, ",\"" + t.blob_a + "\":\"0\""); },
       "неверный hex шифротекста"},
      {"a good value replaced by one that is not hex",
       [](Texts& t) { t.object_map.insert(t.object_map.size() - 1, ",\"" + t.blob_a + "\":\"zz\""); },
       "неверный hex шифротекста"},
      {"content after the map", [](Texts& t) { t.object_map += " {}"; }, "неверная карта объектов"},
      {"map checked before the head",
       [](Texts& t) {
         t.object_map = "[]";
         t.head.clear();
       },
       "неверная карта объектов"},
      {"empty head", [](Texts& t) { t.head.clear(); }, "неверный oid head"},
      {"short head", [](Texts& t) { t.head.pop_back(); }, "неверный oid head"},
      {"empty object map", [](Texts& t) { t.object_map = "{}"; }, "список файлов: object not found in store"},
      {"tree missing",
       [](Texts& t) {
         // The commit is still present, so the listing fails one lookup later than with an empty
         // map, with the same text.
         t.sealed.erase(t.tree);
         t.object_map = testkit::object_map_json(t.sealed);
       },
       "список файлов: object not found in store"},
      {"blob moved under another id",
       [](Texts& t) {
         // The ciphertext is intact and under the right key, yet it opens only under the id it was
         // sealed for. Listing has already succeeded, so the error can name the file.
         t.sealed[t.blob_a] = t.sealed[t.blob_x];
         t.object_map = testkit::object_map_json(t.sealed);
       },
       "чтение a.txt: decryption failed (wrong key or tampered ciphertext)"},
      {"blob that does not hash to its id",
       [](Texts& t) {
         // Sealed with the real DEK and under blob_x's own id, so decryption succeeds and only the
         // hash of the content gives it away.
         const std::string bytes = "tampered\n";
         t.sealed[t.blob_x] = testkit::seal_object(
             t.keys.dek, t.blob_x, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
         t.object_map = testkit::object_map_json(t.sealed);
       },
       "чтение d/x: integrity check failed: decrypted bytes do not hash to the requested oid"},
      {"map keys in upper case",
       [](Texts& t) {
         // Object ids are matched by exact case, unlike the device key's digits, so the head is
         // not found.
         std::map<std::string, Bytes> up;
         for (auto& [id, bytes] : t.sealed) up[upper(id)] = bytes;
         t.object_map = testkit::object_map_json(up);
       },
       "список файлов: object not found in store"},
  };
  for (const auto& row : rows) {
    Texts t;
    row.breakit(t);
    const auto got = t.run();
    // Stops the whole table, because error() may not be called on a result that holds files; a
    // wrong text below lets the remaining rows run.
    ASSERT_FALSE(got) << row.name;
    EXPECT_EQ(got.error(), row.expected) << row.name;
  }
}

}  // namespace
}  // namespace vantrel::desktop
