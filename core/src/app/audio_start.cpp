/*
 * Brings up sound in a fixed order: the internal clock, the device manager, the feed pump, then
 * the stored routing. A routing is worked out from the "devices" setting, sent to the device
 * manager through its commands, and answered with one result for the main output and one for each
 * auxiliary output. A later change takes the same path, after its patch has been merged and
 * stored.
 */
#include "app/audio_start.h"

#include "audio/devices/device_manager.h"
#include "audio/internal_clock.h"
#include "platform/thread.h"
#include "store/store.h"

namespace solvane {
namespace {

// Indexed by the same k as RoutingResult::aux, so the order here has to follow that of the
// auxiliary outputs. A list shorter than kAuxCount still compiles and leaves empty labels at its
// end.
constexpr std::array<std::string_view, kAuxCount> kAuxLabels{
    "speakers output", "headphones / pre-listen output", "mix-minus (phone) output"};

void report_failures(AppState& app, const RoutingResult& result) {
  if (!result.main) {
    log_event(app.app_logger, "audio",
              fmt::format("Main output unavailable ({}) — running on the internal clock; streams "
                          "are not affected",
                          result.main.error()),
              LogLevel::warn);
  }
  for (std::size_t k = 0; k < kAuxCount; ++k) {
    if (result.aux[k]) continue;
    log_event(app.app_logger, "audio", fmt::format("{}: {}", kAuxLabels[k], result.aux[k].error()),
              LogLevel::warn);
  }
}

// Splits two ring buffers between threads: the engine gets the writing ends by command, the pump
// keeps the reading ends. The thread's function owns the pump, so both live as long as it does.
void start_feed_pump(AudioSystem& audio) {
  auto programme = ring_buffer_new(FeedPump::kRingSamples);
  auto return_feed = ring_buffer_new(FeedPump::kRingSamples);
  audio.engine_commands.send(SetProgramFeed{std::move(programme.producer)});
  audio.engine_commands.send(SetReturnFeed{std::move(return_feed.producer)});
  audio.threads.push_back(start_periodic_thread(
      "pcm-fanout", FeedPump::kPeriod,
      [pump = std::make_shared<FeedPump>(std::move(programme.consumer),
                                         std::move(return_feed.consumer), audio.feed_subscribers,
                                         monotonic_now())] { pump->pass(monotonic_now()); }));
}

}  // namespace

void audio_start(AppState& app) {
  app.audio = std::make_unique<AudioSystem>();
  AudioSystem& audio = *app.audio;
  *audio.devices_setting.lock() = store_get(*app.doc_store, Doc::settings, "devices");

  audio.threads.push_back(start_internal_clock(audio.engine, audio.sound_card_clock));
  // `--no-audio` keeps even the sound system shut.
  SoundHostFactory host = app.no_audio
                              ? SoundHostFactory([]() -> Result<std::unique_ptr<SoundHost>> {
                                  // A factory that fails, rather than none at all, lets the device
                                  // manager thread start and take commands just as it does with
                                  // sound cards.
                                  return fail("sound cards are off (--no-audio)");
                                })
                              : SoundHostFactory(system_sound_host);
  audio.threads.push_back(start_device_manager(
      std::move(host),
      {audio.device_commands, audio.engine, audio.engine_commands, audio.device_status,
       audio.sound_card_clock, [&changed = app.changed] { changed = true; }}));
  start_feed_pump(audio);

  const AudioRouting routing =
      audio_routing_from_settings(audio.devices_setting.copy(), app.no_audio);
  report_failures(app, audio_routing_apply(audio.device_commands, routing));
}

Json set_audio_devices(AppState& app, const Json& patch) {
  AudioSystem& audio = *app.audio;
  Json merged;
  {
    const auto setting = audio.devices_setting.lock();
    // A stored value that is not an object counts as empty. Stored {"a":1,"b":2} with the patch
    // {"b":3} gives {"a":1,"b":3}.
    merged = setting->is_object() ? *setting : Json::object();
    // Anything but an object changes nothing: merged, it would replace the whole routing.
    if (patch.is_object()) json_deep_merge(merged, patch);
    // Stored in the order of the merges, so a slow call that ends after a newer one never stores
    // an older copy; and before the setting changes, since a request's may be refused.
    store_put(*app.doc_store, Doc::settings, "devices", merged);
    *setting = merged;
  }
  const RoutingResult result =
      audio_routing_apply(audio.device_commands, audio_routing_from_settings(merged, app.no_audio));
  app.changed = true;
  return routing_result_to_json(result);
}

void audio_stop(AppState& app) {
  // Does nothing when audio_start has not run.
  if (app.audio) app.audio->device_commands.send(Shutdown{});
}

}  // namespace solvane
