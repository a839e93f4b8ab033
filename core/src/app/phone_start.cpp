/*
 * Connects the phone system to the rest of the studio. The agent reaches the store, vault, mixer,
 * engine and sockets through the callbacks built here, which keep a reference to `app`, so `app`
 * must outlive the agent. `phone_create` has to run before `phone_start`, which uses `app.phone`
 * unchecked. From then on one thread carries the audio, one the signalling, and hold music is
 * loaded on further threads that put their result into the shared record. Lines count from 0 in
 * the code and from 1 in input names, engine ids and vault keys.
 */
#include "app/phone_start.h"

#include "app/audio_start.h"
#include "base/crypto.h"
#include "library/library.h"
#include "mixer/input_names.h"
#include "mixer/mixer.h"
#include "mixer/strips.h"
#include "phone/hold_music.h"
#include "phone/phone_media.h"
#include "phone/sip_thread.h"
#include "platform/thread.h"
#include "presets/builtin_presets.h"
#include "store/store.h"
#include "vault/vault.h"

namespace solvane {
namespace {

constexpr std::size_t kPhoneFeedSamples = 96000;
/// "phon" read as a big-endian number.
constexpr std::uint32_t kPhoneTapId = 1885892462;
constexpr std::uint32_t kLineRate = 8000;
constexpr std::uint32_t kLineLatencyMs = 100;

std::string line_input(std::size_t line) {
  return fmt::format("{}{}", kPhoneInputs.prefix, line + 1);
}

// The first strip fed by this line's input, or nothing. The result is a value of its own: a change
// to it reaches the mixer only through `strip_add` or `strip_edit`.
std::optional<StripCfg> line_strip(const Mixer& mixer, std::size_t line) {
  const std::string input = line_input(line);
  for (StripCfg& strip : mixer_strips(mixer)) {
    if (strip.input == input) return std::move(strip);
  }
  return std::nullopt;
}

// Three cases: no strip makes a new one, a strip with another name or role is corrected with its
// other settings kept, and one that already fits is left alone, so nothing is saved needlessly.
void ensure_line_strip(AppState& app, std::size_t line, const std::string& name) {
  auto strip = line_strip(*app.mixer, line);
  if (!strip) {
    StripCfg made = strip_cfg_default();
    made.name = name;
    made.role = strip_role::kPhone;
    made.input = line_input(line);
    made.preset = kGuestVoicePreset;
    made.live = false;
    made.vox = false;
    // The preset must be named before this call, which is given only the store and the strip.
    strip_load_preset(*app.doc_store, made);
    strip_add(*app.mixer, std::move(made), Persist::yes);
  } else if (strip->name != name || strip->role != strip_role::kPhone) {
    strip->name = name;
    strip->role = strip_role::kPhone;
    strip_add(*app.mixer, std::move(*strip), Persist::yes);
  }
}

void set_line_live(AppState& app, std::size_t line, bool live) {
  const auto strip = line_strip(*app.mixer, line);
  if (!strip || strip->live == live) return;
  // Edits just the one field by id, rather than putting back the whole copy read above, and is not
  // saved, unlike the strip itself.
  strip_edit(*app.mixer, strip->id, Persist::no, [live](StripCfg& edited) { edited.live = live; });
}

PhoneLinks phone_links(AppState& app) {
  return PhoneLinks{
      .store = *app.doc_store,
      .notifier = app.notifier,
      .clock = real_clock(),
      .password =
          [&app](std::size_t line) {
            return vault_get(*app.secret_vault, fmt::format("phone:{}", line + 1)).value_or("");
          },
      .strip_live =
          [&app](std::size_t line) {
            const auto strip = line_strip(*app.mixer, line);
            return strip && strip->live;
          },
      .set_strip_live = [&app](std::size_t line, bool live) { set_line_live(app, line, live); },
      .ensure_strip = [&app](std::size_t line,
                             const std::string& name) { ensure_line_strip(app, line, name); },
      .add_input =
          [&app](std::size_t line, RingConsumer consumer) {
            engine_send(
                app.audio->engine_commands,
                AddInput{.buffer = std::move(consumer),
                         .channels = 1,
                         .id = kPhoneInputs.engine_input(static_cast<std::uint32_t>(line + 1)),
                         .rate = kLineRate,
                         .latency_ms = kLineLatencyMs});
          },
      .bind_udp = [](std::uint16_t port) -> Result<std::shared_ptr<UdpSocket>> {
        auto socket = UdpSocket::bind(port);
        if (!socket) return Failure(socket.error());
        return std::shared_ptr<UdpSocket>(std::move(*socket));
      },
      .pause = [](Duration wait) { std::this_thread::sleep_for(wait); },
  };
}

void load_hold_music(AppState& app, PhoneShared& shared) {
  const std::string track_id = text_at(phone_settings(*app.doc_store), "holdTrack");
  std::optional<fs::path> track;
  if (!track_id.empty()) {
    if (const auto found = library_track_by_id(*app.library_state, track_id))
      track = to_path(found->path);
  }
  // Loaded into a local first, so that the lock on `hold` is held only for the assignment. With no
  // track set, or one no longer in the library, `track` is empty and the result still replaces the
  // earlier music.
  auto music = hold_music_load(app.ffmpeg_path.copy(), track);
  *shared.hold.lock() = std::move(music);
}

}  // namespace

void phone_create(AppState& app) {
  app.phone = std::make_unique<PhoneSystem>();
  app.phone->agent = std::make_unique<SipAgent>(app.phone->shared, phone_links(app));
}

void phone_start(AppState& app) {
  PhoneSystem& phone = *app.phone;
  // The exchange lets just the first call through, so a second adds no tap and no threads.
  if (phone.shared.started.exchange(true)) return;
  auto [producer, consumer] = ring_buffer_new(kPhoneFeedSamples);
  engine_send(app.audio->engine_commands, SetTap{.source = {.kind = TapKind::caller_return},
                                                 .buffer = std::move(producer),
                                                 .id = kPhoneTapId});
  // A consumer captured by value would be const in this lambda and could not be moved out; through
  // the shared pointer it can. The thread function takes it away, so the lambda can run only once.
  phone.threads.push_back(start_thread(
      "phone-audio",
      [&shared = phone.shared, feed = std::make_shared<RingConsumer>(std::move(consumer))](
          const std::stop_token& stop) { phone_media_thread(shared, std::move(*feed), stop); }));
  // Settings are passed as a function, so each call reads the store afresh instead of using a copy
  // from the start.
  phone.threads.push_back(start_thread("phone-sip", [&app, &phone](const std::stop_token& stop) {
    phone_sip_thread(
        phone.shared, *phone.agent, [&app] { return phone_settings(*app.doc_store); }, real_clock(),
        app.notifier, stop);
  }));
  // Off the start-up thread: decoding a long track would hold up the start by seconds.
  phone_reload_hold_music(app);
}

void phone_reload_hold_music(AppState& app) {
  // Until a loader is done, callers on hold hear silence.
  // Nobody waits for it: a loader may wait for FFmpeg, and the last one to finish wins.
  PhoneSystem& phone = *app.phone;
  // The loader reads "holdTrack" when it runs, so a changed setting must be in the store before
  // this is called.
  phone.loaders.start("phone-hold", [&app, &shared = phone.shared](const std::stop_token&) {
    load_hold_music(app, shared);
  });
}

}  // namespace solvane
