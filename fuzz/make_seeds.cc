// Writes the seed corpora under <dir>/<target>/ from the test kit's fixtures and the fixed key
// chain: well-formed inputs for every path, and a few near misses for the refusals.
// Usage: make_seeds <corpus dir>. Deterministic: running it again rewrites the same files.
#include <cstdio>
#include <filesystem>
#include <cctype>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fixed_keys.h"
#include "fuzz_support.h"
#include "vantrel_crypto/hex.h"
#include "vantrel_testkit/gateway_texts.h"

namespace {

using namespace vantrel;
using testkit::TreeEntrySpec;
namespace fs = std::filesystem;
using namespace std::string_literals;

fs::path g_root;

void write(const std::string& target, const std::string& name, const std::string& bytes) {
  const fs::path dir = g_root / target;
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary) << bytes;
}

std::string str(std::span<const std::uint8_t> b) { return std::string(b.begin(), b.end()); }

constexpr char kEmptyTree[] = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
const std::string kAuthor = "author A U Thor <author@example.com> 1700000000 +0000\n";
const std::string kCommitter = "committer C O Mitter <committer@example.com> 1700000000 -0130\n";

void records() {
  write("fuzz_session", "full", R"({"token":"t0k3n","user":"alice"})");
  write("fuzz_session", "token_only", R"({"token":"x"})");
  write("fuzz_session", "array_form", R"(["tok","Алиса"])");
  write("fuzz_session", "extra_member", R"( {"user":"u","extra":{"n":[1,2.5,{"k":null}]},"token":"a\u0041\n"} )");
  write("fuzz_session", "user_only", R"({"user":"only"})");
  write("fuzz_session", "token_twice", R"({"token":"a","token":"b"})");
  write("fuzz_session", "trailing_text", R"({"token":"a"} x)");

  write("fuzz_device_key_resp", "fixed", testkit::device_key_json(fuzz::fixed_keys().device_key_hex));
  write("fuzz_device_key_resp", "array_form", "[\"" + fuzz::fixed_keys().device_key_hex + "\"]");
  write("fuzz_device_key_resp", "null", R"({"device_key":null,"other":[]})");

  write("fuzz_repo_list", "empty", "[]");
  write("fuzz_repo_list", "full",
        R"([{"id":"alpha","objects":12,"open_issues":0,"ci":true,"head":")" + std::string(kEmptyTree) +
            R"("},{"id":"beta","ci":null,"head":null},["gamma",18446744073709551615,1,false,"00"]])");
  write("fuzz_repo_list", "negative", R"([{"id":"r","objects":-1}])");
  write("fuzz_repo_list", "fraction", R"([{"id":"r","open_issues":2.0}])");
  write("fuzz_repo_list", "minus_zero", R"([{"id":"r","objects":-0}])");
  write("fuzz_repo_list", "object", R"({"id":"r"})");

  const auto& keys = fuzz::fixed_keys();
  write("fuzz_bundle", "fixed", fuzz::fixed_bundle_json());
  write("fuzz_bundle", "array_form",
        "[[" + testkit::json_string(keys.wrapped.recipient_id) + "," +
            testkit::json_byte_array(keys.wrapped.ephemeral_pub) + "," +
            testkit::json_byte_array(keys.wrapped.ciphertext) + "]," + testkit::json_byte_array(keys.sealed_dek) + "]");
  write(
      "fuzz_bundle", "reversed_extra",
      R"({"sealed_dek":[0,255],"x":{"y":[]},"wrapped":{"ciphertext":[1,2],"extra":true,"ephemeral_pub":[4],"recipient_id":""}})");
  write("fuzz_bundle", "hex_string",
        R"({"wrapped":{"recipient_id":"","ephemeral_pub":"04","ciphertext":[]},"sealed_dek":[256]})");
}

// The fixture repository: nested folders, a symbolic link, a submodule-like entry is left
// out (its commit is not stored), invalid UTF-8, an empty file and names that sort apart from
// their stored order.
struct Fixture {
  testkit::ObjectSet set;
  std::string head;
};

Fixture fixture() {
  Fixture f;
  auto& s = f.set;
  const auto readme = s.add_blob("# Пример\n\nA small repository.\n");
  const auto main_c = s.add_blob("int main(void) { return 0; }\n");
  const auto bad = s.add_blob(std::string("caf\xE9 \xF0\x9F\x98 end\n"));
  const auto empty = s.add_blob("");
  const auto link = s.add_blob("src/main.c");
  const auto x = s.add_blob("x\n");
  const auto deep = s.add_tree({{"100644", "x", x}});
  const auto src = s.add_tree({{"100755", "main.c", main_c}, {"40000", "deep", deep}});
  const auto root = s.add_tree({{"100644", "b.txt", readme},
                                {"40000", "a", src},
                                {"100644", "A.txt", bad},
                                {"100644", "empty", empty},
                                {"120000", "link", link}});
  const auto parent = s.add_commit(kEmptyTree, {}, "first\n");
  f.head = s.add_commit(root, {parent}, "  second commit\n\n");
  return f;
}

std::map<std::string, testkit::Bytes> sealed(const testkit::ObjectSet& set) {
  std::map<std::string, testkit::Bytes> out;
  for (const auto& [id, plain] : set.objects()) out[id] = fuzz::seal_fixed_object(id, plain);
  return out;
}

void object_maps() {
  const Fixture f = fixture();
  const auto map = testkit::object_map_json(sealed(f.set));
  write("fuzz_object_map", "fixture", map);
  write("fuzz_object_map", "empty", "{}");
  write("fuzz_object_map", "repeated", R"({"a":"00","b":"ff","a":"0A","\u0061b":""})");
  write("fuzz_object_map", "number_value", R"({"a":"00","b":1})");

  const auto& bundle = fuzz::fixed_bundle_json();
  write("fuzz_decrypt_repo", "fixture", fuzz::join_parts({f.head, bundle, map}));
  std::string upper = f.head;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  write("fuzz_decrypt_repo", "upper_head", fuzz::join_parts({upper, bundle, map}));
  std::string other_key = fuzz::fixed_keys().device_key_hex;
  for (char& c : other_key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  write("fuzz_decrypt_repo", "upper_device_key", fuzz::join_parts({f.head, bundle, map, other_key}));
  std::string negated = fuzz::fixed_keys().device_key_hex.substr(0, 64);
  negated += crypto::hex_encode(fuzz::accepted_device_scalars()[1]);
  write("fuzz_decrypt_repo", "negated_scalar", fuzz::join_parts({f.head, bundle, map, negated}));
  write("fuzz_decrypt_repo", "short_device_key", fuzz::join_parts({f.head, bundle, map, negated.substr(2)}));

  testkit::ObjectSet empty_repo;
  const auto head = empty_repo.add_commit(kEmptyTree);
  empty_repo.add("tree", {});
  write("fuzz_decrypt_repo", "empty_tree",
        fuzz::join_parts({head, bundle, testkit::object_map_json(sealed(empty_repo))}));

  testkit::ObjectSet missing;
  const auto blob = missing.add_blob("kept\n");
  const auto sub = testkit::git_object_id("tree", {});
  const auto root =
      missing.add_tree({{"100644", "kept", blob}, {"40000", "gone", std::string(40, '1')}, {"40000", "e", sub}});
  const auto mhead = missing.add_commit(root);
  write("fuzz_decrypt_repo", "missing_tree",
        fuzz::join_parts({mhead, bundle, testkit::object_map_json(sealed(missing))}));
}

void crypto_seeds() {
  int i = 0;
  for (const auto& enc : fuzz::accepted_ephemeral_encodings()) {
    write("fuzz_unwrap", "accepted_" + std::to_string(i++), str(enc));
  }
  const auto& e = fuzz::fixed_ephemeral_point();
  std::string hybrid(e.begin(), e.end());
  hybrid[0] = static_cast<char>(0x06 | (e[64] & 1));
  write("fuzz_unwrap", "hybrid", hybrid);
  write("fuzz_unwrap", "infinity", std::string(1, '\0'));
  write("fuzz_unwrap", "short_uncompressed", std::string(e.begin(), e.begin() + 64));
  std::string off_curve(e.begin(), e.end());
  off_curve[64] ^= 1;
  write("fuzz_unwrap", "off_curve", off_curve);
  write("fuzz_unwrap", "other_recipient", fuzz::join_parts({std::string(e.begin(), e.end()), "desktoq"}));
  write("fuzz_unwrap", "empty_recipient", fuzz::join_parts({std::string(e.begin(), e.end()), ""}));

  const auto& dek = fuzz::fixed_keys().dek;
  auto seal_seed = [&](const std::string& aad, const std::string& plain) {
    const auto blob =
        testkit::seal(dek, fuzz::as_bytes(aad), fuzz::as_bytes(plain), fuzz::nonce_from(fuzz::as_bytes(plain)));
    return std::string(1, static_cast<char>(aad.size())) + aad + str(blob);
  };
  write("fuzz_aead_open", "object", seal_seed(std::string(40, 'a'), "blob contents"));
  write("fuzz_aead_open", "empty_plaintext", seal_seed("dek", ""));
  write("fuzz_aead_open", "no_aad", seal_seed("", "0123456789abcdef0123456789abcdef"));
  write("fuzz_aead_open", "short", std::string(1, '\0') + std::string(27, 'n'));
}

void git_seeds() {
  const std::string tree = kEmptyTree;
  write("fuzz_commit", "plain", testkit::commit_text(tree, {}, "message\n"));
  write("fuzz_commit", "two_parents",
        testkit::commit_text(std::string(40, 'a'), {std::string(40, 'b'), std::string(40, 'c')}, "merge\n"));
  write("fuzz_commit", "encoding_and_fields",
        "tree " + tree + "\n" + kAuthor + kCommitter + "encoding ISO-8859-1\n" +
            "gpgsig -----BEGIN PGP SIGNATURE-----\n \n iQEz\n -----END PGP SIGNATURE-----\n" +
            "mergetag object 1\n type commit\n\n\u2003 Unicode spaces \u3000\n\n");
  write("fuzz_commit", "no_space_name", "tree " + tree + "\nauthor Name<a@b> 0 +0000\n" + kCommitter + "\n");
  write("fuzz_commit", "invalid_utf8",
        "tree " + tree + "\nauthor \xC3\x28 <a@b> 1 +0100\n" + kCommitter + "\n\xE2\x82\n");
  write("fuzz_commit", "no_empty_line", "tree " + tree + "\n" + kAuthor + kCommitter);
  write("fuzz_commit", "out_of_order", "tree " + tree + "\n" + kAuthor + kCommitter + "parent " + tree + "\n\nm");

  const std::string blob = testkit::git_object_id("blob", fuzz::as_bytes("x\n"));
  write("fuzz_tree", "entries",
        str(testkit::tree_bytes({{"100644", "b.txt", blob},
                                 {"40000", "empty", tree},
                                 {"100755", "run.sh", blob},
                                 {"120000", "link", blob},
                                 {"160000", "module", blob},
                                 {"040000", "zero_padded", tree},
                                 {"100644", "caf\xE9", blob}})));
  write("fuzz_tree", "with_prefix", fuzz::join_parts({str(testkit::tree_bytes({{"100644", "f", blob}})), "top/dir"}));
  write("fuzz_tree", "bad_mode", str(testkit::tree_bytes({{"100644", "ok", blob}, {"644", "bad", blob}})));
  write("fuzz_tree", "cut_short", str(testkit::tree_bytes({{"100644", "f", blob}})).substr(0, 20));

  // Store inputs: control byte, then objects; "$t1" is object 1's tree id in hex, "&b2" the
  // raw blob id of object 2, and so on.
  const std::string head = "tree $t1\n" + kAuthor + kCommitter + "\nmessage\n";
  const std::string root = "100644 b.txt\0&b2"s + "40000 a\0&t3"s + "120000 A.txt\0&b4"s + "100644 empty\0&b5"s;
  const std::string dir = "100644 x\0&b4"s + "40000 sub\0&t6"s;
  const std::string sub = "100644 deep.txt\0&b7"s + "100644 also\0&b7"s;
  const std::vector<std::string> repo = {head, root, "hello\n", dir, "caf\xE9\n", "", sub, "deep\n", "a/sub/deep.txt"};
  write("fuzz_store", "repository", "\x00"s + fuzz::join_parts(repo));
  write("fuzz_store", "broken_tree", "\x04"s + fuzz::join_parts(repo));
  write("fuzz_store", "blob_as_tree", "\x00"s + fuzz::join_parts({head, "40000 d\0&b2"s, "not a tree"}));
  write("fuzz_store", "repeated_names",
        "\x00"s + fuzz::join_parts({head, "100644 same\0&b2"s + "40000 same\0&t3"s + "100644 same\0&b4"s, "first\n",
                                    "100644 same\0&b4"s, "second\n", "same"}));
  write("fuzz_store", "empty_root", "\x00"s + fuzz::join_parts({head, ""}));
  write("fuzz_store", "tree_as_file",
        "\x00"s + fuzz::join_parts({head, "40000 d\0&t2"s + "100644 f\0&t2"s, "100644 x\0&b3"s, "x\n"}));
}

}  // namespace

// The HTTP layer: a mode line, then the answer to each connection ("{PORT}": the server's port).
void http_seeds() {
  const auto seed = [](const std::string& name, std::vector<std::string> parts) {
    write("fuzz_http", name, fuzz::join_parts(parts));
  };
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
  seed("text", {"text", ok});
  seed("probe", {"probe", "HTTP/1.1 204 No Content\r\n\r\n"});
  seed("bytes_limit", {"bytes 1", ok});
  seed("status_401", {"text", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"});
  seed("chunked", {"text", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"});
  // "hi\n" gzip-coded.
  seed("gzip", {"text", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 23\r\n\r\n"
                        "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff\xcb\xc8\xe4\x02\x00\x7a\x7a\x6f\xed\x03\x00\x00\x00"s});
  seed("cut_short", {"text", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc"});
  seed("bad_utf8", {"text", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\na\xff\xc3"});
  seed("interim", {"text", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
  seed("redirect_relative", {"text", "HTTP/1.1 302 Found\r\nLocation: /final\r\nContent-Length: 0\r\n\r\n", ok});
  seed("redirect_localhost",
       {"text", "HTTP/1.1 307 Temporary Redirect\r\nLocation: http://localhost:{PORT}/x\r\n\r\n", ok});
  seed("redirect_outside", {"text", "HTTP/1.1 301 Moved\r\nLocation: http://10.0.0.1/x\r\n\r\n", ok});
  seed("redirect_https", {"text", "HTTP/1.1 308 Permanent\r\nLocation: https://127.0.0.1:{PORT}/\r\n\r\n", ok});
  std::vector<std::string> chain = {"text"};
  for (int i = 0; i < 6; ++i) chain.push_back("HTTP/1.1 302 Found\r\nLocation: /r" + std::to_string(i) + "\r\n\r\n");
  chain.push_back(ok);
  seed("redirect_chain", chain);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds <corpus dir>\n");
    return 2;
  }
  g_root = argv[1];
  records();
  object_maps();
  crypto_seeds();
  git_seeds();
  http_seeds();
  return 0;
}
