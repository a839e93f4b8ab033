#pragma once

// The studio's side of the page-to-shell protocol: the commands that the pages in the studio's
// windows may send, the files dropped on them, and the way the main window closes. It knows no
// window toolkit; `ShellHost` stands for the windows, the dialogs and the system around them.
// Everything here runs on the thread of the window event loop.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "platform/files.h"

namespace solvane {

using WindowId = std::uint64_t;

/// What the handler needs of the windows, the dialogs and the computer. Dialogs block until they
/// are answered; nothing means cancelled.
class ShellHost {
 public:
  virtual ~ShellHost() = default;

  /// Runs the script in the window's page, fire and forget.
  virtual void evaluate(WindowId window, const std::string& script) = 0;
  /// A further studio window on that page path; nothing when it could not be opened (the host has
  /// told the user).
  virtual std::optional<WindowId> open_window(const std::string& path) = 0;
  /// Closes the window and its web view.
  virtual void close_window(WindowId window) = 0;
  virtual void toggle_fullscreen(WindowId window) = 0;

  struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
  };
  virtual std::optional<std::vector<std::string>> open_files(
      const std::string& title, const std::optional<FileFilter>& filter, bool several) = 0;
  virtual std::optional<std::string> save_file(const std::string& default_name) = 0;
  virtual std::optional<std::string> pick_folder(const std::string& title) = 0;
  /// A warning with Yes and No; true for Yes.
  virtual bool ask_warning(const std::string& title, const std::string& text) = 0;

  /// Opens a link or a folder with the desktop's own program, without waiting for it.
  virtual void open_externally(const std::string& target) = 0;
  virtual bool autostart_enabled() = 0;
  /// Reports whether the entry is now as asked.
  virtual bool set_autostart(bool on) = 0;

  /// The studio's outputs, keyed by output id, each with its "want".
  virtual Json outputs_status() = 0;
  /// The core's orderly stop; returns when everything is saved.
  virtual void shut_down_studio() = 0;
  /// Ends the event loop with the exit code; every window is gone by then.
  virtual void end_event_loop(int exit_code) = 0;
};

class ShellHandler {
 public:
  ShellHandler(ShellHost& host, WindowId main_window, fs::path backups_folder,
               const Clock& clock = real_clock());

  /// A window the handler knows of; closing it forgets it.
  void add_window(WindowId window) { windows_.insert(window); }

  void on_close_requested(WindowId window);
  void on_page_message(WindowId window, const std::string& text);
  void on_files_dropped(WindowId window, const std::vector<std::string>& paths);

  /// Stops the studio in order, closes every window and ends the event loop with code 0.
  void leave();

 private:
  Json run_command(WindowId window, const Json& message, bool& answered);
  void open_further_window(const std::string& path);

  ShellHost& host_;
  std::set<WindowId> windows_;
  WindowId main_window_;
  fs::path backups_folder_;
  const Clock& clock_;
  std::optional<Instant> close_asked_at_;
  bool page_alive_ = false;
};

/// `path` with its extension replaced by "bak", or ".bak" appended when it has none.
fs::path backup_path_for(const fs::path& path);
/// Copies an existing file to its backup path first; true when the text was written.
bool write_text_with_backup(const fs::path& path, std::string_view text);
/// True when an output of the status object is meant to be running.
bool any_output_wanted(const Json& outputs_status);
/// Only the studio's own loopback pages and secure sites may be handed to the desktop.
bool may_open_url(std::string_view url);

}  // namespace solvane
