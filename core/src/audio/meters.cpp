/*
 * Turns one set of meters into a JSON object under short keys. Strips become objects with named
 * fields, and playing carts become bare arrays.
 */
#include "audio/meters.h"

#include "base/json.h"

namespace solvane {

Json meters_to_json(const Meters& meters) {
  Json strips = Json::array();
  for (const StripMeter& strip : meters.strips) {
    strips.push_back(
        {{"idx", strip.idx}, {"pk", strip.pk}, {"gr", strip.gr}, {"voice", strip.voice}});
  }
  Json carts = Json::array();
  for (const CartMeter& cart : meters.carts_playing) {
    // The place in the array is the only label: id, then position, then length, both in seconds. A
    // reader of this JSON depends on that order.
    carts.push_back(Json::array({cart.id, cart.position_seconds, cart.length_seconds}));
  }
  return {{"pk", meters.pk},
          {"m", meters.m},
          {"s", meters.s},
          {"agc", meters.agc},
          {"bands", meters.bands},
          {"lim", meters.lim},
          {"music", meters.music},
          {"carts", meters.carts},
          {"duck", meters.duck},
          {"strips", std::move(strips)},
          {"carts_playing", std::move(carts)},
          {"underruns", meters.underruns},
          {"clock", meters.clock},
          {"ifb", meters.ifb}};
}

}  // namespace solvane
