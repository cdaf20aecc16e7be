#include "vantrel_desktop/core/decrypt.h"

#include <simdjson.h>

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_set>

#include "vantrel_core_git/oid.h"
#include "vantrel_core_git/open_session.h"
#include "vantrel_core_git/text.h"
#include "vantrel_core_git/text_hash.h"
#include "vantrel_crypto/device.h"
#include "vantrel_crypto/hex.h"
#include "vantrel_crypto/secret.h"
#include "vantrel_crypto/wipe.h"
#include "vantrel_desktop/core/bulk_frees.h"
#include "vantrel_desktop/core/kept_repo.h"
#include "vantrel_desktop/core/map_source.h"
#include "vantrel_desktop/core/records.h"

namespace vantrel::desktop {
namespace {

constexpr char kDeviceLabel[] = "desktop";

// Runs the key chain from the device key text to the DEK. The device secret and the key pair
// live only inside this function; the DEK is the one key that outlives it.
std::expected<crypto::Dek, std::string> open_keys(std::string_view device_key_text, std::string_view bundle_text) {
  if (device_key_text.size() % 2) return std::unexpected("device-ключ не в hex");
  crypto::SecretBuffer secret(device_key_text.size() / 2);
  if (!crypto::hex_decode(device_key_text, std::span(secret.data(), secret.size()))) {
    return std::unexpected("device-ключ не в hex");
  }
  if (secret.size() != 64) return std::unexpected("device-ключ должен быть 64 байта");

  auto pair = crypto::device::DeviceKeypair::from_secret_bytes(kDeviceLabel,
                                                               std::span<const std::uint8_t, 64>(secret.data(), 64));
  if (!pair) return std::unexpected(std::string(crypto::text(pair.error())));

  auto bundle = parse_bundle(bundle_text);
  if (!bundle) return std::unexpected("неверный пакет ключей");

  auto repo_key = pair->unwrap_repo_key(bundle->wrapped);
  if (!repo_key) {
    return std::unexpected("разворачивание ключа репозитория: " + std::string(crypto::text(repo_key.error())));
  }
  auto dek = repo_key->open_dek(bundle->sealed_dek);
  if (!dek) return std::unexpected("открытие DEK: " + std::string(crypto::text(dek.error())));
  return std::move(*dek);
}

// The cryptographic library's callees leave copies of key bytes (the DEK, and its key schedule,
// which begins with it) in locals they do not clear. Once the open has returned those frames are
// dead, but their bytes stay on the stack until later calls happen to reach as deep. This clears
// the stack below the caller's frame, well past where an open's calls reach.
[[gnu::noinline]] void clear_stack_below() {
  std::array<std::uint8_t, 64 * 1024> below;
  crypto::wipe(below.data(), below.size());
}

// The source straight from the map's text, each value decoded where the reader unescaped it
// (no map of hex texts first, no second copy of the bytes). The outcome is the one reading the
// whole map and then decoding its values gives: a refused map fails as such even after a value
// that is not hex, and a value that is not hex fails only if no later value under the same
// name replaces it.
std::expected<MapSource, std::string> build_source(const std::string& object_map_text) {
  MapSource::Stored stored;
  // Names whose last value so far is not hex (the gateway's names: a seeded hash).
  std::unordered_set<std::string_view, git::SeededTextHash, std::equal_to<>> not_hex;
  auto storage = read_object_map(object_map_text, [&](std::string_view name, std::span<char> value) {
    const std::string_view hex(value.data(), value.size());
    const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(value.data()), value.size() / 2);
    if (hex.size() % 2 || !crypto::hex_decode(hex, bytes)) {  // decoded in place
      not_hex.insert(name);
      return;
    }
    if (!not_hex.empty()) not_hex.erase(name);
    stored.put(name, bytes);
  });
  if (!storage) return std::unexpected("неверная карта объектов");
  if (!not_hex.empty()) return std::unexpected("неверный hex шифротекста");
  MapSource source;
  source.keep_stored(std::move(*storage), std::move(stored));
  return source;
}

// The bytes as text: valid UTF-8 unchanged, each invalid sequence replaced by U+FFFD. Nearly
// every source file is valid, so that is checked first with the JSON library's vectorised
// validator, and then the bytes are the text as they are. Bytes that are not valid UTF-8 move
// into `stored` (the replaced text cannot give them back, and images and binary files are shown
// from them); they would otherwise be freed here, so keeping them costs no copy.
std::string file_text(std::string&& bytes, std::string& stored) {
  if (simdjson::validate_utf8(bytes.data(), bytes.size())) return std::move(bytes);
  std::string text = git::utf8_lossy(std::string_view(bytes));
  stored = std::move(bytes);
  return text;
}

}  // namespace

std::expected<FileTexts, std::string> decrypt_repo(std::string_view device_key_text, std::string_view head_text,
                                                   std::string_view bundle_text, const std::string& object_map_text) {
  auto opened = decrypt_repo_with_head(device_key_text, head_text, bundle_text, object_map_text);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return std::move(opened->files);
}

namespace {

// decrypt_repo_with_head, in frames that are dead when it returns.
[[gnu::noinline]] std::expected<DecryptedRepo, std::string> open_and_read(std::string_view device_key_text,
                                                                          std::string_view head_text,
                                                                          std::string_view bundle_text,
                                                                          const std::string& object_map_text) {
  auto dek = open_keys(device_key_text, bundle_text);
  if (!dek) return std::unexpected(std::move(dek.error()));

  // From here on only ciphertext and repository content pass through the heap. Declared before
  // the source, so the source's megabytes are freed while the scope still holds.
  const BulkFreesScope bulk;
  auto source = build_source(object_map_text);
  if (!source) return std::unexpected(std::move(source.error()));

  const auto head = git::oid_from_hex(head_text);
  if (!head) return std::unexpected("неверный oid head");
  // The source and key move into what the open hands back for reading the history; the open
  // reads through them where they now lie.
  auto kept = std::make_shared<KeptRepo>(KeptRepo{std::move(*source), std::move(*dek), *head});

  // One session for the whole open: every tree and blob is loaded once, however many paths
  // share it, and the session's budget stops repositories too large to hold.
  git::vc::OpenSession session(kept->source, kept->dek, *head);
  auto listed = session.list_files();
  if (!listed) return std::unexpected("список файлов: " + listed.error().text());
  // The commit's fields as the listing read them: no second load.
  auto commit = session.head_commit();
  if (!commit) return std::unexpected("список файлов: " + commit.error().text());

  FileTexts files;
  files.reserve(listed->size());
  StoredBytes stored_bytes;
  for (std::size_t i = 0; i < listed->size(); ++i) {
    std::string& path = (*listed)[i].first;
    auto file = session.read_listed(i, path);
    if (!file) return std::unexpected("чтение " + path + ": " + file.error().text());
    if (file->submodule) {
      // A pointer to a commit of another repository, whose objects this map does not hold.
      std::string text = "Подмодуль: " + path + " → коммит " + file->id.hex();
      files.emplace_back(std::move(path), std::move(text));
    } else {
      std::string stored;
      files.emplace_back(std::move(path), file_text(std::move(file->bytes), stored));  // the listing is not used again
      if (!stored.empty()) stored_bytes.emplace_back(files.size() - 1, std::move(stored));
    }
  }
  return DecryptedRepo{
      .files = std::move(files),
      .stored_bytes = std::move(stored_bytes),
      .head = HeadCommit{
          .id = commit->id.hex(), .author = std::move(commit->author), .message = std::move(commit->message)},
      .kept = std::move(kept)};
}

}  // namespace

std::expected<DecryptedRepo, std::string> decrypt_repo_with_head(std::string_view device_key_text,
                                                                 std::string_view head_text,
                                                                 std::string_view bundle_text,
                                                                 const std::string& object_map_text) {
  auto opened = open_and_read(device_key_text, head_text, bundle_text, object_map_text);
  clear_stack_below();
  return opened;
}

}  // namespace vantrel::desktop
