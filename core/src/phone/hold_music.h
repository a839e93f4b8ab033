#pragma once

// What callers on hold hear: a library track, band-limited and evened out by FFmpeg, else a calm
// melody of 32 s made here. 8 kHz mono.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace solvane {

inline constexpr std::size_t kHoldRate = 8000;

std::vector<float> hold_melody();
/// The first 900 s of the file as hold music; nothing when less than a second comes out.
std::optional<std::vector<float>> hold_from_track(const fs::path& ffmpeg, const fs::path& track);
/// The track's audio when both are given and it decodes, else the melody.
std::shared_ptr<const std::vector<float>> hold_music_load(const std::optional<fs::path>& ffmpeg,
                                                          const std::optional<fs::path>& track);
/// FFmpeg's raw output as samples: 16-bit little-endian, times 0.8 / 32768.
std::vector<float> hold_samples_of(std::string_view pcm);

}  // namespace solvane
