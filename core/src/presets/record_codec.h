#pragma once

// Reads and writes settings records from one table of fields each, so that a reader and its writer
// cannot disagree. Internal to this module.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "base/json.h"
#include "base/result.h"

namespace solvane::record_codec {

template <class Record, class Value>
struct Field {
  std::string_view key;
  Value Record::*member;
};
template <class Record, class Value>
Field(const char*, Value Record::*) -> Field<Record, Value>;

/// Specialised for each record with `kName` and `kFields`, a tuple of `Field`. A schema that also
/// declares `kReadsArray` takes an array of the field values in place of an object.
template <class Record>
struct Schema;

template <class T>
concept HasSchema = requires {
  Schema<T>::kFields;
};

Failure invalid_type(const Json& found, std::string_view expected);
Failure invalid_length(std::size_t found, std::size_t expected);

Result<> read(const Json& value, float& out);
Result<> read(const Json& value, bool& out);
Result<> read(const Json& value, std::string& out);
Result<> read(const Json& value, std::uint64_t& out);
template <HasSchema Record>
Result<> read(const Json& value, Record& out);

template <class T, std::size_t N>
Result<> read(const Json& value, std::array<T, N>& out) {
  if (!value.is_array()) return invalid_type(value, fmt::format("an array of length {}", N));
  const auto& all = elements(value);
  for (std::size_t i = 0; i < N && i < all.size(); ++i) {
    if (auto outcome = read(all[i], out[i]); !outcome) return outcome;
  }
  if (all.size() != N) return invalid_length(all.size(), N);
  return {};
}

/// Reads every field for which `find(key, position)` gives a value, up to the first failure.
template <HasSchema Record, class Find>
Result<> read_fields(Record& out, Find find) {
  Result<> outcome;
  std::size_t position = 0;
  const auto read_one = [&](const auto& field) {
    if (const Json* value = find(field.key, position++)) outcome = read(*value, out.*field.member);
    return outcome.has_value();
  };
  std::apply([&](const auto&... fields) { (read_one(fields) && ...); }, Schema<Record>::kFields);
  return outcome;
}

template <HasSchema Record>
Result<> read(const Json& value, Record& out) {
  // A record that is present starts from its own defaults, not from those its parent gives it.
  out = Record{};
  if constexpr (requires { Schema<Record>::kReadsArray; }) {
    if (value.is_array()) {
      constexpr std::size_t kCount = std::tuple_size_v<decltype(Schema<Record>::kFields)>;
      const auto& all = elements(value);
      if (all.size() > kCount) return invalid_length(all.size(), kCount);
      return read_fields(out, [&](std::string_view, std::size_t position) {
        return position < all.size() ? &all[position] : nullptr;
      });
    }
  }
  if (!value.is_object()) {
    return invalid_type(value, fmt::format("struct {}", Schema<Record>::kName));
  }
  return read_fields(out, [&all = members(value)](std::string_view key, std::size_t) {
    const auto found = all.find(key);
    return found == all.end() ? nullptr : &found->second;
  });
}

template <HasSchema Record>
Result<Record> read_record(const Json& value) {
  Record record;
  if (const auto outcome = read(value, record); !outcome) return Failure(outcome.error());
  return record;
}

template <class T>
Json write(const T& value) {
  if constexpr (HasSchema<T>) {
    Json object = Json::object();
    std::apply(
        [&](const auto&... fields) {
          (object.emplace(fields.key, write(value.*fields.member)), ...);
        },
        Schema<T>::kFields);
    return object;
  } else if constexpr (requires { std::tuple_size<T>::value; }) {
    Json array = Json::array();
    for (const auto& element : value) array.push_back(write(element));
    return array;
  } else {
    return value;
  }
}

}  // namespace solvane::record_codec
