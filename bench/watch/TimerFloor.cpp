// The floor of what an idle watch can cost: a QtCore program with the watch's
// one-second timer, stopped and started again at each timeout as the tick does,
// and nothing else (idle.sh).

#include <QCoreApplication>
#include <QTimer>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTimer timer;
  timer.setInterval(1000);
  QObject::connect(&timer, &QTimer::timeout, [&timer] {
    timer.stop();
    timer.start();
  });
  timer.start();
  return QCoreApplication::exec();
}
