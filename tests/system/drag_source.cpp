// Drags the files named on its command line onto whatever lies under the mouse when it is let go,
// as a file manager does. The drag starts when the mouse is pressed in its small window; the
// program prints the outcome and ends when the drag does.

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <cstdio>

namespace {

class Source final : public QWidget {
 public:
  explicit Source(QList<QUrl> files) : files_(std::move(files)) {}

 protected:
  void mousePressEvent(QMouseEvent* /*event*/) override {
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    data->setUrls(files_);
    drag->setMimeData(data);
    const bool taken = drag->exec(Qt::CopyAction) != Qt::IgnoreAction;
    std::puts(taken ? "taken" : "refused");
    std::fflush(stdout);
    QApplication::quit();
  }

 private:
  QList<QUrl> files_;
};

}  // namespace

int main(int argc, char** argv) {
  const QApplication app(argc, argv);
  QList<QUrl> files;
  for (int i = 1; i < argc; ++i) files << QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i]));
  Source source(files);
  source.setWindowTitle("drag source");
  source.resize(160, 160);
  source.show();
  return QApplication::exec();
}
