// "/ws/phone": a producer's headset on one phone line. The caller's audio goes out as 16-bit
// 8 kHz blocks, and the producer's voice comes back the same way.

#include "api/guards.h"
#include "api/routes/routes.h"
#include "app/phone_start.h"
#include "base/crypto.h"
#include "base/text.h"
#include "store/store.h"

namespace solvane {
namespace {

// In bytes: 3200 hold 1600 samples, or 200 ms at 8 kHz.
constexpr std::size_t kMaxVoiceFrame = 3200;
// In samples, not bytes: 2400 last 300 ms. With 2000 queued, a full frame makes 3600 and the
// oldest 1200 go, so a late voice loses its past rather than lagging ever further behind.
constexpr std::size_t kMaxVoiceQueue = 2400;
constexpr std::size_t kSocketMessageLimit = 64 << 10;

// Counts from zero, while the event log shows the line plus one. A missing, unreadable or too high
// number gives nothing, so a result can index the feeds as it stands.
std::optional<std::size_t> line_of(const http::Request& request) {
  const auto found = request.query.find("line");
  if (found == request.query.end()) return std::nullopt;
  const auto line = parse_integer<std::size_t>(found->second);
  if (!line || *line >= kPhoneLines) return std::nullopt;
  return line;
}

// Only a stored false forbids; any other value lets the presenter in.
bool presenter_may_use_phones(const AppState& app) {
  const auto settings = store_view(*app.doc_store, Doc::settings);
  return member(member(member(*settings, "permissions"), "presenter"), "phones") != false;
}

class PhoneHeadset final : public http::WebSocketHandler {
 public:
  PhoneHeadset(AppState& app, http::BlockingPool& pool, std::size_t line, std::string name)
      : app_(app),
        pool_(pool),
        feed_(app.phone->shared.feeds[line]),
        line_(line),
        name_(std::move(name)) {}

  void on_open(std::shared_ptr<http::WebSocket> socket) override {
    auto alive = alive_;
    // The callback keeps the socket and the shared flag but not this handler, so a block that
    // arrives after the close finds the flag down and is not offered.
    feed_.lock()->subscribers.emplace_back(
        id_, [socket, alive](std::shared_ptr<const std::string> block) {
          if (!*alive) return false;
          socket->offer_binary(std::move(block));
          return true;
        });
    // The event log writes to the disk, which a network thread never waits for.
    pool_.post([&app = app_, message = fmt::format("{} picked up line {}", name_, line_ + 1)] {
      log_event(app.app_logger, "phone", message);
    });
    // Marks the last studio snapshot as out of date, so that a screen asking for one waits for the
    // next build.
    app_.changed = true;
  }

  void on_binary(std::string_view bytes) override {
    // Dropped whole, without refreshing the time of the last write.
    if (bytes.size() > kMaxVoiceFrame) return;
    auto feed = feed_.lock();
    // An odd last byte is left out.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      // Low byte first. Going through unsigned bytes keeps a low byte of 0x80 or more from
      // spreading its sign over the high one: 0x00 0x80 becomes -32768, which is stored as -1.0.
      const auto value = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                                   (static_cast<std::uint8_t>(bytes[i + 1]) << 8));
      feed->voice.push_back(value / 32768.0F);
    }
    while (feed->voice.size() > kMaxVoiceQueue) feed->voice.pop_front();
    feed->last_write = monotonic_now();
  }

  void on_close() override {
    *alive_ = false;
    {
      auto feed = feed_.lock();
      // Matched by id, since several headsets may listen on one line and the others must stay.
      std::erase_if(feed->subscribers,
                    [this](const auto& subscriber) { return subscriber.first == id_; });
      // Without a headset the caller hears the programme at its full level again.
      if (feed->subscribers.empty()) {
        // Voice left in the queue would otherwise outlast the headset that sent it.
        feed->voice.clear();
        feed->last_write.reset();
      }
    }
    app_.changed = true;
  }

 private:
  AppState& app_;
  http::BlockingPool& pool_;
  Guarded<BrowserFeed>& feed_;
  const std::size_t line_;
  const std::string name_;
  const std::uint64_t id_ = (std::uint64_t{random_u32()} << 32) | random_u32();
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace

void add_phone_socket_route(const Routes& routes) {
  AppState& app = routes.app;
  const AllowedRoles roles = only({Role::producer, Role::presenter});
  const auto open = [&app, &pool = routes.pool](
                        const ComputerSession& session,
                        const http::Request& request) -> std::shared_ptr<http::WebSocketHandler> {
    // Asked at each opening, so a changed setting counts from the next socket on.
    if (session.is(Role::presenter) && !presenter_may_use_phones(app)) return nullptr;
    const auto line = line_of(request);
    if (!line) return nullptr;
    return std::make_shared<PhoneHeadset>(app, pool, *line, session.name);
  };
  auto socket = socket_route(
      routes, roles, {.max_message_bytes = kSocketMessageLimit, .idle_timeout = kVanishedComputer},
      open);
  routes.studio.get("/ws/phone",
                    [&app, roles, socket = std::move(socket)](const http::Request& request) {
                      // A line that is not there is told apart, once the caller has passed every
                      // other check.
                      if (!http::refuse_unless_upgrade(request) &&
                          socket_admitted(app, request, roles) && !line_of(request)) {
                        const auto session = session_lookup(app, request);
                        // A presenter barred from the phones falls through to the socket route,
                        // where the factory refuses, and so does not learn whether the line
                        // exists.
                        if (!session->is(Role::presenter) || presenter_may_use_phones(app))
                          return http::empty_response(400);
                      }
                      return socket(request);
                    });
}

}  // namespace solvane
