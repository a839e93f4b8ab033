// "/ws/dj" and "/ws/monitor": the audio of the station's other computers. Remote microphones, DJ
// stations and producer talkback send 16-bit samples at 48 kHz; monitors receive the programme or
// a mix-minus the same way. A network thread only moves samples between the socket and a ring;
// every step that touches the mixer, the automation or the logs runs in the link's own sequence
// on the blocking pool, in the order the socket saw it.

#include "api/guards.h"
#include "api/routes/routes.h"
#include "base/json.h"
#include "remote/audio_links.h"

namespace solvane {
namespace {

/// A larger message closes the socket. Microphones send 20 ms frames, far smaller.
constexpr std::size_t kLinkMessageLimit = 1 << 20;
// This is 65,536 bytes. A 20 ms frame at 48 kHz holds 960 samples, or 1,920 bytes for a channel of
// 16-bit samples.
constexpr std::size_t kMicMessageLimit = 64 << 10;
// A longer text is ignored and the link stays open, unlike a message over the size limit.
constexpr std::size_t kMicTextLimit = 255;
constexpr std::size_t kDjTextLimit = 4095;
constexpr auto kMicTallyPeriod = 200ms;
constexpr auto kDjTallyPeriod = 250ms;
/// Five microphone tallies make the one-second check of the slot and the audio.
constexpr std::uint32_t kMicChecksEvery = 5;
// Silence is looked at on every fifth tick of 200 ms, so a link that stops sending is closed
// between five and about six seconds after its last audio.
constexpr auto kMicSilenceLimit = 5s;
// The two counts below are measured in this period: 50 ticks of 20 ms make one second and 12
// messages make 240 ms. Change them together with it.
constexpr auto kMonitorPeriod = 20ms;
/// A mix-minus looks for its microphone's strip again once a second.
constexpr std::uint32_t kMonitorLookupEvery = 50;
/// About a quarter of a second of messages wait for a slow listener; older ones are dropped.
constexpr std::size_t kMonitorBacklog = 12;
constexpr std::uint16_t kCloseNormal = 1000;

template <class T>
using Shared = std::shared_ptr<T>;

/// Moves a ring end into a task, which must be copyable.
template <class End>
Shared<End> hold(End end) {
  // Copies of the task share one end, so the task that moves it out must run once; a second run
  // would find a moved-from end.
  return std::make_shared<End>(std::move(end));
}

/// The newest of a kind of request that may come faster than it is served: one job at a time
/// serves the latest value.
template <class T>
class Latest {
 public:
  /// True when no job is waiting for a value yet.
  bool put(T value) {
    // The test and the store happen under one lock. Were they apart, a job could take the old
    // value in between, and the new one would wait with no job posted for it.
    const auto slot = slot_.lock();
    const bool was_empty = !slot->has_value();
    *slot = std::move(value);
    // The caller posts a job only on true. With put(a) and then put(b) before the job runs, the
    // first returns true, the second false, and the single job takes b.
    return was_empty;
  }
  // Emptying the slot is what makes the next put return true and so post a new job.
  std::optional<T> take() { return std::exchange(*slot_.lock(), std::nullopt); }

 private:
  Guarded<std::optional<T>> slot_;
};

// ---- Remote microphones ----

struct MicShared {
  // Filled in on_open before the first task is posted, so the tasks find the slot and the
  // connection number in place.
  MicLink link;
  // Set at the end of the start task. Until then the network thread writes no audio and asks for
  // no tallies.
  std::atomic<bool> started = false;
  // Keeps at most one periodic tally in the sequence, so a busy pool does not gather a queue of
  // them.
  std::atomic<bool> tally_busy = false;
  // Used by the sequence's tasks alone, which run one after another, so it has no lock.
  TallyChanges tally;
  Latest<bool> live;
};

// Call it from the link's sequence, since the pass works on the tally state there. When the pass
// gives no text, nothing is sent.
void send_mic_tally(AudioLinks& links, MicShared& shared, http::WebSocket& socket) {
  if (auto text = mic_tally_pass(links, shared.link.input, shared.tally)) {
    socket.offer_text(std::make_shared<const std::string>(std::move(*text)));
  }
}

// One remote microphone. The callbacks stay short and post the slower work; tasks capture the
// shared state and not this object, so they can finish after the handler is gone.
class MicSocket final : public http::WebSocketHandler {
 public:
  MicSocket(AudioLinks& links, http::BlockingPool& pool, const ComputerSession& session,
            std::uint32_t slot)
      : links_(links),
        sequence_(pool),
        caller_(mic_caller(session.role, session.name, session.device_id)),
        requested_(slot) {}

  void on_open(std::shared_ptr<http::WebSocket> socket) override {
    socket_ = socket;
    const std::uint64_t conn_id = links_.next_conn_id++;
    // The lock on the slots lasts for this statement alone. The connection number goes in with the
    // claim, so that on_tick can later tell this link from another one that has taken the same
    // slot.
    const auto claim =
        mic_slot_claim(*links_.mics.lock(), requested_,
                       {.who = caller_.who, .identity = caller_.identity, .conn_id = conn_id});
    // A refused link returns before the ring exists. The empty ring_ then makes the other
    // callbacks do nothing, so no task touches a link that was never claimed.
    if (!claim) {
      socket->send_text(std::string(kMicFullFrame));
      socket->close(kCloseNormal);
      return;
    }
    shared_->link = {.caller = caller_, .slot = claim->slot, .conn_id = conn_id};
    RingEnds ends = ring_buffer_new(kMicRingSamples);
    ring_.emplace(std::move(ends.producer));
    // The silence limit counts from the opening, which gives a computer that has not sent yet the
    // full five seconds.
    last_audio_ = monotonic_now();
    sequence_.post([&links = links_, shared = shared_, socket, newcomer = claim->newcomer,
                    consumer = hold(std::move(ends.consumer))] {
      // The reply of the start goes out first, then the first tally, and only then does the flag
      // let audio and periodic tallies through.
      socket->send_text(mic_link_start(links, shared->link, newcomer, std::move(*consumer)));
      send_mic_tally(links, *shared, *socket);
      shared->started = true;
    });
  }

  void on_binary(std::string_view bytes) override {
    // Noted even before the input is attached, so a slow start is not taken for silence.
    last_audio_ = monotonic_now();
    // Until the input is attached the audio would only wait in the ring and delay the voice.
    if (ring_ && shared_->started) link_write_pcm(*ring_, bytes, kMicChannels);
  }

  void on_text(std::string_view text) override {
    if (!ring_ || text.size() > kMicTextLimit) return;
    const auto frame = json_parse(text);
    if (!frame || text_at(*frame, "t") != "live") return;
    // Only the JSON value true switches the microphone on; a number 1 or the text "true" counts as
    // off. When put returns false, a job is already waiting and will take this newer value.
    if (!shared_->live.put(member(*frame, "on") == Json(true))) return;
    sequence_.post([&links = links_, shared = shared_] {
      if (const auto on = shared->live.take()) mic_link_set_live(links, shared->link, *on);
    });
  }

  void on_tick() override {
    if (!ring_) return;
    const MicLink& link = shared_->link;
    if (++ticks_ % kMicChecksEvery == 0) {
      const bool silent = monotonic_now() - last_audio_ > kMicSilenceLimit;
      // Losing the slot to another connection ends this one even while its audio still flows.
      if (silent || !mic_slot_owned(links_, link.slot, link.conn_id)) {
        socket_->close(kCloseNormal);
        return;
      }
    }
    // The order matters: the busy flag may be raised only once the link has started. Raised
    // earlier, it would have no task to lower it and the tallies would never begin.
    if (!shared_->started || shared_->tally_busy.exchange(true)) return;
    sequence_.post([&links = links_, shared = shared_, socket = socket_] {
      send_mic_tally(links, *shared, *socket);
      shared->tally_busy = false;
    });
  }

  void on_close() override {
    if (!ring_) return;
    // Posted behind the start task, so even a socket that closes at once is started before it is
    // ended. A link without a slot has nothing to end.
    sequence_.post([&links = links_, shared = shared_] {
      mic_link_end(links, shared->link, monotonic_now());
    });
  }

 private:
  AudioLinks& links_;
  http::TaskSequence sequence_;
  const MicCaller caller_;
  const std::uint32_t requested_;
  Shared<MicShared> shared_ = std::make_shared<MicShared>();
  std::shared_ptr<http::WebSocket> socket_;
  /// Nothing when the link found no slot.
  std::optional<RingProducer> ring_;
  Instant last_audio_;
  std::uint32_t ticks_ = 0;
};

// ---- DJ stations and talkback ----

struct DjShared {
  DjLink link;
  std::atomic<bool> started = false;
  std::atomic<bool> tally_busy = false;
  DjTally tally;
  // The optional around the value lets a JSON null count as a waiting value, distinct from no
  // request at all.
  Latest<Json> np;
};

void send_dj_tally(AudioLinks& links, DjShared& shared, bool air, http::WebSocket& socket) {
  if (auto text = dj_tally_pass(links, shared.link, air, shared.tally)) {
    socket.offer_text(std::make_shared<const std::string>(std::move(*text)));
  }
}

// Serves both DJ stations and talkback. Talkback uses the audio path alone: its texts and ticks
// are ignored.
class DjSocket final : public http::WebSocketHandler {
 public:
  DjSocket(AudioLinks& links, http::BlockingPool& pool, LinkKind kind, std::uint32_t slot,
           const ComputerSession& session)
      : links_(links),
        sequence_(pool),
        kind_(kind),
        slot_(slot),
        who_(session.name),
        identity_(link_identity(session.role, session.name, session.device_id)) {}

  void on_open(std::shared_ptr<http::WebSocket> socket) override {
    socket_ = socket;
    shared_->link = dj_link_new(kind_, slot_, who_, identity_, links_.next_conn_id++);
    // Unlike a microphone's claim, this one has no refusal here. Its answer only travels on to the
    // start task, so ring_ is set for each opened link and on_close needs no check.
    const bool newcomer = dj_link_claim(*links_.owners.lock(), shared_->link, air_);
    RingEnds ends = ring_buffer_new(kDjRingSamples);
    ring_.emplace(std::move(ends.producer));
    sequence_.post([&links = links_, shared = shared_, air = air_, socket, newcomer,
                    consumer = hold(std::move(ends.consumer))] {
      dj_link_start(links, shared->link, newcomer, std::move(*consumer));
      // The air flag is read when the task runs, not when it was posted, so the tally shows the
      // state at that moment.
      send_dj_tally(links, *shared, air->load(), *socket);
      shared->started = true;
    });
  }

  void on_binary(std::string_view bytes) override {
    // The ring is used without a test because started can turn true only in a task posted after
    // the ring was made.
    if (shared_->started) link_write_pcm(*ring_, bytes, kDjChannels);
  }

  void on_text(std::string_view text) override {
    if (kind_ != LinkKind::dj || text.size() > kDjTextLimit) return;
    const auto frame = json_parse(text);
    if (!frame) return;
    const std::string type = text_at(*frame, "t");
    if (type == "air") {
      // Runs at once on the calling thread instead of in the sequence, so it does not wait behind
      // queued tasks.
      dj_link_set_air(links_, shared_->link, *air_, member(*frame, "on") == Json(true));
    } else if (type == "np") {
      // Several titles in quick succession cost one job, which passes on the last of them.
      if (!shared_->np.put(member(*frame, "np"))) return;
      sequence_.post([&links = links_, shared = shared_] {
        if (auto np = shared->np.take()) dj_link_np(links, shared->link, *np);
      });
    }
  }

  void on_tick() override {
    // As with microphones, the busy flag is tested last, so it is raised only when a task follows
    // to lower it.
    if (kind_ != LinkKind::dj || !shared_->started || shared_->tally_busy.exchange(true)) return;
    sequence_.post([&links = links_, shared = shared_, air = air_, socket = socket_] {
      send_dj_tally(links, *shared, air->load(), *socket);
      shared->tally_busy = false;
    });
  }

  void on_close() override {
    sequence_.post([&links = links_, shared = shared_] { dj_link_end(links, shared->link); });
  }

 private:
  AudioLinks& links_;
  http::TaskSequence sequence_;
  const LinkKind kind_;
  const std::uint32_t slot_;
  const std::string who_;
  const std::string identity_;
  Shared<DjShared> shared_ = std::make_shared<DjShared>();
  // Held apart from the handler because the claim and the queued tasks also use it, and a task may
  // run after the handler has gone.
  Shared<std::atomic<bool>> air_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<http::WebSocket> socket_;
  std::optional<RingProducer> ring_;
};

// A missing or unknown kind means a DJ station: "kind=mic" and "kind=talk" are the only values
// that choose otherwise.
LinkKind kind_of(const http::Request& request) {
  const auto kind = request.query.find("kind");
  if (kind == request.query.end()) return LinkKind::dj;
  if (kind->second == "mic") return LinkKind::mic;
  return kind->second == "talk" ? LinkKind::talk : LinkKind::dj;
}

// Tells an absent parameter from an empty one. The view points into the request and must not
// outlive it.
std::optional<std::string_view> query_value(const http::Request& request, std::string_view name) {
  const auto found = request.query.find(name);
  if (found == request.query.end()) return std::nullopt;
  return found->second;
}

// A producer, for example, may open a microphone and talkback but no DJ link, while a presenter
// may open a microphone alone.
bool may_link(const ComputerSession& session, LinkKind kind) {
  switch (kind) {
    case LinkKind::mic:
      return !session.is(Role::traffic);
    case LinkKind::talk:
      return session.is(Role::studio) || session.is(Role::producer);
    case LinkKind::dj:
      break;
  }
  return session.is(Role::studio) || session.is(Role::dj);
}

// ---- Monitor feeds ----

/// One of the open monitors, counted from the decision to upgrade until the socket is gone.
class MonitorTicket {
 public:
  // The moved-from ticket is left with null, so its destructor does not give the same place back
  // twice.
  MonitorTicket(MonitorTicket&& other) noexcept : count_(std::exchange(other.count_, nullptr)) {}
  MonitorTicket(const MonitorTicket&) = delete;
  MonitorTicket& operator=(const MonitorTicket&) = delete;
  MonitorTicket& operator=(MonitorTicket&&) = delete;
  ~MonitorTicket() {
    if (count_ != nullptr) --*count_;
  }

  /// Nothing when as many monitors are open as may be.
  static std::optional<MonitorTicket> take(std::atomic<int>& count) {
    // The old value decides, so two requests racing for the last place cannot both get it: one
    // sees the limit less one, the other sees the limit and takes its count back.
    if (count.fetch_add(1) >= kMaxMonitors) {
      --count;
      return std::nullopt;
    }
    return MonitorTicket(count);
  }

 private:
  explicit MonitorTicket(std::atomic<int>& count) : count_(&count) {}
  std::atomic<int>* count_;
};

bool same_source(const TapSource& a, const TapSource& b) {
  return a.kind == b.kind && a.include_ifb == b.include_ifb && a.strip == b.strip;
}

struct MonitorShared {
  // Names the tap through every change of source and at its removal; set before the first task is
  // posted.
  std::uint32_t tap_id = 0;
  TapSource source;
  /// A new ring, from the task that set its tap, for the network thread to read from now on.
  Guarded<std::optional<RingConsumer>> incoming;
};

// Tasks in the sequence choose the source and set the tap, then leave the new ring in the shared
// state. The tick picks it up and sends what has gathered.
class MonitorSocket final : public http::WebSocketHandler {
 public:
  MonitorSocket(AudioLinks& links, http::BlockingPool& pool, MonitorTicket&& ticket,
                std::optional<std::uint32_t> minus_slot, bool include_talkback)
      : links_(links),
        sequence_(pool),
        ticket_(std::move(ticket)),
        minus_slot_(minus_slot),
        include_talkback_(include_talkback) {}

  void on_open(std::shared_ptr<http::WebSocket> socket) override {
    socket_ = std::move(socket);
    shared_->tap_id = links_.next_tap_id++;
    sequence_.post([this_links = &links_, shared = shared_, minus = minus_slot_,
                    talkback = include_talkback_] {
      tap_from(*this_links, *shared, monitor_tap_source(*this_links, minus, talkback));
    });
  }

  void on_tick() override {
    if (auto incoming = std::exchange(*shared_->incoming.lock(), std::nullopt)) {
      // The old ring goes, along with whatever audio was still unread in it.
      ring_ = std::move(incoming);
    }
    ++ticks_;
    if (minus_slot_ && ticks_ % kMonitorLookupEvery == 0) {
      sequence_.post([this_links = &links_, shared = shared_, minus = minus_slot_,
                      talkback = include_talkback_] {
        const TapSource source = monitor_tap_source(*this_links, minus, talkback);
        // A tap is set anew only when the source differs, because each new tap brings a new ring
        // and would cut into the sound once a second.
        if (!same_source(source, shared->source)) tap_from(*this_links, *shared, source);
      });
    }
    // No ring has arrived until the first task has set the tap.
    if (!ring_) return;
    std::string bytes = monitor_take(*ring_);
    if (!bytes.empty())
      socket_->offer_binary(std::make_shared<const std::string>(std::move(bytes)));
  }

  void on_close() override {
    // Comes after any lookup already queued, so a late change of source cannot set the tap again
    // once it is removed.
    sequence_.post([this_links = &links_, shared = shared_] {
      monitor_tap_remove(*this_links, shared->tap_id);
    });
  }

 private:
  // Static, so that the tasks need no pointer to the handler. It runs in the sequence only, which
  // is why source has no lock.
  static void tap_from(AudioLinks& links, MonitorShared& shared, const TapSource& source) {
    shared.source = source;
    *shared.incoming.lock() = monitor_tap_set(links, shared.tap_id, source);
  }

  AudioLinks& links_;
  http::TaskSequence sequence_;
  // Freed with the handler, which gives the place back to the next monitor.
  MonitorTicket ticket_;
  const std::optional<std::uint32_t> minus_slot_;
  const bool include_talkback_;
  Shared<MonitorShared> shared_ = std::make_shared<MonitorShared>();
  std::shared_ptr<http::WebSocket> socket_;
  std::optional<RingConsumer> ring_;
  std::uint32_t ticks_ = 0;
};

http::WebSocketOptions audio_socket_options(std::size_t message_limit, Duration tick) {
  return {.max_message_bytes = message_limit, .idle_timeout = kVanishedComputer, .tick = tick};
}

// One path carries three kinds of link whose message limit and tick differ. Those options belong
// to a socket route, so a route is built for each kind and the request is handed to the fitting
// one.
void add_link_route(const Routes& routes) {
  AppState& app = routes.app;
  const AllowedRoles roles = only(
      {Role::dj, Role::producer, Role::presenter, Role::scheduler, Role::recorder, Role::traffic});
  const auto open_as = [&app, &pool = routes.pool](LinkKind wanted) {
    return [&app, &pool, wanted](
               const ComputerSession& session,
               const http::Request& request) -> std::shared_ptr<http::WebSocketHandler> {
      const LinkKind kind = kind_of(request);
      // Returning nothing refuses the link. The route admits the roles in general; may_link
      // decides by kind.
      if (kind != wanted || !may_link(session, kind)) return nullptr;
      const std::uint32_t slot =
          link_slot_param(query_value(request, "slot"), link_highest_slot(kind));
      if (kind == LinkKind::mic) {
        return std::make_shared<MicSocket>(*app.audio_links, pool, session, slot);
      }
      return std::make_shared<DjSocket>(*app.audio_links, pool, kind, slot, session);
    };
  };
  auto mic = socket_route(routes, roles, audio_socket_options(kMicMessageLimit, kMicTallyPeriod),
                          open_as(LinkKind::mic));
  // Talkback gets no tick period, as it has no tallies to send.
  auto talk = socket_route(routes, roles, audio_socket_options(kLinkMessageLimit, {}),
                           open_as(LinkKind::talk));
  auto dj = socket_route(routes, roles, audio_socket_options(kLinkMessageLimit, kDjTallyPeriod),
                         open_as(LinkKind::dj));
  routes.studio.get("/ws/dj", [mic = std::move(mic), talk = std::move(talk),
                               dj = std::move(dj)](const http::Request& request) {
    switch (kind_of(request)) {
      case LinkKind::mic:
        return mic(request);
      case LinkKind::talk:
        return talk(request);
      case LinkKind::dj:
        break;
    }
    return dj(request);
  });
}

void add_monitor_route(const Routes& routes) {
  AppState& app = routes.app;
  const AllowedRoles roles = only(
      {Role::presenter, Role::producer, Role::dj, Role::scheduler, Role::traffic, Role::recorder});
  const auto open = [&app, &pool = routes.pool](
                        const ComputerSession& session,
                        const http::Request& request) -> std::shared_ptr<http::WebSocketHandler> {
    // The place is taken before the handler exists. On any later way out of this function the
    // ticket's destructor returns it.
    auto ticket = MonitorTicket::take(app.audio_links->monitors);
    if (!ticket) return nullptr;
    std::optional<std::uint32_t> minus_slot;
    // Any other source leaves the slot empty, and the monitor then never looks for a strip again.
    if (request.query_text("src") == "minus") {
      minus_slot = link_slot_param(query_value(request, "slot"), link_highest_slot(LinkKind::mic));
    }
    const bool talkback = session.is(Role::studio) || session.is(Role::presenter);
    return std::make_shared<MonitorSocket>(*app.audio_links, pool, std::move(*ticket), minus_slot,
                                           talkback);
  };
  // Only the count of open monitors can refuse once the session and origin are good.
  routes.studio.get("/ws/monitor", socket_route(routes, roles,
                                                {.max_message_bytes = kLinkMessageLimit,
                                                 .offer_backlog = kMonitorBacklog,
                                                 .idle_timeout = kVanishedComputer,
                                                 .tick = kMonitorPeriod},
                                                open, 503));
}

}  // namespace

void add_link_socket_routes(const Routes& routes) {
  add_link_route(routes);
  add_monitor_route(routes);
}

}  // namespace solvane
