/*
 * Shows the journal's runs in an upper list and the changes of the selected run below it, with
 * buttons to undo a run or a file and to open a file's folder. Refresh reads the whole journal in
 * one pass and rebuilds both lists, while m_filling keeps RunSelected from reacting to the
 * rebuild. It runs when the window is shown, when the search text changes, and 300 ms after the
 * watcher sees the journal or its folder change. RunSelected reads again only the chosen run's
 * records. The undo buttons call the UndoRun and UndoFile callbacks, stay disabled while these are
 * empty, and refresh afterwards; rows keep their run ID, action number and paths in item data
 * roles.
 */
#include "gui/HistoryWindow.h"

#include "gui/NamedPath.h"
#include "journal/Journal.h"
#include "journal/JournalRuns.h"
#include "journal/JournalUndo.h"
#include "platform/PathText.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <set>

namespace fs = std::filesystem;

namespace {

// Where a row keeps what it stands for.
constexpr int kRunRole = Qt::UserRole + 1;       // runs: the run ID
constexpr int kUndoableRole = Qt::UserRole + 2;  // runs: some change made and not undone
// These share values with the run roles above; each list only reads its own rows, so the overlap
// does no harm.
constexpr int kNumberRole = Qt::UserRole + 1;    // changes: the action's number
constexpr int kResultRole = Qt::UserRole + 2;    // changes: where the result lies
constexpr int kSourceRole = Qt::UserRole + 3;    // changes: the file as it was
constexpr int kMovedFileRole = Qt::UserRole + 4; // changes: a file moved by the run and not taken back

// The actions that move a file: only these, when done and not undone, enable "Undo this file".
bool IsFileMove(JournalAction action) {
  return action == JournalAction::Move || action == JournalAction::DoubleId || action == JournalAction::Deleted ||
         action == JournalAction::Trash;
}

// The appends of a pass come in bursts; one refresh after the burst is enough.
constexpr int kRefreshDelayMs = 300;

// The column order must match the header labels in CreateLists; RunFiled to RunTags stay next to
// each other because loops walk that range.
enum RunColumn { RunId, RunBegan, RunFiled, RunUnknown, RunSetAside, RunRest, RunTags, RunState };
enum ChangeColumn { ChangeNumber, ChangeKind, ChangeFile, ChangeTo, ChangeTag, ChangeResult };

// "2025-06-12 15:30:12" in local time, from a record's UTC time.
QString LocalTime(const std::string& utc) {
  const QDateTime time = QDateTime::fromString(QString::fromStdString(utc), Qt::ISODateWithMs);
  // A time that does not parse is shown as stored.
  if (!time.isValid()) return QString::fromStdString(utc);
  return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

// Undo comes before "unfinished": Made 10 with UndoneCount 10 gives "undone", 3 of 10 gives "3 of
// 10 undone", none undone and not ended gives "unfinished", otherwise the cell is empty.
QString StateText(const JournalRun& run) {
  if (run.UndoneCount > 0 && run.UndoneCount == run.Made) return QStringLiteral("undone");
  if (run.UndoneCount > 0) return QStringLiteral("%1 of %2 undone").arg(run.UndoneCount).arg(run.Made);
  if (!run.Ended) return QStringLiteral("unfinished");
  return QString();
}

// The parts are joined with "; ", e.g. "done; rest file; undone".
QString ResultText(const JournalActionState& action) {
  QStringList parts;
  switch (action.Outcome) {
  case JournalActionState::Result::Done: parts << QStringLiteral("done"); break;
  case JournalActionState::Result::Failed: parts << QStringLiteral("failed: ") + action.End.Error; break;
  case JournalActionState::Result::Unfinished: parts << QStringLiteral("unfinished"); break;
  }
  const JournalRecord& b = action.Begin;
  if (b.Action == JournalAction::Move && b.Unknown) parts << QStringLiteral("artist unknown");
  if (b.Rest) parts << QStringLiteral("rest file");
  if (action.End.Recovered) parts << QStringLiteral("checked after a crash");
  switch (action.UndoState) {
  case JournalActionState::Undo::Done: parts << QStringLiteral("undone"); break;
  case JournalActionState::Undo::Begun: parts << QStringLiteral("undo cut short"); break;
  case JournalActionState::Undo::None:
    // The reason an undo was skipped is shown only when no undo was made.
    if (!action.LastUndoSkip.isEmpty()) parts << QStringLiteral("not undone: ") + action.LastUndoSkip;
    break;
  }
  return parts.join(QStringLiteral("; "));
}

// What the journal knows of a tag save: the old tag is kept beside it (by its
// hash) so that an undo can write it back; the new one is what the file holds.
QString TagText(const JournalRecord& b) {
  // Only tag saves fill this column.
  if (b.Action != JournalAction::Tag) return QString();
  return QStringLiteral("%1: old tag of %2 bytes kept, new in the file")
      .arg(QString::fromStdString(b.Format))
      .arg(b.OldSize);
}

// A flat, read-only list where one whole row is selected at a time.
QTreeWidget* NewList(QWidget* parent, const char* name, const QStringList& columns) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(QLatin1String(name));
  list->setColumnCount(static_cast<int>(columns.size()));
  list->setHeaderLabels(columns);
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->header()->setStretchLastSection(true);
  return list;
}

} // namespace

HistoryWindow::HistoryWindow(fs::path journalFolder, QWidget* parent)
    : QWidget(parent, Qt::Window),
      m_folder(journalFolder.empty() ? Journal::DefaultFolder() : std::move(journalFolder)) {
  setObjectName(QStringLiteral("frmHistory"));
  setWindowTitle(QStringLiteral("Sorvanto: History"));
  resize(820, 520);
  // OpenUrl is a member, so the way a folder is opened can be swapped; by default the desktop
  // opens it.
  OpenUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  // The widgets are made first, because the layouts below place them.
  CreateSearch();
  CreateLists();
  CreateButtons();
  auto* layout = new QVBoxLayout(this);
  auto* searchRow = new QHBoxLayout;
  auto* searchLabel = new QLabel(QStringLiteral("&Search:"), this);
  searchLabel->setBuddy(txtSearch);
  searchRow->addWidget(searchLabel);
  searchRow->addWidget(txtSearch);
  layout->addLayout(searchRow);
  auto* split = new QSplitter(Qt::Vertical, this);
  split->addWidget(lstRuns);
  split->addWidget(lstChanges);
  layout->addWidget(split, 1);
  auto* buttonRow = new QHBoxLayout;
  buttonRow->addWidget(lblStatus, 1);
  buttonRow->addWidget(bOpenFolder);
  buttonRow->addWidget(bUndoFile);
  buttonRow->addWidget(bUndoRun);
  layout->addLayout(buttonRow);

  // Each change restarts the single-shot timer, so a burst of appends gives one Refresh 300 ms
  // after the last of them.
  m_watcher = new QFileSystemWatcher(this);
  m_changed = new QTimer(this);
  m_changed->setSingleShot(true);
  m_changed->setInterval(kRefreshDelayMs);
  connect(m_watcher, &QFileSystemWatcher::fileChanged, m_changed, qOverload<>(&QTimer::start));
  connect(m_watcher, &QFileSystemWatcher::directoryChanged, m_changed, qOverload<>(&QTimer::start));
  connect(m_changed, &QTimer::timeout, this, &HistoryWindow::Refresh);
  // Both lists are empty here, so every button starts off.
  UpdateButtons();
}

void HistoryWindow::CreateSearch() {
  txtSearch = new QLineEdit(this);
  txtSearch->setObjectName(QStringLiteral("txtSearch"));
  txtSearch->setPlaceholderText(QStringLiteral("part of a file's name or folder"));
  txtSearch->setClearButtonEnabled(true);
  // Each keystroke refreshes, and so reads the journal again.
  connect(txtSearch, &QLineEdit::textChanged, this, &HistoryWindow::Refresh);
}

void HistoryWindow::CreateLists() {
  lstRuns =
      NewList(this, "lstRuns",
              {QStringLiteral("Run"), QStringLiteral("Began"), QStringLiteral("Filed"), QStringLiteral("Unknown"),
               QStringLiteral("Set aside"), QStringLiteral("Rest"), QStringLiteral("Tags"), QStringLiteral("State")});
  lstRuns->header()->resizeSection(RunId, 130);
  lstRuns->header()->resizeSection(RunBegan, 140);
  for (int column = RunFiled; column <= RunTags; ++column) lstRuns->header()->resizeSection(column, 70);
  connect(lstRuns, &QTreeWidget::itemSelectionChanged, this, &HistoryWindow::RunSelected);

  lstChanges = NewList(this, "lstChanges",
                       {QStringLiteral("#"), QStringLiteral("Change"), QStringLiteral("File"), QStringLiteral("To"),
                        QStringLiteral("Tag"), QStringLiteral("Result")});
  lstChanges->header()->resizeSection(ChangeNumber, 40);
  lstChanges->header()->resizeSection(ChangeKind, 120);
  lstChanges->header()->resizeSection(ChangeFile, 220);
  lstChanges->header()->resizeSection(ChangeTo, 220);
  lstChanges->header()->resizeSection(ChangeTag, 120);
  connect(lstChanges, &QTreeWidget::itemSelectionChanged, this, &HistoryWindow::UpdateButtons);
  connect(lstChanges, &QTreeWidget::itemDoubleClicked, this, &HistoryWindow::OpenSelectedFolder);
}

void HistoryWindow::CreateButtons() {
  lblStatus = new QLabel(this);
  lblStatus->setObjectName(QStringLiteral("lblStatus"));
  bOpenFolder = new QPushButton(QStringLiteral("Open &folder"), this);
  bOpenFolder->setObjectName(QStringLiteral("bOpenFolder"));
  bUndoRun = new QPushButton(QStringLiteral("&Undo run"), this);
  bUndoRun->setObjectName(QStringLiteral("bUndoRun"));
  connect(bOpenFolder, &QPushButton::clicked, this, &HistoryWindow::OpenSelectedFolder);
  bUndoFile = new QPushButton(QStringLiteral("Undo this f&ile"), this);
  bUndoFile->setObjectName(QStringLiteral("bUndoFile"));
  bUndoFile->setToolTip(
      QStringLiteral("Takes back what this run did to the selected file only: moved back where it "
                     "came from, its old name and tags given back"));
  connect(bUndoRun, &QPushButton::clicked, this, &HistoryWindow::UndoSelectedRun);
  connect(bUndoFile, &QPushButton::clicked, this, &HistoryWindow::UndoSelectedFile);
}

void HistoryWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Refresh does nothing while hidden, so the lists are filled here.
  Refresh();
}

void HistoryWindow::WatchJournal() {
  const QString file = PathToText(Journal(m_folder).FilePath());
  const QString folder = PathToText(m_folder);
  // A watcher only takes paths that exist. The folder watch notices the journal being created, and
  // the next Refresh then adds the file; a file path the watcher has dropped is added back the
  // same way.
  if (!m_watcher->files().contains(file) && QFileInfo::exists(file)) m_watcher->addPath(file);
  if (!m_watcher->directories().contains(folder) && QFileInfo::exists(folder)) m_watcher->addPath(folder);
}

void HistoryWindow::ShowRun(const std::string& run) {
  // Set before Refresh, which selects this run.
  m_selectedRun = run;
  // A run asked for by name is shown whatever the search held.
  {
    // Blocking textChanged keeps clearing the search from starting a second Refresh.
    const QSignalBlocker quiet(txtSearch);
    txtSearch->clear();
  }
  Refresh();
}

// One pass over the journal: every run summed up, the selected one kept whole,
// and the runs that name a file like the search noted.
void HistoryWindow::Refresh() {
  // Hidden: nothing is read until showEvent.
  if (!isVisible()) return;
  // A pending timer is stopped, since this refresh covers what it was for.
  m_changed->stop();
  WatchJournal();

  const QString search = txtSearch->text().trimmed();
  const std::string wanted = m_selectedRun;
  std::set<std::string> matching;
  // The predicate names the run whose actions are kept whole.
  RunCollector collector([&wanted](const std::string& run) { return run == wanted; });
  const Journal journal(m_folder);
  const Journal::Contents contents = journal.Read([&](JournalRecord&& record, std::size_t) {
    // A run matches when any of its Begin records has a source or target containing the search,
    // case-insensitively; a run already matched is not tested again.
    if (!search.isEmpty() && record.Kind == JournalRecord::Op::Begin && matching.count(record.Run) == 0 &&
        (PathToText(record.Path).contains(search, Qt::CaseInsensitive) ||
         PathToText(record.To).contains(search, Qt::CaseInsensitive)))
      matching.insert(record.Run);
    collector.Add(record);
  });
  const std::vector<JournalRun> runs = collector.Take();

  // The current change's action number, so that the same change can be selected again after the
  // rebuild.
  const QTreeWidgetItem* currentChange = lstChanges->currentItem();
  const QVariant keptChange = currentChange ? currentChange->data(0, kNumberRole) : QVariant();
  // While true, clearing and setting the current run do not reach RunSelected, which would read
  // the journal again.
  m_filling = true;
  lstRuns->clear();
  lstChanges->clear();
  QList<QTreeWidgetItem*> items;
  QTreeWidgetItem* selected = nullptr;
  const JournalRun* selectedRun = nullptr;
  // The runs are listed in the reverse of the order Take returns them.
  for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
    if (!search.isEmpty() && matching.count(run->Id) == 0) continue;
    auto* item = new QTreeWidgetItem;
    item->setText(RunId, QString::fromStdString(run->Id));
    item->setText(RunBegan, LocalTime(run->Time));
    // Laid out in column order: column RunFiled (2) reads counts[0], the filed count.
    const int counts[] = {run->Filed, run->Unknown, run->SetAside, run->RestFiles, run->Tags};
    for (int column = RunFiled; column <= RunTags; ++column) {
      item->setText(column, QString::number(counts[column - RunFiled]));
      item->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
    }
    item->setText(RunState, StateText(*run));
    item->setData(0, kRunRole, QString::fromStdString(run->Id));
    // With Made 10 and UndoneCount 10 nothing is left to undo and "Undo run" stays off.
    item->setData(0, kUndoableRole, run->Made > run->UndoneCount);
    if (run->Id == wanted) {
      selected = item;
      selectedRun = &*run;
    }
    items.append(item);
  }
  lstRuns->addTopLevelItems(items);
  if (selected) {
    lstRuns->setCurrentItem(selected);
    lstRuns->scrollToItem(selected);
    // The changes come from the run just collected, with no second read.
    for (const JournalActionState& action : selectedRun->Actions) AddChange(action);
    for (int row = 0; row < lstChanges->topLevelItemCount(); ++row) {
      QTreeWidgetItem* change = lstChanges->topLevelItem(row);
      // Without a change of the kept number, no change is current.
      if (keptChange.isValid() && change->data(0, kNumberRole) == keptChange) lstChanges->setCurrentItem(change);
    }
  } else {
    // The selected run is not listed (the search hid it, or the journal no longer holds it), so it
    // is forgotten and its buttons go off.
    m_selectedRun.clear();
  }
  m_filling = false;

  QString status = search.isEmpty() ? QStringLiteral("%1 run(s) in the journal").arg(runs.size())
                                    : QStringLiteral("%1 of %2 run(s) changed a file named like \"%3\"")
                                          .arg(items.size())
                                          .arg(runs.size())
                                          .arg(search);
  // A missing journal replaces the counts text.
  if (contents.Missing) status = QStringLiteral("No journal yet: nothing has been filed");
  // Damaged lines are added to the message even when the journal is missing.
  if (!contents.DamagedLines.empty())
    status += QStringLiteral("; %1 damaged line(s) skipped ('sorvanto history --check' names them)")
                  .arg(contents.DamagedLines.size());
  lblStatus->setText(status);
  UpdateButtons();
}

void HistoryWindow::RunSelected() {
  // Selection changes made by Refresh itself are ignored.
  if (m_filling) return;
  const QTreeWidgetItem* item = lstRuns->currentItem();
  m_selectedRun = item ? item->data(0, kRunRole).toString().toStdString() : std::string();
  lstChanges->clear();
  if (!m_selectedRun.empty()) {
    // Only this run's records reach the collector: its changes are all that is
    // kept, and the other runs cost no more than reading their lines.
    const std::string wanted = m_selectedRun;
    RunCollector collector;
    // Only the wanted run's records reach the collector.
    Journal(m_folder).Read([&](JournalRecord&& record, std::size_t) {
      if (record.Run == wanted) collector.Add(record);
    });
    for (const JournalRun& run : collector.Take())
      for (const JournalActionState& action : run.Actions) AddChange(action);
  }
  UpdateButtons();
}

void HistoryWindow::AddChange(const JournalActionState& action) {
  const JournalRecord& b = action.Begin;
  auto* item = new QTreeWidgetItem(lstChanges);
  item->setText(ChangeNumber, QString::number(b.N));
  item->setTextAlignment(ChangeNumber, Qt::AlignRight | Qt::AlignVCenter);
  item->setText(ChangeKind, ActionText(b.Action));
  item->setText(ChangeFile, PathToText(b.Path));
  // Where the action ended up, when recorded, is shown instead of the target planned at its start.
  const fs::path to = action.End.Where.empty() ? b.To : action.End.Where;
  item->setText(ChangeTo, PathToText(to));
  item->setText(ChangeTag, TagText(b));
  item->setText(ChangeResult, ResultText(action));
  item->setToolTip(ChangeFile, item->text(ChangeFile));
  item->setToolTip(ChangeTo, item->text(ChangeTo));
  item->setToolTip(ChangeResult, item->text(ChangeResult));
  // Stored as qulonglong, the same type Refresh compares when it selects the kept change again.
  item->setData(0, kNumberRole, static_cast<qulonglong>(b.N));
  // The result path is what "Undo this file" passes on and what "Open folder" opens.
  item->setData(0, kResultRole, PathToText(action.ResultPath()));
  item->setData(0, kSourceRole, PathToText(b.Path));
  // True only for a file move that was done and not undone since.
  item->setData(0, kMovedFileRole,
                IsFileMove(b.Action) && action.Outcome == JournalActionState::Result::Done &&
                    action.UndoState != JournalActionState::Undo::Done);
}

void HistoryWindow::UpdateButtons() {
  const QTreeWidgetItem* run = lstRuns->currentItem();
  // Needs a current run with changes left to undo, a selected run and a callback.
  bUndoRun->setEnabled(run && !m_selectedRun.empty() && run->data(0, kUndoableRole).toBool() && UndoRun);
  bOpenFolder->setEnabled(lstChanges->currentItem() != nullptr);
  const QTreeWidgetItem* change = lstChanges->currentItem();
  bUndoFile->setEnabled(change && !m_selectedRun.empty() && change->data(0, kMovedFileRole).toBool() && UndoFile);
}

void HistoryWindow::UndoSelectedFile() {
  const QTreeWidgetItem* change = lstChanges->currentItem();
  if (!change || m_selectedRun.empty() || !UndoFile) return;
  // The callback gets the run and the path where the change left the file.
  UndoFile(m_selectedRun, TextToPath(change->data(0, kResultRole).toString()));
  // The lists are read again to show the new undo state.
  Refresh();
}

void HistoryWindow::UndoSelectedRun() {
  if (m_selectedRun.empty() || !UndoRun) return;
  UndoRun(m_selectedRun);
  Refresh();
}

// The folder where the file is now: where the change put it, or, undone or
// never made, where it was.
void HistoryWindow::OpenSelectedFolder() {
  const QTreeWidgetItem* item = lstChanges->currentItem();
  if (!item) return;
  QString path = item->data(0, kResultRole).toString();
  const QString source = item->data(0, kSourceRole).toString();
  // An empty result path, or one that is gone while the source exists (undone or never made),
  // falls back to the source.
  if (path.isEmpty() || (!QFileInfo::exists(path) && QFileInfo::exists(source))) path = source;
  const QString folder = namedpath::FolderOf(path);
  // Nothing opens when the folder no longer exists.
  if (QFileInfo::exists(folder)) OpenUrl(QUrl::fromLocalFile(folder));
}
