#include "shell/desktop_system.h"

#include <thread>

#include "platform/process.h"
#include "platform/system.h"
#include "platform/thread.h"

namespace solvane {
namespace {

/// The quoting of an Exec key: the whole path in double quotes, with the four characters that
/// stay special inside them escaped, and every percent sign doubled (it starts a field code).
std::string exec_argument(std::string_view path) {
  std::string quoted = "\"";
  for (const char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += "\\\\";
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + '"';
}

}  // namespace

void open_with_desktop(const std::string& target) {
  const auto opener = find_on_path("xdg-open");
  if (!opener) return;
  auto started = Process::start({.program = *opener, .arguments = {target}});
  if (!started) return;
  // Only to collect its exit, so that it leaves no zombie behind.
  std::thread([process = std::move(*started)] {
    set_thread_name("desktop-open");
    process->wait();
  }).detach();
}

fs::path autostart_entry_path() {
  const auto config = environment_variable("XDG_CONFIG_HOME");
  fs::path folder;
  if (config && !config->empty()) {
    folder = to_path(*config);
  } else {
    folder = to_path(environment_variable("HOME").value_or(".")) / ".config";
  }
  return folder / "autostart" / "KestravaSolvane.desktop";
}

std::string autostart_entry(const fs::path& executable) {
  return fmt::format(
      "[Desktop Entry]\nType=Application\nName=Kestrava Solvane\nExec={}\n"
      "X-GNOME-Autostart-enabled=true\n",
      exec_argument(to_text(executable)));
}

bool autostart_enabled() { return is_file(autostart_entry_path()); }

bool set_autostart(bool on) {
  const fs::path entry = autostart_entry_path();
  if (!on) {
    remove_path(entry);
    return true;
  }
  const auto executable = executable_path();
  if (!executable || !make_folders(entry.parent_path())) return false;
  return replace_file(entry, autostart_entry(*executable)).has_value();
}

}  // namespace solvane
