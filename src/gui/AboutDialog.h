#pragma once

#include <QDialog>
#include <QUrl>

#include <functional>

class QLabel;
class QPushButton;
class WatchCycle;

// "Info": the program's name and version, the two running totals as they stand
// in the watch right now (not as last written to the settings file), and three
// links.
class AboutDialog : public QDialog {
  Q_OBJECT
public:
  explicit AboutDialog(const WatchCycle& watch, QWidget* parent = nullptr);

  // Where the three links lead.
  static QUrl FrameCheckUrl();
  static QUrl ContactUrl();
  static QUrl HomepageUrl();

  // A whole number in the user's number format, with thousands separators.
  static QString FormatTotal(quint32 value);

  // Opens a link; a seam for the tests, by default QDesktopServices::openUrl.
  std::function<void(const QUrl&)> OpenUrl;

public slots:
  void FormShow();
  void Label4Click();
  void Label5Click();
  void Label6Click();

protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QLabel* NewLabel(const char* name, const QString& text, QWidget* parent);
  QLabel* NewLink(const char* name, const QString& text, QWidget* parent);

  const WatchCycle& m_watch;
  QLabel* ProgramIcon = nullptr;
  QLabel* ProductName = nullptr;
  QLabel* Version = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* Label5 = nullptr;
  QLabel* Label6 = nullptr;
  QLabel* lblMBProcessed = nullptr;
  QLabel* lblFilesProcessed = nullptr;
  QPushButton* OKButton = nullptr;
};
