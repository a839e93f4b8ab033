#pragma once

// The native half of the channel that the page bridge talks to: what `window.ipc`, the drop
// hand-over and Web MIDI reach.

#include <QJsonArray>
#include <QJsonValue>
#include <QObject>
#include <QString>

#include "shared/window/web_window.h"

namespace solvane::window {

class ShellChannel final : public QObject {
  Q_OBJECT

 public:
  explicit ShellChannel(WebWindow::Impl& window) : window_(window) {}

 public slots:
  void postMessage(const QString& text);
  void postFiles(const QString& text, int count);
  QJsonValue midiOpen();
  void midiSend(const QString& id, const QJsonArray& bytes);

 private:
  WebWindow::Impl& window_;
};

}  // namespace solvane::window
