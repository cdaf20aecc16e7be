#pragma once
// A table from object ids to values, for readers that ask about every id of a repository
// several times: the values sit in one array in the order their ids first came, and a small
// index of positions finds them. Ids are chosen by whoever pushed the repository, so the index
// hashes them with this process's random seed (SeededOidHash): colliding ids cannot be prepared.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vantrel_core_git/oid.h"

namespace vantrel::git {

template <class V>
class OidTable {
 public:
  // The value for `id`, value-initialised when `id` is new. The reference stays valid until the
  // next call of get or reserve. std::bad_alloc as any allocation.
  V& get(const Oid& id) {
    if ((records_.size() + 1) * 2 > index_.size()) rebuild(index_.empty() ? 64 : index_.size() * 2);
    std::uint32_t& slot = probe(id);
    if (slot == 0) {
      records_.push_back(Record{id, V{}});
      slot = static_cast<std::uint32_t>(records_.size());
    }
    return records_[slot - 1].value;
  }

  // The value for `id`, or nullptr when get was never called with it. Never fails.
  V* find(const Oid& id) noexcept {
    if (records_.empty()) return nullptr;
    const std::uint32_t slot = probe(id);
    return slot == 0 ? nullptr : &records_[slot - 1].value;
  }
  const V* find(const Oid& id) const noexcept { return const_cast<OidTable*>(this)->find(id); }

  // Room for `n` ids before the table grows. std::bad_alloc as any allocation.
  void reserve(std::size_t n) {
    records_.reserve(n);
    std::size_t slots = index_.empty() ? 64 : index_.size();
    while (slots < 2 * n) slots *= 2;
    if (slots > index_.size()) rebuild(slots);
  }

  [[nodiscard]] std::size_t size() const noexcept { return records_.size(); }

  // Calls f(value) for every value, in the order the ids first came.
  template <class F>
  void for_each(F&& f) {
    for (Record& r : records_) f(r.value);
  }

 private:
  struct Record {
    Oid id;
    V value;
  };

  // The index slot that holds `id`'s position plus one, or the empty slot where it would go.
  std::uint32_t& probe(const Oid& id) noexcept {
    const std::size_t mask = index_.size() - 1;
    for (std::size_t i = hash_(id);; ++i) {
      std::uint32_t& slot = index_[i & mask];
      if (slot == 0 || records_[slot - 1].id == id) return slot;
    }
  }
  void rebuild(std::size_t slots) {
    index_.assign(slots, 0);
    for (std::size_t r = 0; r < records_.size(); ++r) probe(records_[r].id) = static_cast<std::uint32_t>(r + 1);
  }

  SeededOidHash hash_;
  std::vector<std::uint32_t>
      index_;  // positions in records_ plus one (0: empty); a power of two long, at most half used
  std::vector<Record> records_;
};

}  // namespace vantrel::git
