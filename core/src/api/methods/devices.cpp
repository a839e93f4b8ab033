/*
 * Lists the audio devices through the audio device commands, and passes a choice of outputs whole
 * to set_audio_devices, whose reply is returned.
 */
#include "api/method_table.h"
#include "app/audio_start.h"

namespace solvane {

void add_devices_methods(MethodTable& methods) {
  methods.add("devices:list", [](Call& call) -> Reply {
    return device_list_to_json(audio_devices_list(call.app.audio->device_commands));
  });

  methods.add("devices:setOutputs",
              [](Call& call) -> Reply { return set_audio_devices(call.app, call.params); });
}

}  // namespace solvane
