#include "library/playlists.h"

#include <gmock/gmock.h>

namespace solvane {
namespace {

using testing::ElementsAre;

TEST(PlaylistFile, ListsOnlyTheFileNames) {
  const struct {
    const char* text;
    std::vector<std::string> entries;
  } cases[] = {
      {"[playlist]\nFile1=a.mp3\nTitle1=A\nLength1=180\nNumberOfEntries=1\nVersion=2\n", {"a.mp3"}},
      {"#EXTM3U\r\n#EXTINF:180,A - B\r\n  /m/a.mp3  \r\n\r\n", {"/m/a.mp3"}},
      {"\xef\xbb\xbf/m/first.mp3\nsecond.mp3", {"/m/first.mp3", "second.mp3"}},
      {"Title Song.mp3\nLength.wav\nVersion 2.flac\nNumberOfHits.mp3\nTitle3.mp3\nFiles.mp3",
       {"Title Song.mp3", "Length.wav", "Version 2.flac", "NumberOfHits.mp3", "Title3.mp3",
        "Files.mp3"}},
      {"File2=\nFilename.mp3\nFile=x.mp3\nFile10=b=c.mp3\nFile11=#EXTINF:1,A",
       {"Filename.mp3", "File=x.mp3", "b=c.mp3"}},
  };
  for (const auto& [text, entries] : cases) {
    EXPECT_EQ(playlist_file_entries(text), entries) << text;
  }
}

}  // namespace
}  // namespace solvane
