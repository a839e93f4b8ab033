#pragma once

// Native windows with an embedded web view, shared by the studio and the station program. The
// interface knows nothing of the toolkit underneath (Qt Widgets with Qt WebEngine), so the
// programs' command handling stays free of it. Everything here is for the thread that created
// the `WebApp`, except `WebApp::post`.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/files.h"

namespace solvane::window {

using WindowId = std::uint64_t;

struct WebAppOptions {
  /// Cookies, storage and caches of every web view of the process.
  fs::path profile_folder;
  /// Runs in every page before the page's own scripts, after `window.ipc` exists.
  std::string init_script;
  /// Origins such as "http://10.0.0.5:8800" whose plain-HTTP pages count as secure contexts
  /// (microphone capture, audio worklets). Decided once per process.
  std::vector<std::string> secure_origins;
};

/// The toolkit and its event loop; one per process, on its first thread.
class WebApp {
 public:
  /// `argc` and `argv` must outlive it.
  WebApp(int& argc, char** argv, const WebAppOptions& options);
  ~WebApp();
  WebApp(const WebApp&) = delete;
  WebApp& operator=(const WebApp&) = delete;

  /// Runs `work` on the event loop's thread, from any thread, in a later turn of the loop.
  /// Dropped once the loop has ended.
  static void post(std::function<void()> work);
  /// Returns the exit code given to `quit`, once the profile is written (`flush_profile`).
  int run();
  static void quit(int exit_code);
  /// Lets go of the profile and returns once the engine has written its cookies and storage (at
  /// most 15 s; where the system cannot tell which files are open, at once), so that the process
  /// may end or another take the profile over. Nothing while a window is open.
  void flush_profile();
  /// Ctrl+C, the system's request to end and, on Windows, the end of the session call `leave` on
  /// the loop's thread, as closing the main window would: the program then ends as that close
  /// ends it, with its profile written. The signals must have been held (`prepare_signals`)
  /// before any thread started. Once, before `run`.
  void leave_on_interrupt(std::function<void()> leave);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

/// When a page started by the layer's own launcher is in fact one of the web engine's helper
/// processes, becomes that process and never returns. Call it first in `main`.
void run_as_web_process_if_asked(int argc, char** argv);

struct WindowOptions {
  std::string title;
  int width = 1600;
  int height = 960;
  int min_width = 0;
  int min_height = 0;
  bool maximised = false;
  /// PNG bytes; a picture that does not decode leaves the window without an icon.
  std::string icon_png;
  /// The first page: an address, such as one of `page_url`. Empty: none yet.
  std::string url;
  /// Whether a document at this address may send messages and dropped files.
  std::function<bool(const std::string& document_url)> may_send;
  /// Pages under this prefix ("http://host:port/") get the microphone, autoplay and MIDI without
  /// asking; empty: none.
  std::string permitted_prefix;
  bool developer_tools = false;
};

struct WindowEvents {
  /// A text the page passed to `window.ipc.postMessage`.
  std::function<void(std::string text)> message;
  /// Paths of files dropped from the desktop onto the page, which took them (at most 500).
  std::function<void(std::vector<std::string> paths)> files;
  /// The user asked to close the window; it stays open until it is destroyed.
  std::function<void()> close_requested;
  /// A page could not be loaded because its server could not be reached.
  std::function<void(std::string url)> unreachable;
  /// A page has been loaded.
  std::function<void(std::string url)> loaded;
};

class WebWindow {
 public:
  /// The window is shown at once. Fails with the web view's description when it cannot be made.
  static Result<std::unique_ptr<WebWindow>> open(WindowOptions options, WindowEvents events);
  /// Closes the window and its web view.
  ~WebWindow();

  WindowId id() const;
  /// Fire and forget.
  void evaluate(const std::string& script);
  void navigate(const std::string& url);
  /// Borderless full screen, or back.
  void toggle_fullscreen();

  struct Impl;
  Impl& internals() { return *impl_; }

 private:
  explicit WebWindow(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

/// Serves the program's own page at "solvane://<name>/" to its web views, from memory. Call it
/// before the `WebApp` is made.
void register_page(const std::string& name, std::string html);
std::string page_url(const std::string& name);

// Native dialogs, without an owner window. Nothing means cancelled.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};
std::optional<std::vector<std::string>> open_files_dialog(const std::string& title,
                                                          const std::optional<FileFilter>& filter,
                                                          bool several);
std::optional<std::string> save_file_dialog(const std::string& default_name);
std::optional<std::string> folder_dialog(const std::string& title);

enum class BoxIcon { information, warning, error };
void message_box(BoxIcon icon, const std::string& title, const std::string& text);
/// Yes and No; true for Yes.
bool question_box(BoxIcon icon, const std::string& title, const std::string& text);

/// What the message boxes call the web view.
constexpr std::string_view kWebViewName = "Qt WebEngine";

}  // namespace solvane::window
