#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/guarded.h"
#include "broadcast/listener_stream.h"
#include "broadcast/ogg_pages.h"

namespace solvane {

/// A listener's connection that takes at most `take` bytes a write, and keeps them.
class TestWriter final : public http::BodyWriter {
 public:
  struct Shared {
    std::string received;
    std::size_t take = SIZE_MAX;
    bool gone = false;
    std::size_t writes = 0;
    /// Of what was received, what the peer took; the system holds the rest for it.
    std::size_t acknowledged = SIZE_MAX;
    bool aborted = false;
    /// What the listener's sender said of how far behind it is, in order.
    std::vector<std::uint64_t> lags;
  };

  explicit TestWriter(std::shared_ptr<Guarded<Shared>> shared) : shared_(std::move(shared)) {}

  std::optional<std::size_t> write_some(std::span<const std::string_view> pieces) override {
    const auto shared = shared_->lock();
    if (shared->gone) return std::nullopt;
    ++shared->writes;
    std::size_t written = 0;
    for (const std::string_view piece : pieces) {
      const std::size_t part = std::min(piece.size(), shared->take - written);
      shared->received.append(piece.substr(0, part));
      written += part;
      if (written == shared->take) break;
    }
    return written;
  }
  bool peer_gone() override { return shared_->lock()->gone; }
  std::size_t unacknowledged() override {
    const auto shared = shared_->lock();
    return shared->received.size() - std::min(shared->acknowledged, shared->received.size());
  }
  void set_lag(std::uint64_t lag_ms) override { shared_->lock()->lags.push_back(lag_ms); }
  void abort() override {
    const auto shared = shared_->lock();
    shared->aborted = shared->gone = true;
  }

 private:
  std::shared_ptr<Guarded<Shared>> shared_;
};

/// One Ogg page with a correct checksum around `body` (at most 255 bytes a segment, 255 segments).
inline std::string ogg_page(std::string_view body, std::uint64_t granule, bool begins,
                            std::uint32_t serial = 7, std::uint32_t sequence = 0) {
  std::string page = "OggS";
  page += '\0';
  page += static_cast<char>(begins ? 0x02 : 0x00);
  for (int i = 0; i < 8; ++i) page += static_cast<char>((granule >> (8 * i)) & 0xFF);
  for (int i = 0; i < 4; ++i) page += static_cast<char>((serial >> (8 * i)) & 0xFF);
  for (int i = 0; i < 4; ++i) page += static_cast<char>((sequence >> (8 * i)) & 0xFF);
  page.append(4, '\0');
  std::vector<std::uint8_t> lacing;
  std::size_t left = body.size();
  while (left >= 255) lacing.push_back(255), left -= 255;
  lacing.push_back(static_cast<std::uint8_t>(left));
  page += static_cast<char>(lacing.size());
  for (const auto lace : lacing) page += static_cast<char>(lace);
  page += body;
  const std::uint32_t crc = ogg_crc(page);
  for (int i = 0; i < 4; ++i) page[22 + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
  return page;
}

}  // namespace solvane
