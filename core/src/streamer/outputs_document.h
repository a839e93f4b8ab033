#pragma once

// The "outputs" document: every output record passes `output_normalize` before it is stored, and
// its secret (stream key, source password, SRT passphrase) lives only in the vault, as
// "out:{id}". Screens see whether a secret is set and a hint, never the secret.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace solvane {

struct Streamer;

/// A complete output record from anything a screen sends: values out of type, set or range take
/// their default or are clamped, unknown keys are dropped, nothing is refused. A missing or
/// malformed "id" becomes a new UUID.
Json output_normalize(const Json& input);

/// The key's integer, also from a number with a fraction (truncated) or a text of digits,
/// clamped; the default, unclamped, for anything else.
std::int64_t int_field(const Json& object, std::string_view key, std::int64_t min, std::int64_t max,
                       std::int64_t fallback);
/// "#rrggbb" (either case, after cutting to 7 characters), else the default.
std::string color_field(const Json& object, std::string_view key, std::string_view fallback);

/// {"items": the stored outputs with "secretSet" and "secretHint", "platforms": the presets}.
Json outputs_list_public(const Streamer& streamer);

/// Stores the normalised record in place of the one with its id, or appends it, and a non-empty
/// secret in the vault. Gives the record as listed, or the vault's error when the secret could not
/// be kept (the record is stored all the same).
Result<Json> output_save(Streamer& streamer, const Json& input,
                         std::optional<std::string_view> secret);

/// Stops the output, removes every record with its id and its secret.
Result<> output_delete(Streamer& streamer, std::string_view id);

/// The recent lines of the output's last run, oldest first; none when it has not run.
std::vector<std::string> output_log_lines(const Streamer& streamer, std::string_view id);

}  // namespace solvane
