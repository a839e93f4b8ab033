/*
 * Names and pauses the calling thread.
 */
#include "platform/thread.h"

#include <pthread.h>

#include "base/text.h"

namespace solvane {

void set_thread_name(const std::string& name) {
  // Linux allows 16 bytes with the closing NUL and rejects longer names.
  constexpr std::size_t kLongestName = 15;
  ::pthread_setname_np(::pthread_self(), first_bytes(name, kLongestName).c_str());
}

void sleep_precisely(Duration duration) { std::this_thread::sleep_for(duration); }

}  // namespace solvane
