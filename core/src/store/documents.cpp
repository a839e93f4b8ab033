/*
 * Holds the initial content of every document as one JSON text and hands out the part for a given
 * document. `load_document` starts from that part and lays the stored top-level members over it,
 * so a missing file, or one that lacks a member, still yields these defaults.
 */
#include "store/documents.h"

#include "base/json.h"

namespace solvane {
namespace {

// Each key must match a name in `kDocNames`, by which it is looked up. A stored member replaces
// its default whole: a stored "breaks" list, even an empty one, leaves neither of the two breaks
// below.
constexpr std::string_view kDefaults = R"({
  "settings": {},
  "library": {"folders": [], "tracks": {}, "categories": {}, "counters": {}},
  "playlists": {"items": {}, "recycle": []},
  "carts": {"banks": []},
  "schedule": {"events": [], "fired": {}},
  "outputs": {"items": []},
  "session": {"rundown": [], "index": -1},
  "presets": {"mic": {}, "master": {}},
  "security": {},
  "profiles": {"items": {}},
  "remotes": {"items": []},
  "server": {},
  "ads": {
    "clients": [], "campaigns": [], "fired": {}, "lateMinutes": 10,
    "breaks": [
      {"id": "b15", "minute": 15, "name": "Quarter past", "maxSec": 180, "timing": "soft",
       "hours": [6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22],
       "days": [0, 1, 2, 3, 4, 5, 6]},
      {"id": "b45", "minute": 45, "name": "Quarter to", "maxSec": 180, "timing": "soft",
       "hours": [6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22],
       "days": [0, 1, 2, 3, 4, 5, 6]}
    ]
  },
  "recordings": {"items": [], "settings": {}},
  "producer": {"contacts": [], "callers": [], "messages": [], "archive": []},
  "phones": {
    "enabled": false, "port": 5060, "rtpBase": 40000, "allow": "", "ringSeconds": 120,
    "waitingHears": "program", "holdTrack": "",
    "lines": [
      {"name": "Line 1", "user": "line1", "gateway": "", "prefix": ""},
      {"name": "Line 2", "user": "line2", "gateway": "", "prefix": ""}
    ]
  },
  "callarchive": {"items": []}
})";

}  // namespace

Json store_default_doc(Doc doc) {
  // Parsed at the first call and kept for later ones; each caller gets a value of its own to
  // change.
  static const Json defaults = json_literal(kDefaults);
  return member(defaults, kDocNames[doc]);
}

Json default_phones_doc() { return store_default_doc(Doc::phones); }

}  // namespace solvane
