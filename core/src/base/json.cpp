#include "base/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "base/text.h"

namespace solvane {
namespace {

constexpr int kMaxDepth = 128;

/// Copying and writing a value recurse, so depth is bounded before anything is built. The parser
/// would also take a NUL byte for the end of the text.
Result<> check_shape(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0') return fail("unexpected NUL byte");
    if (c == '"') {
      in_string = !in_string;
    } else if (in_string) {
      if (c == '\\') ++i;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return fail("nested too deeply");
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return {};
}

std::optional<unsigned> escaped_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  const char* const first = text.data() + at + 2;
  const auto [end, error] = std::from_chars(first, first + 4, unit, 16);
  if (error != std::errc{} || end != first + 4) return std::nullopt;
  return unit;
}

/// Pages build texts with half of a surrogate pair (a cut emoji) and escape it; the parser would
/// refuse the whole text for it, so the half becomes U+FFFD first, as invalid UTF-8 does. The
/// escapes have the same length, so nothing moves. Nothing when the text has none.
std::optional<std::string> mend_lone_surrogates(std::string_view text) {
  std::optional<std::string> mended;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') in_string = !in_string;
    if (!in_string || text[i] != '\\') continue;
    const auto unit = escaped_unit(text, i);
    if (!unit) {
      ++i;
      continue;
    }
    const bool high = *unit >= 0xD800 && *unit <= 0xDBFF;
    const bool low = *unit >= 0xDC00 && *unit <= 0xDFFF;
    if (high) {
      const auto next = escaped_unit(text, i + 6);
      if (next && *next >= 0xDC00 && *next <= 0xDFFF) {
        i += 11;
        continue;
      }
    }
    if (high || low) {
      if (!mended) mended.emplace(text);
      mended->replace(i, 6, "\\ufffd");
    }
    i += 5;
  }
  return mended;
}

/// Builds the tree as the library's own parser does, and tells the meter what it takes on the heap,
/// about, value by value. Every value is a slot in its parent, where an array keeps room for as
/// many again; a string, an object and an array have a block of their own besides, an object's
/// member a node with its key, and a text longer than a string keeps inside itself a block for its
/// bytes; every block costs the allocator's own bookkeeping. Meanwhile the parser keeps the longest
/// text so far, with as much room again.
class MeteredBuilder {
 public:
  using Dom = nlohmann::detail::json_sax_dom_parser<Json>;

  MeteredBuilder(Json& tree, const JsonMeter& may_hold, std::size_t copied)
      : dom_(tree), may_hold_(may_hold), copy_(copied) {}

  bool null() { return add(kSlot) && dom_.null(); }
  bool boolean(bool value) { return add(kSlot) && dom_.boolean(value); }
  bool number_integer(Json::number_integer_t value) {
    return add(kSlot) && dom_.number_integer(value);
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    return add(kSlot) && dom_.number_unsigned(value);
  }
  bool number_float(Json::number_float_t value, const Json::string_t& text) {
    return add(kSlot) && dom_.number_float(value, text);
  }
  bool string(Json::string_t& text) {
    return add(kSlot + kBlock + sizeof(Json::string_t) + text_bytes(text)) && dom_.string(text);
  }
  bool binary(Json::binary_t& bytes) {
    return add(kSlot + kBlock + bytes.size()) && dom_.binary(bytes);
  }
  bool start_object(std::size_t size) {
    return add(kSlot + kBlock + sizeof(Json::object_t)) && dom_.start_object(size);
  }
  bool key(Json::string_t& text) {
    return add(kBlock + kMemberNode + text_bytes(text)) && dom_.key(text);
  }
  bool end_object() { return dom_.end_object(); }
  bool start_array(std::size_t size) {
    return add(kSlot + kBlock + sizeof(Json::array_t)) && dom_.start_array(size);
  }
  bool end_array() { return dom_.end_array(); }
  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& error) {
    return dom_.parse_error(position, token, error);
  }

  bool refused() const { return refused_; }
  /// Once the parse is over, only the tree is left.
  void finish() const { may_hold_(tree_); }

 private:
  static constexpr std::size_t kBlock = 16;
  static constexpr std::size_t kSlot = 2 * sizeof(Json);
  /// The tree's links and colour, and the key with its value.
  static constexpr std::size_t kMemberNode = 32 + sizeof(Json::object_t::value_type);
  static constexpr std::size_t kShortText = 15;
  static constexpr std::size_t kReportStep = 64 << 10;

  std::size_t text_bytes(const Json::string_t& text) {
    longest_ = std::max(longest_, text.size());
    return text.size() > kShortText ? kBlock + text.size() + 1 : 0;
  }

  bool add(std::size_t bytes) {
    tree_ += bytes;
    const std::size_t held = tree_ + copy_ + 2 * longest_ + kBlock;
    if (held < next_report_) return true;
    refused_ = !may_hold_(held);
    next_report_ = held + kReportStep;
    return !refused_;
  }

  Dom dom_;
  const JsonMeter& may_hold_;
  const std::size_t copy_;
  std::size_t tree_ = 0;
  std::size_t longest_ = 0;
  std::size_t next_report_ = 0;
  bool refused_ = false;
};

Json& slot_for(Json& object, std::string_view key) {
  if (!object.is_object()) object = Json::object();
  return object[std::string(key)];
}

bool has_id(const Json& record, std::string_view id) { return as_text(member(record, "id")) == id; }

}  // namespace

Result<Json> json_parse(std::string_view text) {
  if (const auto shape = check_shape(text); !shape) return Failure(shape.error());
  try {
    if (const auto mended = mend_lone_surrogates(text)) return Json::parse(*mended);
    return Json::parse(text);
  } catch (const Json::exception& error) {
    return Failure(error.what());
  }
}

Result<Json> json_parse_metered(std::string_view text, const JsonMeter& may_hold) {
  if (const auto shape = check_shape(text); !shape) return Failure(shape.error());
  const auto mended = mend_lone_surrogates(text);
  Json tree;
  MeteredBuilder builder(tree, may_hold, mended ? mended->size() : 0);
  try {
    Json::sax_parse(mended ? std::string_view(*mended) : text, &builder);
  } catch (const Json::exception& error) {
    return Failure(error.what());
  }
  if (builder.refused()) return fail("too large to hold");
  builder.finish();
  return tree;
}

Json json_literal(std::string_view text) { return Json::parse(text); }

std::string json_dump(const Json& value) {
  std::string text;
  json_dump_append(text, value);
  return text;
}

void json_dump_append(std::string& out, const Json& value) {
  nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char>(out), ' ',
                                            Json::error_handler_t::replace);
  writer.dump(value, false, false, 0);
}

namespace {

/// Adds up the length of a value as `json_dump` writes it, without writing it, and stops once past
/// `most`.
class DumpLength {
 public:
  explicit DumpLength(std::size_t most) : most_(most) {}

  std::size_t length() const { return length_; }

  /// False once past `most`.
  bool add(const Json& value) {
    switch (value.type()) {
      case Json::value_t::null:
        return add_bytes(4);
      case Json::value_t::boolean:
        return add_bytes(value.get<bool>() ? 4 : 5);
      case Json::value_t::number_integer:
      case Json::value_t::number_unsigned:
      case Json::value_t::number_float:
        return add_number(value);
      case Json::value_t::string:
        return add_text(value.get_ref<const std::string&>());
      case Json::value_t::array:
        return add_array(value.get_ref<const Json::array_t&>());
      case Json::value_t::object:
        return add_object(value.get_ref<const Json::object_t&>());
      default:
        // Binary values, which no document holds.
        return add_bytes(json_dump(value).size());
    }
  }

 private:
  bool add_bytes(std::size_t count) {
    length_ += count;
    return length_ <= most_;
  }

  bool add_number(const Json& value) {
    std::string digits;
    if (value.is_number_float()) {
      json_append_number(digits, value.get<double>());
    } else if (value.is_number_unsigned()) {
      json_append_number(digits, value.get<std::uint64_t>());
    } else {
      json_append_number(digits, value.get<std::int64_t>());
    }
    return add_bytes(digits.size());
  }

  /// The quotes, one more byte for each short escape and five more for each escape of six bytes.
  bool add_text(std::string_view text) {
    std::size_t count = text.size() + 2;
    bool ascii = true;
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte >= 0x80) {
        ascii = false;
      } else if (c == '"' || c == '\\' || c == '\b' || c == '\t' || c == '\n' || c == '\f' ||
                 c == '\r') {
        count += 1;
      } else if (byte < 0x20) {
        count += 5;
      }
    }
    if (!ascii && !is_valid_utf8(text)) count = json_dump(Json(std::string(text))).size();
    return add_bytes(count);
  }

  bool add_array(const Json::array_t& elements) {
    if (!add_bytes(elements.empty() ? 2 : elements.size() + 1)) return false;
    return std::ranges::all_of(elements, [this](const Json& element) { return add(element); });
  }

  /// The braces, a colon for each member and a comma between two.
  bool add_object(const Json::object_t& members) {
    if (!add_bytes(members.empty() ? 2 : 2 * members.size() + 1)) return false;
    return std::ranges::all_of(members, [this](const auto& member) {
      return add_text(member.first) && add(member.second);
    });
  }

  std::size_t most_;
  std::size_t length_ = 0;
};

}  // namespace

std::optional<std::size_t> json_dump_size(const Json& value, std::size_t most) {
  DumpLength length(most);
  if (!length.add(value)) return std::nullopt;
  return length.length();
}

std::string json_dump_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

void json_append_text(std::string& out, std::string_view text) {
  const bool plain = std::ranges::none_of(
      text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\'; });
  if (!plain || !is_valid_utf8(text)) {
    out += json_dump(Json(std::string(text)));
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

void json_append_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The library's own shortest form, which writes whole numbers with ".0".
  std::array<char, 64> digits{};
  char* end = nlohmann::detail::to_chars(digits.data(), digits.data() + digits.size(), value);
  out.append(digits.data(), end);
}

namespace {

void append_integer(std::string& out, std::integral auto value) {
  std::array<char, 24> digits{};
  const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  out.append(digits.data(), written.ptr);
}

}  // namespace

void json_append_number(std::string& out, std::int64_t value) { append_integer(out, value); }
void json_append_number(std::string& out, std::uint64_t value) { append_integer(out, value); }

const Json& member(const Json& object, std::string_view key) {
  static const Json null;
  const auto& all = members(object);
  const auto found = all.find(key);
  return found == all.end() ? null : found->second;
}

const Json::array_t& elements(const Json& array) {
  static const Json::array_t none;
  return array.is_array() ? array.get_ref<const Json::array_t&>() : none;
}

const Json::object_t& members(const Json& object) {
  static const Json::object_t none;
  return object.is_object() ? object.get_ref<const Json::object_t&>() : none;
}

std::optional<std::string> as_text(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get_ref<const std::string&>();
}

std::optional<bool> as_bool(const Json& value) {
  if (!value.is_boolean()) return std::nullopt;
  return value.get<bool>();
}

std::optional<std::int64_t> as_int(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  const auto number = value.get<std::int64_t>();
  if (value.is_number_unsigned() && number < 0) return std::nullopt;
  return number;
}

std::optional<std::uint64_t> as_uint(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  if (!value.is_number_unsigned() && value.get<std::int64_t>() < 0) return std::nullopt;
  return value.get<std::uint64_t>();
}

std::optional<double> as_number(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  return value.get<double>();
}

std::string text_at(const Json& object, std::string_view key, std::string_view fallback) {
  auto text = as_text(member(object, key));
  return text ? std::move(*text) : std::string(fallback);
}

std::string trimmed_text_at(const Json& object, std::string_view key, std::size_t count) {
  return first_chars(trim(text_at(object, key)), count);
}

bool bool_at(const Json& object, std::string_view key, bool fallback) {
  return as_bool(member(object, key)).value_or(fallback);
}

std::int64_t int_at(const Json& object, std::string_view key, std::int64_t fallback) {
  return as_int(member(object, key)).value_or(fallback);
}

std::uint64_t uint_at(const Json& object, std::string_view key, std::uint64_t fallback) {
  return as_uint(member(object, key)).value_or(fallback);
}

double number_at(const Json& object, std::string_view key, double fallback) {
  return as_number(member(object, key)).value_or(fallback);
}

Json& ensure_object(Json& object, std::string_view key) {
  Json& slot = slot_for(object, key);
  if (!slot.is_object()) slot = Json::object();
  return slot;
}

Json::array_t& ensure_array(Json& object, std::string_view key) {
  Json& slot = slot_for(object, key);
  if (!slot.is_array()) slot = Json::array();
  return slot.get_ref<Json::array_t&>();
}

void json_deep_merge(Json& target, const Json& patch) {
  if (!target.is_object() || !patch.is_object()) {
    target = patch;
    return;
  }
  for (const auto& [key, value] : members(patch)) json_deep_merge(target[key], value);
}

const Json* json_find_by_id(const Json::array_t& records, std::string_view id) {
  for (const Json& record : records) {
    if (has_id(record, id)) return &record;
  }
  return nullptr;
}

Json* json_find_by_id(Json::array_t& records, std::string_view id) {
  return const_cast<Json*>(json_find_by_id(std::as_const(records), id));
}

void json_upsert_by_id(Json::array_t& records, Json record) {
  const auto found = std::find_if(records.begin(), records.end(), [&](const Json& stored) {
    return member(stored, "id") == member(record, "id");
  });
  if (found == records.end()) {
    records.push_back(std::move(record));
  } else {
    *found = std::move(record);
  }
}

void json_remove_by_id(Json::array_t& records, std::string_view id) {
  std::erase_if(records, [&](const Json& record) { return has_id(record, id); });
}

}  // namespace solvane
