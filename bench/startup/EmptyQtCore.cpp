// The peer of the start-up benchmark: a program that links QtCore alone and
// does what a Qt command-line program does first, construct its application.
#include <QCoreApplication>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return 0;
}
