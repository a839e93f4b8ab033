/*
 * Serves the bridge's calls for one window. Text and dropped paths go to the window's events, MIDI
 * bytes to the output ports. For MIDI a page has to call midiOpen first: it answers with the port
 * list, marks the window as granted, sets the listener and starts a timer. From then on input
 * messages and changed port lists travel back as scripts run in the page, and the page's address
 * is checked anew each time, since the window may have moved on to another page.
 */
#include "shared/window/page_channel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <algorithm>

#include "base/json.h"
#include "shared/window/midi_ports.h"
#include "shared/window/window_internals.h"

namespace solvane::window {
namespace {

constexpr auto kMidiPortCheck = std::chrono::milliseconds(1000);

/// Every input reaches every window that was given MIDI and still shows a permitted page.
void hand_midi_to_pages(const std::string& port, std::vector<unsigned char> bytes) {
  Json message = Json::array();
  for (const unsigned char b : bytes) message.push_back(b);
  std::string script = fmt::format("window.__solvaneMidi && window.__solvaneMidi.message({}, {})",
                                   json_dump(port), json_dump(message));
  // This runs on a MIDI thread, while windows and pages may be touched only on the toolkit's.
  WebApp::post([script = std::move(script)] {
    for (auto& [id, window] : open_windows()) {
      if (window->midi_granted && window->permitted(window->page->url())) {
        window->page->runJavaScript(qt_text(script));
      }
    }
  });
}

QJsonArray port_list() {
  QJsonArray list;
  for (const auto& port : midi_ports()) {
    list.append(QJsonObject{
        {"id", qt_text(port.id)}, {"name", qt_text(port.name)}, {"type", qt_text(port.type)}});
  }
  return list;
}

}  // namespace

void ShellChannel::postMessage(const QString& text) {
  if (!window_.trusted() || !window_.events.message) return;
  window_.events.message(text_of(text));
}

void ShellChannel::postFiles(const QString& text, int count) {
  if (!window_.trusted()) return;
  // Takes the drop away whatever the text says, so its paths can be handed over only once.
  std::vector<std::string> paths = std::exchange(window_.last_drop, {});
  if (window_.events.message) window_.events.message(text_of(text));
  if (text != "solvane:files" || count <= 0 || paths.empty()) return;
  // With three paths dropped and a count of two, the first two remain; a count that is too high
  // adds nothing.
  paths.resize(std::min<std::size_t>({paths.size(), static_cast<std::size_t>(count),
                                      static_cast<std::size_t>(kMostDroppedFiles)}));
  if (window_.events.files) window_.events.files(std::move(paths));
}

QJsonValue ShellChannel::midiOpen() {
  // The bridge takes anything but an array as a refusal.
  if (!window_.permitted(window_.page->url())) return QJsonValue::Null;
  const QJsonArray list = port_list();
  // Remembered so that the timer reports only later changes.
  window_.midi_ports = QJsonDocument(list).toJson(QJsonDocument::Compact);
  if (!window_.midi_granted) {
    window_.midi_granted = true;
    set_midi_listener(hand_midi_to_pages);
    window_.midi_timer = std::make_unique<QTimer>();
    QObject::connect(window_.midi_timer.get(), &QTimer::timeout,
                     [&window = window_] { window.check_midi_ports(); });
    window_.midi_timer->start(kMidiPortCheck);
  }
  return list;
}

void ShellChannel::midiSend(const QString& id, const QJsonArray& bytes) {
  if (!window_.midi_granted || !window_.permitted(window_.page->url())) return;
  std::vector<unsigned char> message;
  // Keeps the low eight bits, so 400 becomes 144; a value that is not a number becomes 0.
  for (const auto& b : bytes) message.push_back(static_cast<unsigned char>(b.toInt() & 0xFF));
  midi_send(text_of(id), message);
}
void WebWindow::Impl::check_midi_ports() {
  if (!permitted(page->url())) return;
  const QJsonArray list = port_list();
  const std::string now = QJsonDocument(list).toJson(QJsonDocument::Compact).toStdString();
  // Compared as text, so a mere change of order is sent too; the bridge then finds nothing new.
  if (now == midi_ports) return;
  midi_ports = now;
  page->runJavaScript(qt_text("window.__solvaneMidi && window.__solvaneMidi.ports(" + now + ")"));
}

}  // namespace solvane::window
