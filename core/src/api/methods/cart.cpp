#include "api/method_table.h"
#include "app/audio_start.h"
#include "automation/cart_wall.h"

namespace solvane {

void add_cart_methods(MethodTable& methods) {
  methods.add("cart:fire", [](Call& call) -> Reply {
    return to_reply(carts_play_pad(*call.app.cart_wall, uint_at(call.params, "bank"),
                                   uint_at(call.params, "pad")));
  });

  methods.add("cart:preload", [](Call& call) -> Reply {
    carts_preload(*call.app.cart_wall, uint_at(call.params, "bank"));
    return true;
  });

  // The carts leave the playing set as the engine reports them gone.
  methods.add("cart:stopAll", [](Call& call) -> Reply {
    engine_send(call.app.audio->engine_commands, StopAllCarts{});
    return true;
  });
}

}  // namespace solvane
