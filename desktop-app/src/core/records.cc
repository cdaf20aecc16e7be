// Strict reading of the agent's and the gateway's JSON records.
//
// Every record body is first checked whole against the JSON grammar (exactly one value, every
// skipped member well-formed) by a checker that, like the grammar, sets no bound on a number's
// size and takes any \u escape. The record is then read with the on-demand reader, which
// exposes a number's raw text ("-0" and "2.0" are refused where an unsigned integer is expected)
// and never decodes the members it skips: an integer beyond 64 bits, a number beyond a double or
// a lone surrogate escape there does not fail the record, while a known member holding one
// still does.
#include "vantrel_desktop/core/records.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "vantrel_core_git/text.h"
#include "vantrel_crypto/wipe.h"

namespace vantrel::desktop {
namespace {

namespace od = simdjson::ondemand;
using Status = std::expected<void, RecordError>;

std::unexpected<RecordError> fail(std::string text) { return std::unexpected(RecordError{std::move(text)}); }
std::unexpected<RecordError> fail(simdjson::error_code e) { return fail(simdjson::error_message(e)); }

// Nesting costs one level per opening bracket, so half the length (plus the root) bounds what
// any document of that length can need: no well-formed nesting is refused for depth.
std::size_t depth_limit(std::size_t length) {
  return std::max<std::size_t>(simdjson::DEFAULT_MAX_DEPTH, length / 2 + 2);
}

// ---- The grammar check

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Advances past one string starting at its opening quote; false when it is not well-formed.
// Any four hex digits after \u are well-formed; bytes are checked as UTF-8 elsewhere.
bool skip_string(std::string_view t, std::size_t& i) {
  ++i;
  while (i < t.size()) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (c == '"') {
      ++i;
      return true;
    }
    if (c < 0x20) return false;
    if (c != '\\') {
      ++i;
      continue;
    }
    if (++i >= t.size()) return false;
    switch (t[i]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't': ++i; break;
      case 'u':
        if (t.size() - i < 5 || !is_hex(t[i + 1]) || !is_hex(t[i + 2]) || !is_hex(t[i + 3]) || !is_hex(t[i + 4])) {
          return false;
        }
        i += 5;
        break;
      default: return false;
    }
  }
  return false;
}

// -? (0 | [1-9][0-9]*) (.[0-9]+)? ([eE][+-]?[0-9]+)?, of any length.
bool skip_number(std::string_view t, std::size_t& i) {
  if (i < t.size() && t[i] == '-') ++i;
  if (i >= t.size() || !is_digit(t[i])) return false;
  if (t[i] == '0') {
    ++i;
  } else {
    while (i < t.size() && is_digit(t[i])) ++i;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (i >= t.size() || !is_digit(t[i])) return false;
    while (i < t.size() && is_digit(t[i])) ++i;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (i >= t.size() || !is_digit(t[i])) return false;
    while (i < t.size() && is_digit(t[i])) ++i;
  }
  return true;
}

// True when `t` is exactly one well-formed JSON value with optional white space around it.
// Iterative, so nesting as deep as the text allows costs no stack.
bool well_formed_json(std::string_view t) {
  std::vector<char> open;  // '{' or '[' per enclosing container
  std::size_t i = 0;
  const auto skip_ws = [&] {
    while (i < t.size() && is_ws(t[i])) ++i;
  };
  for (;;) {
    // A value is expected here.
    skip_ws();
    if (i >= t.size()) return false;
    const char c = t[i];
    if (c == '{' || c == '[') {
      ++i;
      skip_ws();
      if (i < t.size() && t[i] == (c == '{' ? '}' : ']')) {
        ++i;  // empty container: a complete value
      } else {
        open.push_back(c);
        if (c == '{') {
          if (i >= t.size() || t[i] != '"' || !skip_string(t, i)) return false;
          skip_ws();
          if (i >= t.size() || t[i++] != ':') return false;
        }
        continue;
      }
    } else if (c == '"') {
      if (!skip_string(t, i)) return false;
    } else if (c == '-' || is_digit(c)) {
      if (!skip_number(t, i)) return false;
    } else {
      bool literal = false;
      for (std::string_view word : {"true", "false", "null"}) {
        if (t.substr(i, word.size()) == word) {
          i += word.size();
          literal = true;
          break;
        }
      }
      if (!literal) return false;
    }
    // A value is complete: close containers or move to the next element.
    for (;;) {
      skip_ws();
      if (open.empty()) return i == t.size();
      if (i >= t.size()) return false;
      const char k = t[i++];
      if (k == (open.back() == '{' ? '}' : ']')) {
        open.pop_back();
        continue;
      }
      if (k != ',') return false;
      if (open.back() == '{') {
        skip_ws();
        if (i >= t.size() || t[i] != '"' || !skip_string(t, i)) return false;
        skip_ws();
        if (i >= t.size() || t[i++] != ':') return false;
      }
      break;
    }
  }
}

// A body checked against the grammar and ready for the on-demand reader. The reader's strings
// live in `parser`, so a Reader must outlive every view taken from it. The padded copy of the
// body is wiped when the reader goes: the body may be the agent's key reply, of any size.
struct Reader {
  simdjson::padded_string text;
  od::parser parser;
  od::document doc;
  Reader() = default;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() {
    if (text.data()) crypto::wipe(text.data(), text.size());
  }
};

std::expected<std::unique_ptr<Reader>, RecordError> open_reader(std::string_view body) {
  if (!body.data()) body = std::string_view("", 0);  // a default view has no storage to copy from
  if (!git::is_valid_utf8(body)) return fail("not valid UTF-8");
  if (!well_formed_json(body)) return fail("not exactly one well-formed JSON value");
  auto r = std::make_unique<Reader>();
  r->text = simdjson::padded_string(body);
  const std::size_t depth = depth_limit(body.size());
  if (auto e = r->parser.allocate(std::max<std::size_t>(body.size(), 1), depth); e) return fail(e);
  if (auto e = r->parser.iterate(r->text).get(r->doc); e) return fail(e);
  return r;
}

// The document's single value; records and lists are never scalars.
std::expected<od::value, RecordError> root_value(Reader& r) {
  od::value v;
  if (auto e = r.doc.get_value().get(v); e) return fail("expected an object or an array");
  return v;
}

std::expected<od::json_type, RecordError> type_of(od::value& v) {
  od::json_type t;
  if (auto e = v.type().get(t); e) return fail(e);
  return t;
}

std::expected<std::string, RecordError> read_string(od::value& v, std::string_view what) {
  auto t = type_of(v);
  if (!t) return std::unexpected(t.error());
  if (*t != od::json_type::string) return fail(std::string(what) + ": expected a string");
  std::string_view s;
  if (auto e = v.get_string().get(s); e) return fail(e);
  return std::string(s);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A string member decoded straight from the body into one exactly sized string, for secrets:
// the reader would decode it into its own buffer, which is freed unwiped. The grammar check has
// passed, so the text is well-formed; a lone surrogate is refused as the reader would.
std::expected<std::string, RecordError> read_secret_string(od::value& v, std::string_view what) {
  auto t = type_of(v);
  if (!t) return std::unexpected(t.error());
  if (*t != od::json_type::string) return fail(std::string(what) + ": expected a string");
  std::string_view raw = v.raw_json_token();  // from the opening quote, white space may follow
  std::size_t end = 0;
  if (!skip_string(raw, end)) return fail(std::string(what) + ": bad string");
  raw = raw.substr(1, end - 2);
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    if (raw[i] != '\\') {
      out += raw[i++];
      continue;
    }
    const char e = raw[i + 1];
    i += 2;
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto unit = [&](std::size_t at) {
          return static_cast<std::uint32_t>(hex_value(raw[at]) << 12 | hex_value(raw[at + 1]) << 8 |
                                            hex_value(raw[at + 2]) << 4 | hex_value(raw[at + 3]));
        };
        std::uint32_t cp = unit(i);
        i += 4;
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
          crypto::wipe(out.data(), out.size());
          return fail(std::string(what) + ": lone surrogate escape");
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (raw.size() - i < 6 || raw[i] != '\\' || raw[i + 1] != 'u' || unit(i + 2) < 0xDC00 ||
              unit(i + 2) > 0xDFFF) {
            crypto::wipe(out.data(), out.size());
            return fail(std::string(what) + ": lone surrogate escape");
          }
          cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
          i += 6;
        }
        append_utf8(out, cp);
        break;
      }
      default: out += e; break;  // '"', '\\', '/'
    }
  }
  return out;
}

std::expected<std::optional<std::string>, RecordError> read_string_or_null(od::value& v, std::string_view what) {
  auto t = type_of(v);
  if (!t) return std::unexpected(t.error());
  if (*t == od::json_type::null) return std::optional<std::string>();
  auto s = read_string(v, what);
  if (!s) return std::unexpected(s.error());
  return std::optional<std::string>(std::move(*s));
}

std::expected<std::optional<bool>, RecordError> read_bool_or_null(od::value& v, std::string_view what) {
  auto t = type_of(v);
  if (!t) return std::unexpected(t.error());
  if (*t == od::json_type::null) return std::optional<bool>();
  if (*t != od::json_type::boolean) return fail(std::string(what) + ": expected true, false or null");
  bool b = false;
  if (auto e = v.get_bool().get(b); e) return fail(e);
  return std::optional<bool>(b);
}

// A JSON integer from 0 to `max`, written with digits only: a sign, a fraction or an exponent
// is refused even where the value would fit ("-0", "2.0", "1e2").
std::expected<std::uint64_t, RecordError> read_unsigned(od::value& v, std::uint64_t max, std::string_view what) {
  auto t = type_of(v);
  if (!t) return std::unexpected(t.error());
  if (*t != od::json_type::number) return fail(std::string(what) + ": expected an integer");
  std::string_view raw = v.raw_json_token();
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\n' || raw.back() == '\r')) {
    raw.remove_suffix(1);
  }
  if (raw.empty()) return fail(std::string(what) + ": expected an integer");
  std::uint64_t value = 0;
  for (char c : raw) {
    if (c < '0' || c > '9')
      return fail(std::string(what) + ": expected an unsigned integer without sign, fraction or exponent");
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return fail(std::string(what) + ": integer out of range");
    value = value * 10 + digit;
  }
  return value;
}

std::expected<std::vector<std::uint8_t>, RecordError> read_bytes(od::value& v, std::string_view what) {
  auto t = type_of(v);
  if (!t) return std::unexpected(t.error());
  if (*t != od::json_type::array) return fail(std::string(what) + ": expected an array of byte values");
  od::array arr;
  if (auto e = v.get_array().get(arr); e) return fail(e);
  std::vector<std::uint8_t> out;
  for (auto element : arr) {
    od::value ev;
    if (auto e = element.get(ev); e) return fail(e);
    auto b = read_unsigned(ev, 255, what);
    if (!b) return std::unexpected(b.error());
    out.push_back(static_cast<std::uint8_t>(*b));
  }
  return out;
}

struct Field {
  std::string_view key;
  bool required;
};

// Reads `v` as a record with the members `fields` (given in their array-form order): either an
// object (members by exact key, others skipped, a repeated member an error) or an array holding
// the members in order, which may stop early only where every member left out is optional.
// `read(index, value)` reads one member into the caller's record under construction.
template <std::size_t N, class ReadMember>
Status read_record(od::value& v, const std::array<Field, N>& fields, std::string_view record, ReadMember&& read) {
  auto t = type_of(v);
  if (!t) return std::unexpected(t.error());
  std::array<bool, N> seen{};
  if (*t == od::json_type::object) {
    od::object obj;
    if (auto e = v.get_object().get(obj); e) return fail(e);
    for (auto field : obj) {
      std::string_view key;
      // A key the reader cannot decode (a lone surrogate escape; the grammar was checked) names
      // no member of ours: it is skipped like any other.
      if (field.unescaped_key().get(key)) continue;
      const auto it = std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.key == key; });
      if (it == fields.end()) continue;  // unknown member: its value is skipped unread
      const std::size_t index = static_cast<std::size_t>(it - fields.begin());
      if (seen[index]) return fail(std::string(record) + ": member `" + std::string(key) + "` given twice");
      seen[index] = true;
      od::value member;
      if (auto e = field.value().get(member); e) return fail(e);
      if (auto r = read(index, member); !r) return r;
    }
  } else if (*t == od::json_type::array) {
    od::array arr;
    if (auto e = v.get_array().get(arr); e) return fail(e);
    std::size_t index = 0;
    for (auto element : arr) {
      if (index == N)
        return fail(std::string(record) + ": array form has more than " + std::to_string(N) + " elements");
      od::value member;
      if (auto e = element.get(member); e) return fail(e);
      if (auto r = read(index, member); !r) return r;
      seen[index++] = true;
    }
  } else {
    return fail(std::string(record) + ": expected an object or an array");
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].required && !seen[i]) {
      return fail(std::string(record) + ": missing member `" + std::string(fields[i].key) + "`");
    }
  }
  return {};
}

// Turns a member reader's result into the record field, or passes its error on.
template <class T, class U>
Status assign(std::expected<T, RecordError> r, U& out) {
  if (!r) return std::unexpected(std::move(r.error()));
  out = std::move(*r);
  return {};
}

std::expected<Repo, RecordError> read_repo(od::value& v) {
  static constexpr std::array<Field, 5> kFields{
      {{"id", true}, {"objects", false}, {"open_issues", false}, {"ci", false}, {"head", false}}};
  Repo repo;
  auto r = read_record(v, kFields, "Repo", [&](std::size_t i, od::value& m) -> Status {
    switch (i) {
      case 0: return assign(read_string(m, "id"), repo.id);
      case 1: return assign(read_unsigned(m, UINT64_MAX, "objects"), repo.objects);
      case 2: return assign(read_unsigned(m, UINT64_MAX, "open_issues"), repo.open_issues);
      case 3: return assign(read_bool_or_null(m, "ci"), repo.ci);
      default: return assign(read_string_or_null(m, "head"), repo.head);
    }
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return repo;
}

std::expected<crypto::envelope::WrappedRepoKey, RecordError> read_wrapped(od::value& v) {
  static constexpr std::array<Field, 3> kFields{
      {{"recipient_id", true}, {"ephemeral_pub", true}, {"ciphertext", true}}};
  crypto::envelope::WrappedRepoKey w;
  auto r = read_record(v, kFields, "WrappedRepoKey", [&](std::size_t i, od::value& m) -> Status {
    switch (i) {
      case 0: return assign(read_string(m, "recipient_id"), w.recipient_id);
      case 1: return assign(read_bytes(m, "ephemeral_pub"), w.ephemeral_pub);
      default: return assign(read_bytes(m, "ciphertext"), w.ciphertext);
    }
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return w;
}

}  // namespace

std::expected<Session, RecordError> parse_session(std::string_view body) {
  auto reader = open_reader(body);
  if (!reader) return std::unexpected(reader.error());
  auto v = root_value(**reader);
  if (!v) return std::unexpected(v.error());
  static constexpr std::array<Field, 2> kFields{{{"token", true}, {"user", false}}};
  Session s;
  auto r = read_record(*v, kFields, "Session", [&](std::size_t i, od::value& m) -> Status {
    return i == 0 ? assign(read_string(m, "token"), s.token) : assign(read_string(m, "user"), s.user);
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return s;
}

std::expected<DeviceKeyResp, RecordError> parse_device_key_resp(std::string_view body) {
  auto reader = open_reader(body);
  if (!reader) return std::unexpected(reader.error());
  auto v = root_value(**reader);
  if (!v) return std::unexpected(v.error());
  static constexpr std::array<Field, 1> kFields{{{"device_key", true}}};
  DeviceKeyResp d;
  auto r = read_record(*v, kFields, "DeviceKeyResp", [&](std::size_t, od::value& m) -> Status {
    return assign(read_secret_string(m, "device_key"), d.device_key);
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return d;
}

std::expected<std::vector<Repo>, RecordError> parse_repo_list(std::string_view body) {
  auto reader = open_reader(body);
  if (!reader) return std::unexpected(reader.error());
  auto v = root_value(**reader);
  if (!v) return std::unexpected(v.error());
  auto t = type_of(*v);
  if (!t) return std::unexpected(t.error());
  if (*t != od::json_type::array) return fail("repository list: expected an array");
  od::array arr;
  if (auto e = v->get_array().get(arr); e) return fail(e);
  std::vector<Repo> repos;
  for (auto element : arr) {
    od::value ev;
    if (auto e = element.get(ev); e) return fail(e);
    auto repo = read_repo(ev);
    if (!repo) return std::unexpected(repo.error());
    repos.push_back(std::move(*repo));
  }
  return repos;
}

std::expected<Bundle, RecordError> parse_bundle(std::string_view body) {
  auto reader = open_reader(body);
  if (!reader) return std::unexpected(reader.error());
  auto v = root_value(**reader);
  if (!v) return std::unexpected(v.error());
  static constexpr std::array<Field, 2> kFields{{{"wrapped", true}, {"sealed_dek", true}}};
  Bundle b;
  auto r = read_record(*v, kFields, "Bundle", [&](std::size_t i, od::value& m) -> Status {
    return i == 0 ? assign(read_wrapped(m), b.wrapped) : assign(read_bytes(m, "sealed_dek"), b.sealed_dek);
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return b;
}

// ---- The object map -------------------------------------------------------------------------
//
// Read with the on-demand reader, member by member, in one pass over the text. It refuses
// exactly what a full parse of the document followed by a check of its shape would refuse:
// every name and value is visited and decoded (so every string is checked as the full parse
// checks it), the reader checks the separators between members, the root must be an object
// whose closing brace ends the document's tokens, and nothing may follow it. The whole text is
// checked as UTF-8 and for unclosed strings before the first member is read.

namespace {

// Where the reader reads: the body itself when its spare capacity covers the reader's padding,
// otherwise a padded copy (megabytes for a large map), which must outlive the parser's use.
simdjson::padded_string_view reading_view(const std::string& body, simdjson::padded_string& copy) {
  if (body.capacity() - body.size() >= simdjson::SIMDJSON_PADDING) {
    return simdjson::padded_string_view(body.data(), body.size(), body.capacity());
  }
  copy = simdjson::padded_string(body);
  return copy;
}

// The member loop shared by read_object_map and parse_object_map. The views handed to `member`
// point into `parser`'s string buffer, which keeps them until the parser is reused or destroyed.
template <class Member>
Status read_members(od::parser& parser, simdjson::padded_string& copy, const std::string& body, Member&& member) {
  od::document doc;
  if (auto e = parser.iterate(reading_view(body, copy)).get(doc); e) return fail(e);
  od::object obj;
  if (auto e = doc.get_object().get(obj); e) {
    return e == simdjson::INCORRECT_TYPE ? fail("object map: expected an object") : fail(e);
  }
  for (auto field : obj) {
    std::string_view name, hex;
    if (auto e = field.unescaped_key().get(name); e) return fail(e);
    if (auto e = field.value().get_string().get(hex); e) {
      if (e != simdjson::INCORRECT_TYPE) return fail(e);
      return fail("object map: the value of `" + std::string(name) + "` is not a string");
    }
    member(name, hex);
  }
  // The object must be the whole document ("{} {}" has balanced brackets and ends in a brace).
  if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) return fail("object map: content after the object");
  return {};
}

}  // namespace

// The reader whose string buffer holds the map's strings, shared by read_object_map's handle
// and ObjectMap. Kept on the heap so that moving its owner never moves the bytes.
struct ObjectMap::Document {
  od::parser parser;
  simdjson::padded_string copy;  // the padded body, when the caller's had no room for padding
};

std::expected<ObjectMapStorage, RecordError> read_object_map(const std::string& body, const ObjectMapMember& member) {
  auto doc = std::make_shared<ObjectMap::Document>();
  auto read = read_members(doc->parser, doc->copy, body, [&](std::string_view name, std::string_view value) {
    // The text is the parser's own buffer of unescaped strings, not the body: writable.
    member(name, std::span<char>(const_cast<char*>(value.data()), value.size()));
  });
  if (!read) return std::unexpected(std::move(read.error()));
  doc->copy = simdjson::padded_string();  // nothing handed over points into it
  return ObjectMapStorage(std::move(doc));
}

ObjectMap::ObjectMap(std::unique_ptr<Document> doc, Entries entries)
    : doc_(std::move(doc)), entries_(std::move(entries)) {}
ObjectMap::ObjectMap(ObjectMap&&) noexcept = default;
ObjectMap& ObjectMap::operator=(ObjectMap&&) noexcept = default;
ObjectMap::~ObjectMap() = default;

std::optional<std::string_view> ObjectMap::find(std::string_view id) const {
  const auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::expected<ObjectMap, RecordError> parse_object_map(const std::string& body) {
  auto doc = std::make_unique<ObjectMap::Document>();
  ObjectMap::Entries entries;
  auto read = read_members(doc->parser, doc->copy, body, [&](std::string_view name, std::string_view hex) {
    entries.insert_or_assign(name, hex);  // a repeated name keeps its last value
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return ObjectMap(std::move(doc), std::move(entries));
}

}  // namespace vantrel::desktop
