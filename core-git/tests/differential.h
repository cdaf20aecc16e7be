#pragma once
// The store against the naive reference reader (fuzz/common/reference.h), which re-reads every
// object from the head commit for every step as the format description does. Whatever an open
// lists and reads, with its errors and their texts, must be what the reference gives.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "reference.h"
#include "store_fixture.h"
#include "vantrel_core_git/open_session.h"
#include "vantrel_core_git/vc.h"

namespace vantrel::git::testing {

namespace ref = fuzz::ref;

// The reference model of sealed objects: each opened with the DEK under its own key text and
// classified by the kind it hashes to its key as. Keys that are not lower-case ids are never
// asked for, so they are left out.
inline ref::Model model_of(const std::map<std::string, Bytes, std::less<>>& sealed, const crypto::Dek& dek) {
  ref::Model m;
  m.budget = 1'000'000;
  for (const auto& [key, bytes] : sealed) {
    const auto id = ref::id_from_hex(key);
    if (!id || ref::hex(*id) != key) continue;
    ref::Stored s;
    auto plain = dek.decrypt_object(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()), bytes);
    s.opens = plain.has_value();
    if (plain) {
      for (ref::Kind k : {ref::Kind::Tree, ref::Kind::Blob, ref::Kind::Commit}) {
        if (ref::object_id(k, *plain) == *id) s.kind = k;
      }
      s.plain.assign(plain->begin(), plain->end());
    }
    m.objects[*id] = std::move(s);
  }
  return m;
}

// Records every key asked for, to show that one session fetches each object at most once. With
// `lend`, it lends the bytes (a copy of the inner source's answer, kept for the source's life) as
// the application's source does; the store then opens objects where they lie instead of in a
// copy of its own.
class RecordingSource final : public CipherSource {
 public:
  explicit RecordingSource(const CipherSource& inner, bool lend = false) : inner_(inner), lend_(lend) {}
  std::expected<std::optional<Bytes>, GitError> get_object(std::string_view key) const override {
    asked.emplace_back(key);
    return inner_.get_object(key);
  }
  bool can_lend() const noexcept override { return lend_; }
  std::optional<std::span<const std::uint8_t>> lend_object(std::string_view key) const override {
    auto got = get_object(key);
    if (!got || !*got) return std::nullopt;
    return std::span<const std::uint8_t>(kept_.emplace_back(std::move(**got)));
  }
  mutable std::vector<std::string> asked;

 private:
  const CipherSource& inner_;
  bool lend_;
  mutable std::deque<Bytes> kept_;  // a deque: what was lent stays where it is
};

template <class T>
std::string outcome_text(const std::expected<T, GitError>& got) {
  return got ? std::string("ok") : got.error().text();
}
template <class T>
std::string outcome_text(const std::expected<T, ref::Kindless>& want, const std::string& limit = {}) {
  return want ? std::string("ok") : ref::text(want.error(), limit);
}

// Lists and reads `head` through the one-by-one operations and through one session (in listing
// order, as an open does), and checks both against the reference: the listing, the partial
// walk, every listed path (also with extra slashes, and its directories) and `extra_paths`.
inline void expect_same_as_reference(const CipherSource& source, const crypto::Dek& dek, const ref::Model& model,
                                     const Oid& head, const std::vector<std::string>& extra_paths = {}) {
  const ref::Id rhead = head.bytes;
  const ref::ListResult want = ref::list(model, rhead);
  ASSERT_FALSE(want.exhausted);
  const auto got = vc::list_files(source, dek, head);
  ASSERT_EQ(outcome_text(got), outcome_text(want.files, want.limit));
  std::vector<std::string> paths;
  if (want.files) {
    vc::FileList expected;
    for (const auto& [path, id] : *want.files) expected.emplace_back(path, Oid{id});
    EXPECT_EQ(*got, expected);
    for (const auto& [path, id] : *want.files) {
      paths.push_back(path);
      paths.push_back("/" + path + "/");
      std::string doubled;
      for (char c : path) doubled += c == '/' ? std::string("//") : std::string(1, c);
      paths.push_back(doubled);
      for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        paths.push_back(path.substr(0, slash));
      }
    }
  }
  paths.insert(paths.end(), extra_paths.begin(), extra_paths.end());

  // The walk alone: the same entries before a failure, and the same failure.
  if (auto commit = ref::load(model, rhead, ref::Kind::Commit)) {
    if (auto parsed = ref::parse_commit(*commit)) {
      ref::FileList walked_want;
      const ref::WalkResult w = ref::walk(model, parsed->tree, "", walked_want);
      vc::FileList walked;
      const auto r = vc::walk_tree(source, dek, Oid{parsed->tree}, "", walked);
      vc::FileList expected;
      for (const auto& [path, id] : walked_want) expected.emplace_back(path, Oid{id});
      EXPECT_EQ(walked, expected);
      EXPECT_EQ(r ? std::string("ok") : r.error().text(), w.error ? ref::text(*w.error, w.limit) : std::string("ok"));
    }
  }

  // An open: one session lists, then reads every listed path once in listing order, fetching no
  // object twice; then the other paths through the same session.
  RecordingSource recording(source);
  vc::OpenSession session(recording, dek, head);
  const auto listed = session.list_files();
  EXPECT_EQ(outcome_text(listed), outcome_text(got));
  if (listed && got) {
    EXPECT_EQ(*listed, *got);
  }
  std::vector<std::string> in_order;
  if (listed) {
    for (const auto& [path, id] : *listed) in_order.push_back(path);
  }
  const auto check_open_read = [&](const std::string& path) {
    const auto open_want = ref::read_for_open(model, rhead, path);
    const auto open = session.read(path);
    ASSERT_EQ(outcome_text(open), outcome_text(open_want)) << path;
    if (open) {
      EXPECT_EQ(open->id, Oid{open_want->id}) << path;
      EXPECT_EQ(open->submodule, open_want->submodule) << path;
      EXPECT_EQ(open->bytes, open_want->bytes) << path;
    }
  };
  for (const auto& path : in_order) check_open_read(path);
  const std::set<std::string> distinct(recording.asked.begin(), recording.asked.end());
  EXPECT_EQ(distinct.size(), recording.asked.size()) << "an object was fetched twice in one open";
  EXPECT_EQ(session.objects_loaded(), recording.asked.size());

  // The open as the application makes it: each listed file read by its position in the listing,
  // from a source that lends and from one that copies.
  for (const bool lend : {true, false}) {
    RecordingSource lender(source, lend);
    vc::OpenSession by_position(lender, dek, head);
    const auto listing = by_position.list_files();
    ASSERT_EQ(outcome_text(listing), outcome_text(got)) << "lend " << lend;
    if (!listing) continue;
    for (std::size_t i = 0; i < listing->size(); ++i) {
      const std::string& path = (*listing)[i].first;
      const auto open_want = ref::read_for_open(model, rhead, path);
      const auto open = by_position.read_listed(i, path);
      ASSERT_EQ(outcome_text(open), outcome_text(open_want)) << path << " lend " << lend;
      if (open) {
        EXPECT_EQ(open->id, Oid{open_want->id}) << path;
        EXPECT_EQ(open->submodule, open_want->submodule) << path;
        EXPECT_EQ(Bytes(open->bytes.begin(), open->bytes.end()), open_want->bytes) << path;
      }
    }
    const std::set<std::string> lent(lender.asked.begin(), lender.asked.end());
    EXPECT_EQ(lent.size(), lender.asked.size()) << "an object was fetched twice in one open, lend " << lend;
    EXPECT_EQ(by_position.objects_loaded(), lender.asked.size());
  }

  for (const auto& path : paths) {
    const auto one_want = ref::read(model, rhead, path);
    const auto one = vc::read_file(source, dek, head, path);
    ASSERT_EQ(outcome_text(one), outcome_text(one_want)) << path;
    if (one) {
      EXPECT_EQ(*one, *one_want) << path;
    }

    check_open_read(path);
  }
}

}  // namespace vantrel::git::testing
