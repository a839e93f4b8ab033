/*
 * Gives the name and size of each sample format from one table, and tells which formats a stream
 * can carry.
 */
#include "audio/devices/sound_host.h"

#include <array>

namespace solvane {
namespace {

struct FormatFacts {
  std::string_view name;
  std::size_t bytes;
};

// The enumerator's value is the index, so the rows must keep the order of SampleFormat: f32 is 8
// and finds "F32" with 4 bytes. A value past the table makes at() throw.
constexpr std::array<FormatFacts, 10> kFormats{{{"I8", 1},
                                                {"I16", 2},
                                                {"I32", 4},
                                                {"I64", 8},
                                                {"U8", 1},
                                                {"U16", 2},
                                                {"U32", 4},
                                                {"U64", 8},
                                                {"F32", 4},
                                                {"F64", 8}}};

}  // namespace

std::string_view sample_format_name(SampleFormat format) {
  return kFormats.at(static_cast<std::size_t>(format)).name;
}

std::size_t sample_bytes(SampleFormat format) {
  return kFormats.at(static_cast<std::size_t>(format)).bytes;
}

bool is_stream_format(SampleFormat format) {
  return format == SampleFormat::f32 || format == SampleFormat::i32 ||
         format == SampleFormat::i16 || format == SampleFormat::u16;
}

}  // namespace solvane
