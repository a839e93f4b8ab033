/*
 * Wires a Streamer to a temporary station, a vault and a fake encoder, and collects its log lines
 * and change notices for the tests to inspect.
 */
#pragma once

#include "platform/system.h"
#include "store/store.h"
#include "streamer/streamer.h"
#include "support/test_station.h"
#include "vault/vault.h"

namespace solvane {

/// A streamer on a test station, whose "FFmpeg" is a script that prints a progress line and then
/// waits for its input to end.
struct StreamerTest : testing::Test {
  static void SetUpTestSuite() { prepare_signals(); }

  StreamerTest() {
    make_folders(temp);
    const fs::path script = station.folder / "fake-ffmpeg";
    write_file(script,
               "#!/bin/sh\necho 'size=1kB time=00:00:01.00 bitrate=128.0kbits/s' >&2\nexec cat "
               ">/dev/null\n");
    // The script must be executable before its path is handed to the streamer, which starts it as
    // a child process.
    fs::permissions(script, fs::perms::owner_all);
    *streamer->ffmpeg.lock() = script;
  }

  void store_outputs(Json items) { store_put(*station.store, Doc::outputs, {{"items", items}}); }

  std::vector<std::string> stream_log() const { return logged.copy(); }

  // The order of these members matters: the streamer's links use the station, vault, feeds, log
  // and counter, so it is built last and the fixture's own reference to it goes first.
  TestStation station;
  fs::path temp = station.folder / "tmp";
  std::unique_ptr<Vault> vault = vault_open(station.folder.path(), "this-computer");
  FeedSubscribers feeds;
  Guarded<std::vector<std::string>> logged;
  std::atomic<int> changes = 0;
  std::shared_ptr<Streamer> streamer = std::make_shared<Streamer>(StreamerLinks{
      .temp_dir = temp,
      .data_dir = station.folder.path(),
      .store = *station.store,
      .vault = *vault,
      .feeds = feeds,
      .log = [this](std::string_view message) { logged.lock()->emplace_back(message); },
      .changed = [this] { ++changes; },
  });
};

}  // namespace solvane
