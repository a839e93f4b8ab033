/*
 * Carries out the commands that pages send as JSON text and decides when the program ends. A
 * message passes from on_page_message to run_command, and the value returned goes back to the
 * asking window as a script holding the message's id. windows_ ties the methods together:
 * open_further_window adds to it, a close request takes a further window out, and leave empties
 * it, after which late messages and drops find no window to reach. The main window closes only
 * through leave, reached by the page's exitApp or by a repeated close request that the page left
 * unanswered.
 */
#include "shell/shell_handler.h"

#include "base/text.h"

namespace solvane {
namespace {

constexpr auto kCloseAnswerTime = 6s;
// Exclusive bound: a path of 119 bytes is opened, one of 120 is not.
constexpr std::size_t kLongestWindowPath = 120;
constexpr std::string_view kFilesMessage = "solvane:files";
constexpr std::string_view kTitle = "Kestrava Solvane";
constexpr std::string_view kOnAirWarning =
    "You are on air. Closing stops every stream, recording and the automation. Exit anyway?";
// The guards make this do nothing in a page that has not set up window.__shell; no closeAck
// follows then, and the request counts as unanswered.
constexpr std::string_view kCloseRequestScript =
    "window.__shell && window.__shell.closeRequest && window.__shell.closeRequest()";

const ShellHost::FileFilter kAudioFiles{
    "Audio", {"mp3", "wav", "flac", "ogg", "m4a", "aac", "aif", "aiff", "mp2"}};
const ShellHost::FileFilter kImageFiles{"Images", {"png", "jpg", "jpeg"}};
const ShellHost::FileFilter kPlaylistFiles{"Playlists", {"m3u", "m3u8", "pls"}};

/// A member of the wrong type counts as absent.
std::optional<std::string> text_member(const Json& message, std::string_view key) {
  return as_text(member(message, key));
}

Json path_or_null(const std::optional<std::vector<std::string>>& paths) {
  if (!paths || paths->empty()) return nullptr;
  return paths->front();
}

Json text_or_null(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

}  // namespace

ShellHandler::ShellHandler(ShellHost& host, WindowId main_window, fs::path backups_folder,
                           const Clock& clock)
    : host_(host),
      windows_{main_window},
      main_window_(main_window),
      backups_folder_(std::move(backups_folder)),
      clock_(clock) {}

// No timer runs: the wait is judged only when the next close request arrives. Asked at 0 s and
// again at 4 s, the page is asked twice and the wait counts from 4 s; a request at 10 s with still
// no closeAck goes on to the shell's own decision.
void ShellHandler::on_close_requested(WindowId window) {
  if (window != main_window_) {
    // Erasing first means a repeated request for the same window closes nothing twice.
    if (windows_.erase(window) != 0) host_.close_window(window);
    return;
  }
  const Instant now = clock_.now();
  const bool unanswered =
      close_asked_at_ && now - *close_asked_at_ >= kCloseAnswerTime && !page_alive_;
  if (!unanswered) {
    close_asked_at_ = now;
    // Only a closeAck that comes after this request may count, so an earlier one is forgotten.
    page_alive_ = false;
    if (windows_.contains(main_window_)) {
      host_.evaluate(main_window_, std::string(kCloseRequestScript));
    }
    return;
  }
  // The page did not answer: it may have hung, so the shell decides, but never silently while
  // the station is on the air.
  const Json status = host_.outputs_status();
  if (status.is_object() && any_output_wanted(status) &&
      !host_.ask_warning(std::string(kTitle), std::string(kOnAirWarning))) {
    // The close state stays as it was, so the next request leads straight back to this question
    // unless a closeAck has arrived.
    return;
  }
  leave();
}

void ShellHandler::on_page_message(WindowId window, const std::string& text) {
  // This text is no JSON; without the return the page would get a reply of null for the id null.
  if (text == kFilesMessage) return;
  const Json message = json_parse(text).value_or(Json(nullptr));
  const Json id = message.is_object() ? member(message, "id") : Json(nullptr);
  bool answered = true;
  const Json value = run_command(window, message, answered);
  // Looked up after the command, because exitApp empties windows_ while it runs.
  if (!answered || !windows_.contains(window)) return;
  // Both values are written as JSON, so quotes in a path stay inside a string literal. A closeAck
  // with id 7 yields reply(7, true).
  host_.evaluate(window, fmt::format("window.__shell && window.__shell.reply({}, {})",
                                     json_dump(id), json_dump(value)));
}

void ShellHandler::on_files_dropped(WindowId window, const std::vector<std::string>& paths) {
  if (!windows_.contains(window)) return;
  host_.evaluate(window,
                 fmt::format("window.__shell && window.__shell.dropped({})", json_dump(paths)));
}

// An unknown command gives null, as a cancelled picker does. Only exitApp from the main window
// clears `answered`.
Json ShellHandler::run_command(WindowId window, const Json& message, bool& answered) {
  const std::string command = message.is_object() ? text_member(message, "cmd").value_or("") : "";
  if (command == "exitApp") {
    if (window != main_window_) return false;
    answered = false;
    leave();
    return nullptr;
  }
  if (command == "openUrl") {
    const auto url = text_member(message, "url");
    if (url && may_open_url(*url)) host_.open_externally(*url);
    return true;
  }
  if (command == "saveFile") {
    return text_or_null(host_.save_file(text_member(message, "name").value_or("export.txt")));
  }
  if (command == "closeAck") {
    page_alive_ = true;
    return true;
  }
  if (command == "pickFiles") {
    const auto paths = host_.open_files({}, kAudioFiles, true);
    return paths && !paths->empty() ? Json(*paths) : Json(nullptr);
  }
  if (command == "pickImage") return path_or_null(host_.open_files({}, kImageFiles, false));
  if (command == "writeText") {
    const auto path = host_.save_file(text_member(message, "name").value_or("export.txt"));
    // False stands for a cancelled dialog as well as for a failed write.
    return path &&
           write_text_with_backup(to_path(*path), text_member(message, "text").value_or(""));
  }
  if (command == "pickFolder") {
    return text_or_null(
        host_.pick_folder(text_member(message, "title").value_or("Choose a folder")));
  }
  if (command == "pickFfmpeg") return path_or_null(host_.open_files("Locate ffmpeg", {}, false));
  if (command == "openWindow") {
    open_further_window(text_member(message, "path").value_or("/studio"));
    return true;
  }
  if (command == "fullscreen") {
    if (windows_.contains(window)) host_.toggle_fullscreen(window);
    return true;
  }
  if (command == "pickPlaylist") return path_or_null(host_.open_files({}, kPlaylistFiles, false));
  if (command == "setAutostart") {
    return host_.set_autostart(as_bool(member(message, "on")).value_or(false));
  }
  if (command == "getAutostart") return host_.autostart_enabled();
  if (command == "openPresenter") {
    open_further_window("/presenter");
    return true;
  }
  if (command == "openBackupFolder") {
    host_.open_externally(to_text(backups_folder_));
    return true;
  }
  return nullptr;
}

void ShellHandler::open_further_window(const std::string& path) {
  if (path.empty() || path.front() != '/' || path.size() >= kLongestWindowPath) return;
  // Only a window that did open is recorded; its id is what lets replies and drops reach it.
  if (const auto opened = host_.open_window(path)) windows_.insert(*opened);
}

// The studio is shut down before the windows close, and the event loop is ended last.
void ShellHandler::leave() {
  host_.shut_down_studio();
  for (const WindowId window : windows_) host_.close_window(window);
  windows_.clear();
  host_.end_event_loop(0);
}

// Swaps the last extension: "list.m3u" gives "list.bak", "a.tar.gz" gives "a.tar.bak". A name
// without a dot, or with only a leading one, keeps its whole text: ".conf" gives ".conf.bak".
fs::path backup_path_for(const fs::path& path) {
  const std::string name = to_text(path.filename());
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return to_path(to_text(path) + ".bak");
  return path.parent_path() / to_path(name.substr(0, dot) + ".bak");
}

bool write_text_with_backup(const fs::path& path, std::string_view text) {
  // The copy must come before the file is created anew. Its failure is ignored and does not stop
  // the write.
  if (is_file(path)) (void)copy_over(path, backup_path_for(path));
  return File::create(path).and_then([&](File file) { return file.write(text); }).has_value();
}

bool any_output_wanted(const Json& outputs_status) {
  if (!outputs_status.is_object()) return false;
  for (const auto& [id, output] : members(outputs_status)) {
    // An absent "want" compares unequal to true, so such an output counts as not wanted.
    if (output.is_object() && as_bool(member(output, "want")) == true) return true;
  }
  return false;
}

// The colon belongs to both local prefixes, so plain HTTP needs an explicit port and a host that
// merely begins with "localhost" is refused. The comparison is case-sensitive.
bool may_open_url(std::string_view url) {
  return url.starts_with("http://127.0.0.1:") || url.starts_with("http://localhost:") ||
         url.starts_with("https://");
}

}  // namespace solvane
