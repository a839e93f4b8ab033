#pragma once

// The one set of rules for reading JSON from documents and from the wire. Types are strict: 2.0
// is not an integer and 1 is not true. Nothing here throws, and no lookup inserts. Use these
// instead of the library's `[]`, `at`, `value`, `get`, `parse` and `dump`, which do.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_fwd.h"
#include "base/result.h"

namespace solvane {

/// One value of valid UTF-8, nested at most 128 deep, with nothing but white space behind it. An
/// escaped half of a surrogate pair reads as U+FFFD.
Result<Json> json_parse(std::string_view text);

/// Is told, while a text is parsed, what the parse holds in memory so far (the tree of values, and
/// the parser's own copies of the text), about, in steps; answering false stops the parse, which
/// then fails and keeps nothing. The last call, after the parse, tells what the finished tree
/// holds.
using JsonMeter = std::function<bool(std::size_t bytes)>;
Result<Json> json_parse_metered(std::string_view text, const JsonMeter& may_hold);
/// For JSON written in the source code; throws when it is malformed.
Json json_literal(std::string_view text);

/// Compact, with sorted keys. Invalid UTF-8 becomes U+FFFD, a number that is not finite null.
std::string json_dump(const Json& value);
/// Appends what `json_dump` gives, without a copy of its own: for a large value.
void json_dump_append(std::string& out, const Json& value);
std::string json_dump_pretty(const Json& value);
/// The length in bytes of `json_dump(value)` when it is at most `most`, else nothing. Nothing is
/// built, and the count stops as soon as it passes `most`.
std::optional<std::size_t> json_dump_size(const Json& value, std::size_t most = SIZE_MAX);

// Append one value in exactly the form that `json_dump` gives it, for a large document written
// piece by piece: its tree of values would take ten times the memory of its text.
void json_append_text(std::string& out, std::string_view text);
void json_append_number(std::string& out, double value);
void json_append_number(std::string& out, std::int64_t value);
void json_append_number(std::string& out, std::uint64_t value);

/// The member with that key; null when it is absent or `object` is no object.
const Json& member(const Json& object, std::string_view key);
/// The elements of an array; none for any other value.
const Json::array_t& elements(const Json& array);
/// The members of an object; none for any other value.
const Json::object_t& members(const Json& object);
// These three point into their argument, so it must outlive the statement.
const Json& member(Json&&, std::string_view) = delete;
const Json::array_t& elements(Json&&) = delete;
const Json::object_t& members(Json&&) = delete;

std::optional<std::string> as_text(const Json& value);
std::optional<bool> as_bool(const Json& value);
std::optional<std::int64_t> as_int(const Json& value);
/// An integer that is not negative.
std::optional<std::uint64_t> as_uint(const Json& value);
/// Any number, whole or not.
std::optional<double> as_number(const Json& value);

// A member's value, or the fallback when it is absent or of another type.
std::string text_at(const Json& object, std::string_view key, std::string_view fallback = {});
bool bool_at(const Json& object, std::string_view key, bool fallback = false);
std::int64_t int_at(const Json& object, std::string_view key, std::int64_t fallback = 0);
std::uint64_t uint_at(const Json& object, std::string_view key, std::uint64_t fallback = 0);
double number_at(const Json& object, std::string_view key, double fallback = 0);
/// A member's text without the white space around it, cut to `count` characters; empty when it is
/// absent or no text.
std::string trimmed_text_at(const Json& object, std::string_view key, std::size_t count);

// A member to write into. Whatever is not of the needed kind, `object` included, starts empty.
Json& ensure_object(Json& object, std::string_view key);
Json::array_t& ensure_array(Json& object, std::string_view key);

/// The value, or null.
template <class T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json();
}

/// Objects are merged key by key at every depth; any other patch value replaces the target.
void json_deep_merge(Json& target, const Json& patch);

/// The first record whose "id" is that text, or nullptr.
const Json* json_find_by_id(const Json::array_t& records, std::string_view id);
Json* json_find_by_id(Json::array_t& records, std::string_view id);
/// Replaces the first record with an equal "id" in place, else appends.
void json_upsert_by_id(Json::array_t& records, Json record);
/// Removes every record whose "id" is that text.
void json_remove_by_id(Json::array_t& records, std::string_view id);

}  // namespace solvane
