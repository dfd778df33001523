// The reference for the admin program's start-up: one empty window of the
// same size, shown, and "ready\n" on OVMONITOR_ADMIN_READY_FD once the event
// loop handles its first posted call, as the admin program does.
#include <unistd.h>

#include <QApplication>
#include <QWidget>
#include <cstdlib>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window;
  window.setFixedSize(524, 286);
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
