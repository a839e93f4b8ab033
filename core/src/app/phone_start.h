#pragma once

// The phone system as the studio runs it: the shared record, the SIP agent with its links to the
// vault, the mixer and the engine, and the threads "phone-audio" and "phone-sip".

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "automation/short_threads.h"
#include "phone/phone_state.h"
#include "phone/sip_agent.h"

namespace solvane {

struct PhoneSystem {
  PhoneShared shared;
  std::unique_ptr<SipAgent> agent;
  /// The hold-music loaders started by changed settings; a finished one is let go at the next.
  ShortThreads loaders;
  /// Last, so that they end first.
  std::vector<std::jthread> threads;
};

/// Creates the phone system; its threads start with `phone_start`.
void phone_create(AppState& app);
/// Adds the phone-feed tap, starts both threads and the first hold-music loader.
void phone_start(AppState& app);
/// Loads the hold music on a thread of its own, for a changed setting.
void phone_reload_hold_music(AppState& app);

}  // namespace solvane
