#include "twin_store.h"

#include <cstdio>
#include <string>

#include "fixed_keys.h"

namespace vantrel::fuzz {

ref::Id TwinStore::put(ref::Kind kind, std::span<const std::uint8_t> plain, bool broken) {
  const ref::Id id = ref::object_id(kind, plain);
  const std::string key = ref::hex(id);
  auto sealed = seal_fixed_object(key, plain);
  if (broken) sealed.back() ^= 0x01;
  source.objects[key] = std::move(sealed);
  model.objects[id] = ref::Stored{!broken, kind, ref::Bytes(plain.begin(), plain.end())};
  return id;
}

void print_file_list(const char* label, const git::vc::FileList& files) {
  std::fprintf(stderr, "%s: %zu entries\n", label, files.size());
  for (const auto& [path, id] : files) {
    std::string shown;  // bytes outside printable ASCII as \xNN, so that two paths can be told apart
    for (unsigned char c : path) {
      char buf[8];
      std::snprintf(buf, sizeof buf, c >= 0x20 && c < 0x7F && c != '\\' ? "%c" : "\\x%02x", c);
      shown += buf;
    }
    std::fprintf(stderr, "  %s %s\n", id.hex().c_str(), shown.c_str());
  }
}

}  // namespace vantrel::fuzz
