#include "json_oracle.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace vantrel::fuzz::json {
namespace {

namespace dom = simdjson::dom;

struct Ctx {
  bool minus_zero_in_body = false;
  bool certain = true;
};

// The DOM of `body`, or nullopt when it is not exactly one JSON value. The depth allowance
// follows the length, so nesting alone never makes a body invalid.
struct Doc {
  dom::parser parser;
  dom::element root;
};

std::unique_ptr<Doc> parse(std::string_view body) {
  auto d = std::make_unique<Doc>();
  const std::size_t depth = std::max<std::size_t>(simdjson::DEFAULT_MAX_DEPTH, body.size() / 2 + 2);
  if (d->parser.allocate(std::max<std::size_t>(body.size(), 1), depth)) return nullptr;
  if (!body.data()) body = std::string_view("", 0);  // the parser copies from it
  if (d->parser.parse(body.data(), body.size()).get(d->root)) return nullptr;
  return d;
}

std::optional<std::string> as_string(dom::element e) {
  std::string_view s;
  if (e.type() != dom::element_type::STRING || e.get_string().get(s)) return std::nullopt;
  return std::string(s);
}

// An integer without sign, fraction or exponent, from 0 to max.
std::optional<std::uint64_t> as_unsigned(Ctx& ctx, dom::element e, std::uint64_t max) {
  std::uint64_t v = 0;
  if (e.type() == dom::element_type::UINT64) {
    if (e.get_uint64().get(v)) return std::nullopt;
  } else if (e.type() == dom::element_type::INT64) {
    std::int64_t s = 0;
    if (e.get_int64().get(s) || s < 0) return std::nullopt;
    if (s == 0 && ctx.minus_zero_in_body) ctx.certain = false;
    v = static_cast<std::uint64_t>(s);
  } else {
    return std::nullopt;  // fractions and exponents are doubles in the DOM
  }
  if (v > max) return std::nullopt;
  return v;
}

std::optional<std::vector<std::uint8_t>> as_bytes(Ctx& ctx, dom::element e) {
  if (e.type() != dom::element_type::ARRAY) return std::nullopt;
  std::vector<std::uint8_t> out;
  for (dom::element x : dom::array(e)) {
    auto b = as_unsigned(ctx, x, 255);
    if (!b) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(*b));
  }
  return out;
}

// A record with members `keys` (array-form order) and which of them are required: an object
// with those keys (others ignored, none twice) or an array of the members in order that may
// stop early only where all that is left out is optional.
template <std::size_t N>
bool read_record(dom::element v, const std::array<std::string_view, N>& keys, const std::array<bool, N>& required,
                 const std::function<bool(std::size_t, dom::element)>& member) {
  std::array<bool, N> seen{};
  if (v.type() == dom::element_type::OBJECT) {
    for (dom::key_value_pair kv : dom::object(v)) {
      const auto it = std::find(keys.begin(), keys.end(), kv.key);
      if (it == keys.end()) continue;
      const auto i = static_cast<std::size_t>(it - keys.begin());
      if (seen[i]) return false;
      seen[i] = true;
      if (!member(i, kv.value)) return false;
    }
  } else if (v.type() == dom::element_type::ARRAY) {
    std::size_t i = 0;
    for (dom::element x : dom::array(v)) {
      if (i == N) return false;
      if (!member(i, x)) return false;
      seen[i++] = true;
    }
  } else {
    return false;
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (required[i] && !seen[i]) return false;
  }
  return true;
}

std::optional<desktop::Repo> read_repo(Ctx& ctx, dom::element v) {
  desktop::Repo r;
  const bool ok = read_record<5>(v, {"id", "objects", "open_issues", "ci", "head"}, {true, false, false, false, false},
                                 [&](std::size_t i, dom::element m) {
    switch (i) {
      case 0: {
        auto s = as_string(m);
        if (s) r.id = *s;
        return s.has_value();
      }
      case 1:
      case 2: {
        auto n = as_unsigned(ctx, m, UINT64_MAX);
        if (n) (i == 1 ? r.objects : r.open_issues) = *n;
        return n.has_value();
      }
      case 3:
        if (m.type() == dom::element_type::NULL_VALUE) return true;
        if (m.type() != dom::element_type::BOOL) return false;
        {
          bool b = false;
          if (m.get_bool().get(b)) return false;
          r.ci = b;
        }
        return true;
      default: {
        if (m.type() == dom::element_type::NULL_VALUE) return true;
        auto s = as_string(m);
        if (s) r.head = *s;
        return s.has_value();
      }
    }
  });
  if (!ok) return std::nullopt;
  return r;
}

std::optional<crypto::envelope::WrappedRepoKey> read_wrapped(Ctx& ctx, dom::element v) {
  crypto::envelope::WrappedRepoKey w;
  const bool ok = read_record<3>(v, {"recipient_id", "ephemeral_pub", "ciphertext"}, {true, true, true},
                                 [&](std::size_t i, dom::element m) {
    if (i == 0) {
      auto s = as_string(m);
      if (s) w.recipient_id = *s;
      return s.has_value();
    }
    auto b = as_bytes(ctx, m);
    if (b) (i == 1 ? w.ephemeral_pub : w.ciphertext) = std::move(*b);
    return b.has_value();
  });
  if (!ok) return std::nullopt;
  return w;
}

template <class T>
Expect<T> finish(const Ctx& ctx, std::optional<T> v) {
  Expect<T> e;
  e.valid = v.has_value();
  e.certain = ctx.certain || !e.valid;
  if (v) e.value = std::move(*v);
  return e;
}

Ctx ctx_for(std::string_view body) { return Ctx{body.find("-0") != std::string_view::npos, true}; }

}  // namespace

Expect<desktop::Session> expect_session(std::string_view body) {
  Ctx ctx = ctx_for(body);
  auto doc = parse(body);
  if (!doc) return {};
  desktop::Session s;
  const bool ok = read_record<2>(doc->root, {"token", "user"}, {true, false}, [&](std::size_t i, dom::element m) {
    auto t = as_string(m);
    if (t) (i == 0 ? s.token : s.user) = *t;
    return t.has_value();
  });
  return finish(ctx, ok ? std::optional(s) : std::nullopt);
}

Expect<desktop::DeviceKeyResp> expect_device_key_resp(std::string_view body) {
  Ctx ctx = ctx_for(body);
  auto doc = parse(body);
  if (!doc) return {};
  desktop::DeviceKeyResp d;
  const bool ok = read_record<1>(doc->root, {"device_key"}, {true}, [&](std::size_t, dom::element m) {
    auto t = as_string(m);
    if (t) d.device_key = *t;
    return t.has_value();
  });
  return finish(ctx, ok ? std::optional(d) : std::nullopt);
}

Expect<std::vector<desktop::Repo>> expect_repo_list(std::string_view body) {
  Ctx ctx = ctx_for(body);
  auto doc = parse(body);
  if (!doc || doc->root.type() != dom::element_type::ARRAY) return {};
  std::vector<desktop::Repo> repos;
  for (dom::element x : dom::array(doc->root)) {
    auto r = read_repo(ctx, x);
    if (!r) return finish(ctx, std::optional<std::vector<desktop::Repo>>());
    repos.push_back(std::move(*r));
  }
  return finish(ctx, std::optional(std::move(repos)));
}

Expect<desktop::Bundle> expect_bundle(std::string_view body) {
  Ctx ctx = ctx_for(body);
  auto doc = parse(body);
  if (!doc) return {};
  desktop::Bundle b;
  const bool ok = read_record<2>(doc->root, {"wrapped", "sealed_dek"}, {true, true}, [&](std::size_t i, dom::element m) {
    if (i == 0) {
      auto w = read_wrapped(ctx, m);
      if (w) b.wrapped = std::move(*w);
      return w.has_value();
    }
    auto bytes = as_bytes(ctx, m);
    if (bytes) b.sealed_dek = std::move(*bytes);
    return bytes.has_value();
  });
  return finish(ctx, ok ? std::optional(std::move(b)) : std::nullopt);
}

Expect<std::map<std::string, std::string>> expect_object_map(std::string_view body) {
  Expect<std::map<std::string, std::string>> e;
  auto doc = parse(body);
  if (!doc || doc->root.type() != dom::element_type::OBJECT) return e;
  for (dom::key_value_pair kv : dom::object(doc->root)) {
    auto s = as_string(kv.value);
    if (!s) return e;
    e.value[std::string(kv.key)] = *s;
  }
  e.valid = true;
  return e;
}

bool same_bundle(const desktop::Bundle& a, const desktop::Bundle& b) {
  return a.wrapped.recipient_id == b.wrapped.recipient_id && a.wrapped.ephemeral_pub == b.wrapped.ephemeral_pub &&
         a.wrapped.ciphertext == b.wrapped.ciphertext && a.sealed_dek == b.sealed_dek;
}

}  // namespace vantrel::fuzz::json
