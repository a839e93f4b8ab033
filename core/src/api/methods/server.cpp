#include "api/method_table.h"
#include "broadcast/listener_server.h"
#include "broadcast/server_config.h"
#include "store/store.h"
#include "vault/vault.h"

namespace solvane {
namespace {

constexpr std::size_t kShortestReturnKey = 6;
constexpr bool kDefaultLan = true;

/// A changed port or interface takes effect only when the program starts again.
bool restart_required(const AppState& app, const Json& server) {
  const auto port = as_uint(member(server, "port"));
  const bool same_port = port && *port == app.listener_port.load();
  return !same_port || bool_at(server, "lan", kDefaultLan) != app.listener_on_lan.load();
}

}  // namespace

void add_server_methods(MethodTable& methods) {
  methods.add_locked("server:save", [](Call& call) -> Reply {
    AppState& app = call.app;
    const Json merged = server_merge(store_get(*app.doc_store, Doc::server), call["cfg"]);
    // A document too large to store is refused before the vault changes.
    store_check_bound(*app.doc_store, Doc::server, merged);
    const std::string key = call.text("returnKey");
    if (key.size() >= kShortestReturnKey) {
      if (auto stored = vault_put(*app.secret_vault, kReturnKeySecret, key); !stored) {
        return Failure(stored.error());
      }
    }
    store_put(*app.doc_store, Doc::server, merged);
    {
      const auto ffmpeg = app.ffmpeg_path.lock();
      server_start(*app.listener_server, station_server_doc(*app.doc_store), *ffmpeg,
                   vault_has_return_key(*app.secret_vault));
    }
    return Json{{"restartRequired", restart_required(app, merged)}};
  });

  methods.add("server:stats", [](Call& call) -> Reply {
    Json stats = mount_status_list(*call.app.listener_server);
    // How many studio snapshots were built since the start: once for each change, however many
    // screens connect or ask.
    stats["studioSnapshots"] = call.app.latest_snapshot.builds();
    return stats;
  });
}

}  // namespace solvane
