#include "api/method_table.h"
#include "mixer/mixer.h"

namespace solvane {

void add_dj_methods(MethodTable& methods) {
  methods.add("dj:status", [](Call& call) -> Reply {
    Json links = Json::array();
    const auto mixer = call.app.mixer->state.lock();
    for (const StripCfg& strip : mixer->strips) {
      if (!strip.input.starts_with("dj:")) continue;
      links.push_back(
          {{"id", strip.id}, {"name", strip.name}, {"input", strip.input}, {"live", strip.live}});
    }
    return Json{{"links", std::move(links)}};
  });
}

}  // namespace solvane
