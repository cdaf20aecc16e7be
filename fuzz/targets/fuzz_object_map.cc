// The gateway's object map: every member, last value of a repeated name, or a refusal; and
// the map's views must stay valid after the map is moved. The map is read member by member in
// one pass; it must refuse exactly what a full parse of the document (every token checked, as
// the JSON library's DOM does) followed by a check of its shape refuses, and the member-by-
// member reader the decryption stage uses must hand over the same members.
#include <simdjson.h>

#include <map>
#include <string>

#include "fuzz_support.h"
#include "json_oracle.h"

namespace {

// A full parse: valid document, an object at the root, every value a string.
bool full_parse_accepts(const std::string& body) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  simdjson::dom::object obj;
  if (parser.parse(body).get(root) || root.get_object().get(obj)) return false;
  for (auto member : obj) {
    if (!member.value.is_string()) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel;
  const std::string_view body = fuzz::as_text(data, size);
  // The body is copied so that views into the caller's buffer would show up as use-after-free.
  auto owned = std::make_unique<std::string>(body);
  const bool full = full_parse_accepts(*owned);
  std::map<std::string, std::string> handed;
  const auto read = desktop::read_object_map(
      *owned, [&](std::string_view name, std::span<char> hex) { handed[std::string(name)] = std::string(hex.data(), hex.size()); });
  auto got = desktop::parse_object_map(*owned);
  owned.reset();
  const auto want = fuzz::json::expect_object_map(body);
  FUZZ_CHECK(got.has_value() == full);
  FUZZ_CHECK(read.has_value() == got.has_value());
  if (!got) {
    FUZZ_CHECK(!want.valid);
    FUZZ_CHECK(!got.error().text.empty());
    FUZZ_CHECK(read.error().text == got.error().text);
    return 0;
  }
  FUZZ_CHECK(want.valid);
  FUZZ_CHECK(handed == want.value);
  desktop::ObjectMap moved = std::move(*got);
  FUZZ_CHECK(moved.size() == want.value.size());
  std::map<std::string, std::string> seen;
  for (const auto& [name, hex] : moved.entries()) seen.emplace(std::string(name), std::string(hex));
  FUZZ_CHECK(seen == want.value);
  for (const auto& [name, hex] : want.value) {
    const auto found = moved.find(name);
    FUZZ_CHECK(found && *found == hex);
  }
  return 0;
}
