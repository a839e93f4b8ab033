#pragma once

// Radiotext for the station's RDS encoder: each track that goes on air fills a text template,
// which one UDP datagram or one short TCP connection carries to the encoder. The templates hold the
// encoder's own commands ("RT=..."), so any encoder that takes text lines will do.
//
// Any thread may call these. A send runs on a thread of its own and never delays its caller;
// failures reach only the event log (area "rds").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "automation/short_threads.h"
#include "base/json.h"
#include "library/records.h"
#include "logger/logger.h"

namespace solvane {

struct Store;

/// Plain printable ASCII: accents of the usual Latin letters are dropped, control characters
/// removed and every other character becomes "?".
std::string rds_clean_text(std::string_view text);

/// The host name or address as stored: its ASCII letters, digits, ".", "-" and ":", at most 80.
std::string rds_host_clean(std::string_view host);

/// The "rds" member of the settings in its stored form, built from what a screen sent. Whatever
/// is missing or malformed takes its fallback, so the result is always complete.
Json rds_settings_normalize(const Json& sent);

/// What one send carries where.
struct RdsJob {
  std::string host;
  std::uint16_t port = 0;
  bool udp = false;
  std::string text;
};

/// The send that the settings ask for when the track goes on air; nothing when RDS is off or has
/// no address. `show` may be empty; `station` is the station's name.
std::optional<RdsJob> rds_job_for(const Json& rds_settings, const Track& track,
                                  std::string_view show, std::string_view station);

/// Resolves, sends and logs a failure. Waits up to a few seconds.
void rds_sender(const RdsJob& job, Logger& logger);

/// The sends under way. Destroying it waits for them, so it stands below the logger.
struct RdsOutput {
  explicit RdsOutput(Logger& logger) : logger(logger) {}
  Logger& logger;
  ShortThreads sends;
};

/// Builds the text from the stored settings and starts its send, or does nothing.
void rds_send_now_playing(RdsOutput& output, const Store& store, const Track& track,
                          std::string_view show, std::string_view station);

}  // namespace solvane
