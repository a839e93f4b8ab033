#include "broadcast/audio_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace solvane {
namespace {

/// An MPEG-1 layer III frame at 128 kbit/s and 44.1 kHz: 417 bytes, 418 with padding.
std::string mp3_frame(bool padded, char fill) {
  std::string frame = {'\xFF', '\xFB', padded ? '\x92' : '\x90', '\x00'};
  frame.resize(padded ? 418 : 417, fill);
  return frame;
}

/// An ADTS frame of `length` bytes, header included.
std::string adts_frame(std::size_t length, char fill) {
  std::string frame = {'\xFF',
                       '\xF1',
                       '\x50',
                       static_cast<char>(0x80 | ((length >> 11) & 0x03)),
                       static_cast<char>((length >> 3) & 0xFF),
                       static_cast<char>(((length & 0x07) << 5) | 0x1F),
                       '\xFC'};
  frame.resize(length, fill);
  return frame;
}

/// An ID3v2 tag with a body of `size` bytes.
std::string tag(std::size_t size) {
  std::string bytes = {'I',
                       'D',
                       '3',
                       '\x04',
                       '\x00',
                       '\x00',
                       '\x00',
                       '\x00',
                       static_cast<char>(size >> 7),
                       static_cast<char>(size & 0x7F)};
  bytes.resize(10 + size, 'T');
  return bytes;
}

TEST(AudioFrameSplitter, KeepsWholeFramesHoweverTheEncodersOutputIsCut) {
  struct Case {
    const char* name;
    AudioFrameSplitter::Kind kind;
    /// The frames, in order.
    std::vector<std::string> frames;
  };
  std::vector<std::string> mp3 = {tag(35)};
  std::vector<std::string> adts;
  for (int i = 0; i < 40; ++i) {
    mp3.push_back(mp3_frame(i % 3 == 0, static_cast<char>('a' + i % 26)));
    adts.push_back(adts_frame(300 + 7 * i, static_cast<char>('a' + i % 26)));
  }
  // What is no frame goes on as it came, and the frames after it are found again.
  std::vector<std::string> garbled = mp3;
  garbled.insert(garbled.begin() + 5, "not a frame at all");
  const Case cases[] = {
      {"MP3 behind its tag", AudioFrameSplitter::Kind::mpeg, mp3},
      {"ADTS", AudioFrameSplitter::Kind::adts, adts},
      {"MP3 with bytes that are no frame", AudioFrameSplitter::Kind::mpeg, garbled},
  };
  for (const Case& test : cases) {
    std::string all;
    std::vector<std::size_t> ends = {0};
    for (const std::string& frame : test.frames) all += frame, ends.push_back(all.size());
    for (const std::size_t cut : {std::size_t{1}, std::size_t{7}, std::size_t{500}, all.size()}) {
      SCOPED_TRACE(std::string(test.name) + ", cut every " + std::to_string(cut));
      AudioFrameSplitter splitter(test.kind);
      std::string out;
      for (std::size_t at = 0; at < all.size(); at += cut) {
        out += splitter.feed(std::string_view(all).substr(at, cut));
        // The bytes so far end where a frame ends.
        if (test.frames.size() == mp3.size() || test.kind == AudioFrameSplitter::Kind::adts) {
          EXPECT_TRUE(std::binary_search(ends.begin(), ends.end(), out.size())) << out.size();
        }
      }
      EXPECT_EQ(out, all);
    }
  }
}

}  // namespace
}  // namespace solvane
