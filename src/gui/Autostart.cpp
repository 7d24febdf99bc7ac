/*
 * Reads, writes and removes the per-user XDG autostart desktop entry that starts the program in
 * the tray. IsEnabled and SetEnabled both work on EntryPath, which lies in the generic config
 * location, or under the home folder's .config when Qt reports none. SetEnabled builds the entry
 * text from ExecValue applied to the running executable's path. It returns failures as a message
 * for the user rather than throwing.
 */
#include "gui/Autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace autostart {

namespace {

const QString kProgramName = QStringLiteral("sorvanto");
const QString kTrayOption = QStringLiteral(" --tray");

QString AutostartFolder() {
  QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  // Used only when Qt finds no generic config location.
  if (config.isEmpty()) config = QDir::homePath() + QStringLiteral("/.config");
  return config + QStringLiteral("/autostart");
}

} // namespace

QString EntryPath() { return AutostartFolder() + QStringLiteral("/sorvanto.desktop"); }

bool IsEnabled() {
  QFile entry(EntryPath());
  // A missing or unreadable entry counts as off.
  if (!entry.open(QIODevice::ReadOnly)) return false;
  while (!entry.atEnd()) {
    // Lines are matched whole after trimming, in any group of the file. "Hidden = true" with
    // spaces therefore does not switch the entry off, and any other content leaves it on.
    const QByteArray line = entry.readLine().trimmed();
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

QString ExecValue(const QString& programPath) {
  const QString onPath = QStandardPaths::findExecutable(kProgramName);
  const QString program = QFileInfo(programPath).canonicalFilePath();
  // Canonical paths resolve symbolic links. If either path cannot be resolved it comes back empty,
  // and the quoted full path is used instead.
  if (!onPath.isEmpty() && !program.isEmpty() && QFileInfo(onPath).canonicalFilePath() == program) {
    return kProgramName + kTrayOption;
  }
  // freedesktop.org desktop entry format, "The Exec key": the path goes in double quotes,
  // inside which '"', '`', '$' and '\' take a backslash, and a literal '%' is
  // written "%%". The key's value is then a string value, whose own escapes
  // double every backslash once more and spell out control characters.
  QString quoted;
  for (const QChar c : programPath) {
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')) {
      quoted += QLatin1Char('\\');
    }
    // For example, "/opt/a$b/50%/x" becomes "/opt/a\$b/50%%/x" here. The loop below then doubles
    // that backslash, giving "\"/opt/a\\\\$b/50%%/x\"" before " --tray" is added.
    quoted += c == QLatin1Char('%') ? QStringLiteral("%%") : QString(c);
  }
  QString value;
  for (const QChar c : QStringLiteral("\"") + quoted + QStringLiteral("\"")) {
    if (c == QLatin1Char('\\')) {
      value += QStringLiteral("\\\\");
    } else if (c == QLatin1Char('\n')) {
      value += QStringLiteral("\\n");
    } else if (c == QLatin1Char('\t')) {
      value += QStringLiteral("\\t");
    } else if (c == QLatin1Char('\r')) {
      value += QStringLiteral("\\r");
    } else {
      value += c;
    }
  }
  return value + kTrayOption;
}

std::optional<QString> SetEnabled(bool enabled) {
  const QString path = EntryPath();
  if (!enabled) {
    // An absent entry counts as success, and removal is tried only when the entry exists.
    if (!QFileInfo::exists(path) || QFile::remove(path)) return std::nullopt;
    return QStringLiteral("Could not remove %1: it stays, and Sorvanto still starts with the desktop session.")
        .arg(QDir::toNativeSeparators(path));
  }
  const QString text = QStringLiteral(
                           "# Written by Sorvanto's options dialog (\"Start with the desktop session\"),\n"
                           "# and removed again when that is switched off.\n"
                           "[Desktop Entry]\n"
                           "Type=Application\n"
                           "Name=Sorvanto\n"
                           "Comment=Watch a folder and file incoming music by artist and title\n"
                           "Exec=%1\n"
                           "Icon=sorvanto\n"
                           "Terminal=false\n"
                           "X-GNOME-Autostart-enabled=true\n")
                           .arg(ExecValue(QCoreApplication::applicationFilePath()));
  // Written whole or not at all: a half entry could start something else.
  QSaveFile entry(path);
  // The steps short-circuit in order: make the folder, open, write, commit. QSaveFile writes to a
  // temporary file and replaces the entry only on commit, so a failure leaves any existing entry
  // as it was.
  if (QDir().mkpath(AutostartFolder()) && entry.open(QIODevice::WriteOnly) && entry.write(text.toUtf8()) >= 0 &&
      entry.commit()) {
    return std::nullopt;
  }
  return QStringLiteral("Could not write %1: %2").arg(QDir::toNativeSeparators(path), entry.errorString());
}

} // namespace autostart
