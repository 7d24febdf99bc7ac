/*
 * Builds the modal Info dialog, fills in its version and two totals from the watch each time it is
 * shown, and opens one of three links on a left click. The link labels are plain QLabels styled as
 * links. Their clicks reach the dialog through its event filter, which maps each label to its
 * click slot. Each slot passes its URL to OpenUrl, which the constructor sets to
 * QDesktopServices::openUrl and a test may replace. FormShow writes into labels the constructor
 * creates, so it needs a constructed dialog.
 */
#include "gui/AboutDialog.h"

#include "gui/Pictures.h"
#include "platform/FileHelpers.h"
#include "watch/WatchCycle.h"

#include <QDesktopServices>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace {

const QString kContactAddress = QStringLiteral("sorvanto@kelmor.org");

} // namespace

// The watch is held by reference, so it must outlive the dialog. The constructor reads nothing
// from it; only FormShow does.
AboutDialog::AboutDialog(const WatchCycle& watch, QWidget* parent) : QDialog(parent), m_watch(watch) {
  setObjectName(QStringLiteral("frmAboutBox"));
  setWindowTitle(QStringLiteral("Info"));
  // Asking for the title and close hints together with CustomizeWindowHint leaves out the minimize
  // and maximize buttons.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setModal(true);
  // The size is fixed, so everything laid out below has to fit in 298 by 251 pixels.
  setFixedSize(298, 251);
  OpenUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };

  // The panel: a sunk outer and a raised inner bevel, which Qt draws as an etched box.
  auto* panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("Panel1"));
  panel->setFrameStyle(QFrame::Box | QFrame::Sunken);

  // The picture is requested at 96 pixels to match the label's fixed size. Scaled contents stretch
  // it should it come out another size.
  ProgramIcon = NewLabel("ProgramIcon", QString(), panel);
  ProgramIcon->setFixedSize(96, 96);
  ProgramIcon->setPixmap(QPixmap::fromImage(pictures::ProgramIconImage(96)));
  ProgramIcon->setScaledContents(true);

  ProductName = NewLabel("ProductName", QStringLiteral("Sorvanto"), panel);
  QFont nameFont = ProductName->font();
  nameFont.setBold(true);
  // Bold at 1.6 times the inherited size, so 9 pt becomes 14.4 pt.
  nameFont.setPointSizeF(nameFont.pointSizeF() * 1.6);
  ProductName->setFont(nameFont);
  // Holds only "Version" until FormShow appends the version text.
  Version = NewLabel("Version", QStringLiteral("Version"), panel);
  auto* maker = NewLabel("lblMaker", QStringLiteral("Made by Kelmor"), panel);

  Label3 = NewLabel("Label3", QStringLiteral("MPEG frame check after"), panel);
  // Label4, Label5 and Label6 are the three link labels, and these pointers are what eventFilter
  // compares against.
  Label4 = NewLink("Label4", QStringLiteral("ISO/IEC 11172-3"), panel);
  auto* contact = NewLabel("lblContact", QStringLiteral("Contact:"), panel);
  Label5 = NewLink("Label5", kContactAddress, panel);
  Label6 = NewLink("Label6", QStringLiteral("Homepage of Sorvanto"), panel);

  auto* names = new QVBoxLayout;
  names->addWidget(ProductName);
  names->addWidget(Version);
  names->addWidget(maker);
  names->addStretch(1);
  auto* top = new QHBoxLayout;
  top->addWidget(ProgramIcon, 0, Qt::AlignTop);
  top->addSpacing(6);
  top->addLayout(names, 1);
  auto* credit = new QHBoxLayout;
  credit->addWidget(Label3);
  credit->addWidget(Label4);
  credit->addStretch(1);
  auto* mail = new QHBoxLayout;
  mail->addWidget(contact);
  mail->addWidget(Label5);
  mail->addStretch(1);
  auto* panelLayout = new QVBoxLayout(panel);
  panelLayout->setContentsMargins(8, 8, 8, 6);
  panelLayout->setSpacing(2);
  panelLayout->addLayout(top);
  panelLayout->addSpacing(4);
  panelLayout->addLayout(credit);
  panelLayout->addLayout(mail);
  panelLayout->addWidget(Label6);

  // The totals, right-aligned in boxes of a fixed width.
  lblMBProcessed = NewLabel("lblMBProcessed", QStringLiteral("0"), this);
  lblFilesProcessed = NewLabel("lblFilesProcessed", QStringLiteral("0"), this);
  for (QLabel* value : {lblMBProcessed, lblFilesProcessed}) {
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value->setFixedWidth(110);
  }
  auto* totals = new QGridLayout;
  totals->setContentsMargins(8, 0, 8, 0);
  totals->setVerticalSpacing(0);
  totals->addWidget(NewLabel("Label1", QStringLiteral("MB processed:"), this), 0, 0);
  totals->addWidget(lblMBProcessed, 0, 1);
  totals->addWidget(NewLabel("Label2", QStringLiteral("Files processed:"), this), 1, 0);
  totals->addWidget(lblFilesProcessed, 1, 1);
  // Stretching the caption column pushes the fixed-width values to the right edge.
  totals->setColumnStretch(0, 1);

  OKButton = new QPushButton(QStringLiteral("OK"), this);
  OKButton->setObjectName(QStringLiteral("OKButton"));
  OKButton->setDefault(true);
  // As the default button, OK also closes the dialog through accept when Enter is pressed.
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 6);
  layout->setSpacing(4);
  layout->addWidget(panel);
  layout->addLayout(totals);
  layout->addWidget(OKButton, 0, Qt::AlignHCenter);
}

QLabel* AboutDialog::NewLabel(const char* name, const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(name));
  return label;
}

QLabel* AboutDialog::NewLink(const char* name, const QString& text, QWidget* parent) {
  // A QLabel has no click signal, so installing the dialog as event filter is what makes the link
  // clickable. Without it, a click would do nothing.
  QLabel* label = NewLabel(name, text, parent);
  QFont font = label->font();
  font.setUnderline(true);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor(0, 0, 255));
  label->setPalette(palette);
  label->setCursor(Qt::PointingHandCursor);
  label->installEventFilter(this);
  return label;
}

QUrl AboutDialog::FrameCheckUrl() { return QUrl(QStringLiteral("https://www.iso.org/standard/22412.html")); }

QUrl AboutDialog::ContactUrl() {
  // The result is the address followed by "?subject=" and the program name.
  QUrl url(QStringLiteral("mailto:") + kContactAddress);
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("subject"), QStringLiteral("Sorvanto"));
  url.setQuery(query);
  return url;
}

// The same address the undo script's header names.
QUrl AboutDialog::HomepageUrl() { return QUrl(ProgramHomePage()); }

QString AboutDialog::FormatTotal(quint32 value) {
  // The user's own format, with its group separator even where the locale's
  // default leaves it out (the C locale does).
  QLocale locale;
  // Clearing only OmitGroupSeparator keeps the locale's other options. For example, 1234567 prints
  // "1,234,567" in an English locale and "1.234.567" in a German one.
  locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
  return locale.toString(static_cast<qulonglong>(value));
}

void AboutDialog::FormShow() {
  // The totals are read anew on each show, so a reopened dialog shows the current figures.
  Version->setText(QStringLiteral("Version ") + m_watch.ProgramVersion);
  lblFilesProcessed->setText(FormatTotal(m_watch.FilesProcessed));
  lblMBProcessed->setText(FormatTotal(m_watch.MBProcessed));
}

void AboutDialog::showEvent(QShowEvent* event) {
  FormShow();
  // Centred on the screen, wherever the main window stands.
  if (const QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen()) {
    // rect() is in local coordinates, so its centre is half the dialog's size, and subtracting it
    // lines the two centres up.
    move(screen->availableGeometry().center() - rect().center());
  }
  QDialog::showEvent(event);
}

void AboutDialog::Label4Click() { OpenUrl(FrameCheckUrl()); }
void AboutDialog::Label5Click() { OpenUrl(ContactUrl()); }
void AboutDialog::Label6Click() { OpenUrl(HomepageUrl()); }

bool AboutDialog::eventFilter(QObject* watched, QEvent* event) {
  // Only a left-button release counts as a click. Presses, other buttons and every other event go
  // on to the base class.
  if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    if (watched == Label4) {
      Label4Click();
      // Returning true consumes the release, so the label does not handle it as well.
      return true;
    }
    if (watched == Label5) {
      Label5Click();
      return true;
    }
    if (watched == Label6) {
      Label6Click();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}
