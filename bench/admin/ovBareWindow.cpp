// The references for the admin program's start-up: one empty window of the
// same size, shown, and "ready\n" on OVMONITOR_ADMIN_READY_FD once the event
// loop handles its first posted call, as the admin program does. With
// --label the window shows one line of text, which costs the font set-up
// that any window with text pays.
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window;
  window.setFixedSize(524, 286);
  if (argc > 1 && std::strcmp(argv[1], "--label") == 0) {
    (new QLabel(QStringLiteral("Orvella Monitor"), &window))->move(10, 10);
  }
  QMetaObject::invokeMethod(
      &window,
      [] {
        if (const char* fd = std::getenv("OVMONITOR_ADMIN_READY_FD")) {
          [[maybe_unused]] const ssize_t n = ::write(std::atoi(fd), "ready\n", 6);
        }
      },
      Qt::QueuedConnection);
  window.show();
  return QApplication::exec();
}
