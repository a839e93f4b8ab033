// Files handed to people and to pages rather than to screens: library audio, recorded tracks and
// the as-run log as a spreadsheet.
#include <algorithm>

#include "api/built_replies.h"
#include "api/guards.h"
#include "api/routes/routes.h"
#include "base/json.h"
#include "base/text.h"
#include "http/download.h"
#include "library/library.h"
#include "logger/asrun_csv.h"
#include "logger/logger.h"
#include "recorder/settings.h"
#include "store/store.h"

namespace solvane {
namespace {

// True when the folder's session.json names the file among its tracks, compared exactly. A
// description that is absent or does not parse lists nothing, and a track without a text "file"
// never matches.
bool session_lists(const fs::path& session_folder, std::string_view file) {
  const auto text = read_file(session_folder / "session.json");
  if (!text) return false;
  const auto session = json_parse(*text);
  if (!session) return false;
  return std::ranges::any_of(elements(member(*session, "tracks")), [&](const Json& track) {
    return as_text(member(track, "file")) == file;
  });
}

// The request gives only an id, and the path comes from the library. No library, an unknown id and
// a track marked missing all give the same 404.
http::Response media_file(const AppState& app, const http::Request& request) {
  const auto track =
      app.library_state ? library_track_by_id(*app.library_state, request.parameter) : std::nullopt;
  if (!track || track->missing) return http::empty_response(404);
  return http::serve_file_ranges(to_path(track->path), request);
}

// Goes from the names to the session's own list and then to the disk; each refusal is a plain 404
// that does not tell which step failed.
http::Response recording_file(const AppState& app, const http::Request& request) {
  const std::string dir = request.query_text("dir");
  const std::string file = request.query_text("file");
  // Both names have to pass before either is joined to a path, where a part such as ".." would
  // lead out of the recordings folder.
  if (!is_session_folder_name(dir) || !is_track_file_name(file)) return http::empty_response(404);
  const fs::path session_folder = recordings_folder(*app.doc_store, app.data_dir) / to_path(dir);
  // Being in the folder is not enough: session.json itself, for one, is not served unless it is
  // listed as a track.
  if (!session_lists(session_folder, file)) return http::empty_response(404);
  const fs::path track = session_folder / to_path(file);
  // The list may still name a track whose file has since been deleted.
  if (!path_exists(track) || is_folder(track)) return http::empty_response(404);
  // The key's presence decides, not its value, so "download=0" also passes the file name on for a
  // download.
  const bool download = request.query.contains("download");
  return http::serve_file_ranges(track, request,
                                 download ? std::optional<std::string_view>(file) : std::nullopt);
}

http::Response asrun_download(AppState& app, http::BlockingPool& pool,
                              const http::Request& request) {
  std::string date = request.query_text("date");
  std::string file_date;
  // Only digits and hyphens reach the file name: "7-x3" becomes "AsRun_7-3.csv", and no date at
  // all gives "AsRun_.csv". The log is asked with the text as it was sent.
  std::ranges::copy_if(date, std::back_inserter(file_date),
                       [](char c) { return is_ascii_digit(c) || c == '-'; });
  std::string name = fmt::format("AsRun_{}.csv", file_date);
  // The day's file while it is read, and the table made of it.
  const std::uint64_t file_bytes = log_day_bytes(app.app_logger, LogKind::asrun, date);
  const std::size_t estimate = static_cast<std::size_t>(file_bytes) + asrun_csv_bound(file_bytes);
  // The date is moved away here, so the size of the day's log has to be taken before this line.
  const auto make = [&app, date = std::move(date)] { return asrun_day_csv(app.app_logger, date); };
  return built_report(app, pool, request, estimate, make,
                      [name = std::move(name)](http::SharedBytes csv) {
                        return http::content_response("text/csv; charset=utf-8", std::move(csv))
                            .with("Content-Disposition", http::attachment_disposition(name));
                      });
}

}  // namespace

void add_download_routes(const Routes& routes) {
  AppState& app = routes.app;
  // For handlers that answer directly, without the pool. The as-run route needs the pool and is
  // wrapped on its own below.
  const auto with = [&app](auto handler) {
    return [&app, handler](const http::Request& request) { return handler(app, request); };
  };
  routes.studio.get("/api/media/{id}",
                    require_session(app,
                                    only({Role::dj, Role::presenter, Role::producer,
                                          Role::scheduler, Role::traffic, Role::recorder}),
                                    with(media_file)));
  routes.studio.get("/api/rec/file", require_session(app, only({Role::recorder, Role::presenter}),
                                                     with(recording_file)));
  http::BlockingPool& pool = routes.pool;
  // Open to a session of any role, unlike the two routes above.
  routes.studio.get("/api/asrun.csv",
                    require_session(app, kAnySession, [&app, &pool](const http::Request& request) {
                      return asrun_download(app, pool, request);
                    }));
}

}  // namespace solvane
