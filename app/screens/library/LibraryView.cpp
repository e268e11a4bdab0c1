#include "app/screens/library/LibraryView.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/screens/common/FileRevealer.h"
#include "app/screens/common/Formatting.h"
#include "core/platform/FreedMemory.h"
#include "app/shell/background/InBackground.h"
#include "app/shell/state/AppState.h"
#include "app/shell/look/Icons.h"

namespace tavelo {

namespace {

void openWithDefaultApplication(const std::filesystem::path& path) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path.string())));
}

void revealInFileManager(const std::filesystem::path& path) { desktopFileRevealer().reveal(path); }

// The library's table. Its selection is the set of document ids that the
// menu and a double-click act on, and it may hold documents that the month
// filter hides. Whenever the table replaces its selection (a plain click or a
// keyboard move, a click on empty space, select all), `selectionReplaced`
// runs first so the hidden ids go with the visible ones; Ctrl and Shift add
// to the selection and keep them.
//
// Tab and Shift+Tab (and Ctrl+Tab, which text fields leave to focus as well)
// move the focus out of the table, to the next control; the arrows move
// within it. Return and Enter run `openSelection`; the table's own
// activation (which a single-click desktop gives to every click) is unused.
class LibraryTable final : public QTableView {
 public:
  LibraryTable(std::function<void()> selectionReplaced, std::function<void()> openSelection, QWidget* parent)
      : QTableView(parent),
        m_selectionReplaced(std::move(selectionReplaced)),
        m_openSelection(std::move(openSelection)) {
    setTabKeyNavigation(false);
  }

  void selectAll() override {
    m_selectionReplaced();
    QTableView::selectAll();
  }

 protected:
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index, const QEvent* event) const override {
    const QItemSelectionModel::SelectionFlags command = QTableView::selectionCommand(index, event);
    if (command.testFlag(QItemSelectionModel::Clear)) m_selectionReplaced();
    return command;
  }

  void keyPressEvent(QKeyEvent* event) override {
    const bool tab = event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab;
    if (tab && event->modifiers().testFlag(Qt::ControlModifier)) {
      const bool backward = event->key() == Qt::Key_Backtab || event->modifiers().testFlag(Qt::ShiftModifier);
      focusNextPrevChild(!backward);
      event->accept();
      return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && state() != EditingState) {
      m_openSelection();
      event->accept();
      return;
    }
    QTableView::keyPressEvent(event);
  }

 private:
  std::function<void()> m_selectionReplaced;
  std::function<void()> m_openSelection;
};

// Draws the amounts with every digit as wide as the widest one, so that
// the digits of the rows stand in columns whatever the font. (Fonts that
// already have digits of one width, as most interface fonts do, look the
// same.) A text too wide for its cell is left to the usual drawing, which
// elides it.
class AmountDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    const QWidget* widget = item.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    const QString text = item.text;
    const QFontMetricsF metrics(item.font);
    qreal digitWidth = 0;
    for (char digit = '0'; digit <= '9'; ++digit)
      digitWidth = std::max(digitWidth, metrics.horizontalAdvance(QLatin1Char(digit)));
    // The text's pieces: each digit alone, the runs between digits whole.
    QStringList pieces;
    qreal total = 0;
    for (qsizetype i = 0; i < text.size();) {
      qsizetype end = i + 1;
      if (!text.at(i).isDigit()) {
        while (end < text.size() && !text.at(end).isDigit()) ++end;
      }
      pieces << text.mid(i, end - i);
      total += text.at(i).isDigit() ? digitWidth : metrics.horizontalAdvance(pieces.back());
      i = end;
    }
    item.text.clear();
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRectF area =
        QRectF(style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget)).adjusted(margin, 0, -margin, 0);
    if (total > area.width()) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);

    qreal x = area.left();
    if (item.displayAlignment.testFlag(Qt::AlignRight)) x = area.right() - total;
    else if (item.displayAlignment.testFlag(Qt::AlignHCenter)) x = area.left() + (area.width() - total) / 2;
    const qreal baseline = area.center().y() + (metrics.ascent() - metrics.descent()) / 2;
    const QPalette::ColorGroup group = !(item.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (item.state & QStyle::State_Active) ? QPalette::Active
                                                                               : QPalette::Inactive;
    const QPalette::ColorRole role = item.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text;
    painter->save();
    painter->setFont(item.font);
    painter->setPen(item.palette.color(group, role));
    for (const QString& piece : pieces) {
      if (piece.at(0).isDigit()) {
        const qreal advance = metrics.horizontalAdvance(piece);
        painter->drawText(QPointF(x + (digitWidth - advance) / 2, baseline), piece);
        x += digitWidth;
      } else {
        painter->drawText(QPointF(x, baseline), piece);
        x += metrics.horizontalAdvance(piece);
      }
    }
    painter->restore();
  }
};

// The least width of each column; the file name's column (the last, which
// takes the room left) keeps only room for an ellipsis.
int leastWidth(int column) {
  switch (column) {
    case LibraryModel::dateColumn: return 90;
    case LibraryModel::vendorColumn: return 120;
    case LibraryModel::amountColumn: return 90;
    default: return 32;
  }
}

void setSecondary(QWidget* widget) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
  widget->setPalette(palette);
}

}  // namespace

QString documentCountText(long long count) {
  // French puts 0 and 1 in the singular.
  return count < 2 ? LibraryView::tr("%1 document").arg(count) : LibraryView::tr("%1 documents").arg(count);
}

LibraryView::LibraryView(AppState& state, FileActions actions, std::shared_ptr<CsvSaveDialog> saveDialog,
                         QWidget* parent)
    : QWidget(parent), m_state(state), m_actions(std::move(actions)), m_saveDialog(std::move(saveDialog)) {
  if (!m_actions.open) m_actions.open = openWithDefaultApplication;
  if (!m_actions.reveal) m_actions.reveal = revealInFileManager;
  if (!m_saveDialog) m_saveDialog = std::make_shared<FileDialogCsvSave>();
  setWindowTitle(tr("Classés"));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* toolBar = new QToolBar(this);
  toolBar->setObjectName(QStringLiteral("libraryToolBar"));
  toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  auto* periodTitle = new QLabel(tr("Période"), toolBar);
  periodTitle->setContentsMargins(6, 0, 6, 0);
  toolBar->addWidget(periodTitle);
  m_periodPicker = new QComboBox(toolBar);
  m_periodPicker->setObjectName(QStringLiteral("periodPicker"));
  m_periodPicker->setMinimumWidth(170);
  m_periodPicker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  m_periodPicker->setAccessibleName(tr("Période"));
  periodTitle->setBuddy(m_periodPicker);
  toolBar->addWidget(m_periodPicker);
  auto* spacer = new QWidget(toolBar);
  spacer->setFixedWidth(8);
  toolBar->addWidget(spacer);
  m_exportButton = new QToolButton(toolBar);
  m_exportButton->setObjectName(QStringLiteral("exportButton"));
  m_exportButton->setText(tr("Exporter en CSV…"));
  m_exportButton->setIcon(symbolIcon(QStringLiteral("square.and.arrow.up")));
  m_exportButton->setToolTip(tr("Exporter une période en CSV"));
  m_exportButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  toolBar->addWidget(m_exportButton);
  layout->addWidget(toolBar);

  m_model = new LibraryModel(this);
  m_table = new LibraryTable([this] { keepOnlyShownSelection(); }, [this] { openDocuments(selection()); }, this);
  m_table->setObjectName(QStringLiteral("libraryTable"));
  m_table->setModel(m_model);
  m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_table->setTextElideMode(Qt::ElideMiddle);
  m_table->setWordWrap(false);
  m_table->setShowGrid(false);
  m_table->setAlternatingRowColors(true);
  m_table->setContextMenuPolicy(Qt::CustomContextMenu);
  m_table->verticalHeader()->hide();
  m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  QHeaderView* header = m_table->horizontalHeader();
  // One least width for all, the narrowest; each column keeps its own.
  header->setMinimumSectionSize(leastWidth(LibraryModel::fileColumn));
  connect(header, &QHeaderView::sectionResized, header, [header](int column, int, int size) {
    if (size < leastWidth(column)) header->resizeSection(column, leastWidth(column));
  });
  m_table->setItemDelegateForColumn(LibraryModel::amountColumn, new AmountDelegate(m_table));
  header->resizeSection(LibraryModel::dateColumn, 110);
  header->resizeSection(LibraryModel::vendorColumn, 180);
  header->resizeSection(LibraryModel::amountColumn, 110);
  // The last column takes the room left; this is its size when there is
  // none, which the header never goes below.
  header->resizeSection(LibraryModel::fileColumn, leastWidth(LibraryModel::fileColumn));
  header->setStretchLastSection(true);
  header->setSortIndicator(LibraryModel::dateColumn, Qt::DescendingOrder);
  header->setSortIndicatorShown(true);
  m_table->setSortingEnabled(true);
  layout->addWidget(m_table, 1);

  m_emptyPanel = new QWidget(m_table);
  m_emptyPanel->setObjectName(QStringLiteral("emptyPanel"));
  m_emptyPanel->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_emptyPanel->setMinimumWidth(360);
  auto* panelLayout = new QVBoxLayout(m_emptyPanel);
  auto* panelIcon = new QLabel(m_emptyPanel);
  panelIcon->setPixmap(symbolIcon(QStringLiteral("archivebox")).pixmap(48, 48));
  panelIcon->setAlignment(Qt::AlignCenter);
  auto* panelTitle = new QLabel(tr("Aucun document classé"), m_emptyPanel);
  QFont titleFont = panelTitle->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
  titleFont.setBold(true);
  panelTitle->setFont(titleFont);
  panelTitle->setAlignment(Qt::AlignCenter);
  auto* panelText = new QLabel(tr("Les factures classées apparaîtront ici, rangées par mois."), m_emptyPanel);
  panelText->setAlignment(Qt::AlignCenter);
  panelText->setWordWrap(true);
  setSecondary(panelText);
  panelLayout->addWidget(panelIcon);
  panelLayout->addWidget(panelTitle);
  panelLayout->addWidget(panelText);
  m_table->installEventFilter(this);
  // Before the table sees them: a press saves the selection its click is
  // about to collapse, and a double-click acts on it.
  m_table->viewport()->installEventFilter(this);

  auto* footer = new QWidget(this);
  footer->setObjectName(QStringLiteral("libraryFooter"));
  footer->setAutoFillBackground(true);
  footer->setBackgroundRole(QPalette::Window);
  auto* footerLayout = new QHBoxLayout(footer);
  footerLayout->setContentsMargins(14, 8, 14, 8);
  m_countLabel = new QLabel(footer);
  m_countLabel->setObjectName(QStringLiteral("countLabel"));
  m_totalsLabel = new QLabel(footer);
  m_totalsLabel->setObjectName(QStringLiteral("totalsLabel"));
  for (QLabel* label : {m_countLabel, m_totalsLabel}) {
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.93);
    label->setFont(font);
    setSecondary(label);
  }
  footerLayout->addWidget(m_countLabel);
  footerLayout->addStretch(1);
  footerLayout->addWidget(m_totalsLabel);
  layout->addWidget(footer);

  connect(m_periodPicker, &QComboBox::activated, this, [this](int index) {
    const QVariant key = m_periodPicker->itemData(index);
    setPeriod(key.isValid() ? std::optional<std::string>(key.toString().toStdString()) : std::nullopt);
  });
  connect(m_exportButton, &QToolButton::clicked, this, &LibraryView::showExport);
  connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this](const QItemSelection& selected, const QItemSelection& deselected) {
            (void)selected;  // the table's ranges hold the rows selected
            if (m_takingList) {
              // Rows leaving with the list taken: their documents stay selected.
              keepUnshown(deselected);
              return;
            }
            if (m_restoringSelection || m_unshownSelection.empty()) return;
            // Rows the user deselects leave the ids kept aside too.
            for (const QItemSelectionRange& range : deselected) {
              for (int row = range.top(); row <= range.bottom(); ++row)
                m_unshownSelection.erase(m_model->documentAt(row).id);
            }
          });
  // Rows about to be made again (a month, a sort, a whole list): the ids of
  // the selected ones are kept aside and selected again after.
  connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this,
          [this] { keepUnshown(m_table->selectionModel()->selection()); });
  connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
    restoreSelection();
    updateFooter();
  });
  // Rows taken in one by one (a few documents changed): the footer follows
  // once the whole list is taken; a selected document keeps its selection.
  connect(m_model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
    m_rowsChanged = true;
    selectInsertedRows(first, last);
  });
  connect(m_model, &QAbstractItemModel::rowsRemoved, this, [this] { m_rowsChanged = true; });
  connect(m_table, &QTableView::customContextMenuRequested, this, [this](const QPoint& position) {
    const QModelIndex index = m_table->indexAt(position);
    std::unordered_set<Uuid> ids;
    if (index.isValid()) {
      if (m_table->selectionModel()->isRowSelected(index.row(), {})) {
        ids = selection();
      } else {
        ids.insert(m_model->documentAt(index.row()).id);
      }
    }
    auto menu = contextMenuFor(ids);
    if (menu->actions().isEmpty()) return;
    menu->exec(m_table->viewport()->mapToGlobal(position));
  });
  connect(&m_state, &AppState::libraryChanged, this, &LibraryView::reloadLibrary);

  reloadLibrary();
}

LibraryView::~LibraryView() = default;

namespace {

// From this many documents, a first list is taken off the GUI thread.
std::size_t firstListAside = 5000;

}  // namespace

void LibraryView::TEST_setFirstListAside(std::size_t count) { firstListAside = count; }

void LibraryView::prepareFirstList() {
  m_preparing = true;
  m_triedAside = true;
  QThread* gui = thread();
  // The state's own snapshots (they never change, so another thread may
  // read them): the rows made aside share them, and the state's list,
  // taken once they are in, finds every document as it was.
  // Not waited for at quit: the rows made aside are dropped with the process.
  inBackground(WorkPool::lists, this, [filed = m_state.library().snapshots(), gui]() mutable -> std::shared_ptr<LibraryModel> {
    // Made here, handed to the GUI thread, and deleted there.
    std::shared_ptr<LibraryModel> model(new LibraryModel, [](LibraryModel* m) { m->deleteLater(); });
    model->setLibrary(DocumentList(std::move(filed)));
    (void)model->filteredTotalsText();  // the footer's sums, made here too
    model->moveToThread(gui);
    return model;
  }, [this](std::shared_ptr<LibraryModel> prepared) { firstListPrepared(std::move(prepared)); });
}

void LibraryView::firstListPrepared(std::shared_ptr<LibraryModel> prepared) {
  m_preparing = false;
  // The rows made aside are a start; the state's list as it is now decides
  // what is shown (the store may have moved on since, either way).
  if (prepared) m_model->takeOver(*prepared);
  reloadLibrary();
  // The screen around the table follows the rows made aside, even when the
  // state's list turns out to be the one they were made from.
  updateFooter();
  showListState();
  // The list read aside is gone: its memory goes back to the system.
  runOn(WorkPool::lists, [] { releaseFreedMemory(); });
}

void LibraryView::reloadLibrary() {
  if (m_preparing) return;  // the state's list is taken once the rows made aside are in
  // Once per screen; every later list is taken here.
  if (!m_triedAside && m_model->rowCount() == 0 && m_model->periods().empty() &&
      m_state.library().size() >= firstListAside) {
    prepareFirstList();
    return;
  }
  // The same list again: nothing to redo. The first list is shown in full
  // even when, empty, it leaves the model as it was (no reset fills the footer).
  const bool first = !m_pickerPeriods;
  m_rowsChanged = false;
  // The list the model took last is the state's previous one: only the
  // document the change concerned need be compared.
  const std::uint64_t revision = m_state.libraryRevision();
  const std::optional<Uuid>& touched = m_state.libraryTouched();
  const bool followsOn = m_takenRevision && *m_takenRevision + 1 == revision && touched;
  bool changed = false;
  {
    // Rows taken out and put back are no choice of the user's: the
    // selection stays as it is, as through a whole new list.
    QScopedValueRollback<bool> restoring(m_restoringSelection, true);
    QScopedValueRollback<bool> taking(m_takingList, true);
    changed = m_model->setLibrary(m_state.library(), followsOn ? &*touched : nullptr);
  }
  m_takenRevision = revision;
  if (!changed && !first) return;
  if (first || m_rowsChanged) updateFooter();
  showListState();
}

void LibraryView::showListState() {
  rebuildPeriodPicker();
  m_exportButton->setEnabled(!periods().empty());
  m_emptyPanel->setVisible(m_state.library().empty());
  placeEmptyPanel();
}

void LibraryView::rebuildPeriodPicker() {
  const QSignalBlocker blocker(m_periodPicker);
  if (!m_pickerPeriods || m_pickerPeriods->empty()) {
    m_periodPicker->clear();
    m_periodPicker->addItem(tr("Tous les mois"));
    m_periodPicker->insertSeparator(1);
    for (const auto& key : periods()) m_periodPicker->addItem(monthLabel(key), QString::fromStdString(key));
    m_pickerPeriods = periods();
  } else if (*m_pickerPeriods != periods()) {
    // Month by month: the picker measures its items again after each change,
    // and a ten-year library lists 120 months. Both lists go newest first.
    constexpr int kFirstMonthItem = 2;  // after "Tous les mois" and the separator
    const std::vector<std::string>& listed = *m_pickerPeriods;
    const std::vector<std::string>& wanted = periods();
    std::size_t l = 0;
    std::size_t w = 0;
    int item = kFirstMonthItem;
    while (l < listed.size() || w < wanted.size()) {
      if (l < listed.size() && (w == wanted.size() || listed[l] > wanted[w])) {
        m_periodPicker->removeItem(item);  // a month gone
        ++l;
      } else if (l < listed.size() && listed[l] == wanted[w]) {
        ++item;
        ++l;
        ++w;
      } else {
        m_periodPicker->insertItem(item, monthLabel(wanted[w]), QString::fromStdString(wanted[w]));  // a new month
        ++item;
        ++w;
      }
    }
    m_pickerPeriods = wanted;
  }
  const auto& period = m_model->period();
  // A month that has left the library stays chosen: the picker then shows no item.
  m_periodPicker->setCurrentIndex(period ? m_periodPicker->findData(QString::fromStdString(*period)) : 0);
}

void LibraryView::setPeriod(const std::optional<std::string>& period) {
  m_model->setPeriod(period);
  const QSignalBlocker blocker(m_periodPicker);
  m_periodPicker->setCurrentIndex(period ? m_periodPicker->findData(QString::fromStdString(*period)) : 0);
}

void LibraryView::updateFooter() {
  m_countLabel->setText(documentCountText(static_cast<long long>(m_model->filteredCount())));
  m_totalsLabel->setText(tr("Total : %1").arg(m_model->filteredTotalsText()));
}

void LibraryView::restoreSelection() {
  m_restoringSelection = true;
  QItemSelectionModel* selectionModel = m_table->selectionModel();
  QItemSelection rows;
  if (!m_unshownSelection.empty()) {
    const int count = m_model->rowCount();
    const int lastColumn = LibraryModel::kColumnCount - 1;
    int runStart = -1;
    for (int row = 0; row <= count; ++row) {
      const bool selected = row < count && m_unshownSelection.contains(m_model->documentAt(row).id);
      if (selected && runStart < 0) runStart = row;
      if (!selected && runStart >= 0) {
        rows.select(m_model->index(runStart, 0), m_model->index(row - 1, lastColumn));
        runStart = -1;
      }
    }
  }
  selectionModel->select(rows, QItemSelectionModel::ClearAndSelect);
  m_restoringSelection = false;
}

void LibraryView::keepOnlyShownSelection() {
  // The rows the table shows selected are the shown part of the selection:
  // they stay in its ranges, and the ids kept aside go.
  m_unshownSelection.clear();
}

const std::unordered_set<Uuid>& LibraryView::selection() const {
  m_selectionMade = m_unshownSelection;
  for (const QItemSelectionRange& range : m_table->selectionModel()->selection()) {
    for (int row = range.top(); row <= range.bottom(); ++row) m_selectionMade.insert(m_model->documentAt(row).id);
  }
  return m_selectionMade;
}

void LibraryView::keepUnshown(const QItemSelection& rows) {
  for (const QItemSelectionRange& range : rows) {
    for (int row = range.top(); row <= range.bottom(); ++row) m_unshownSelection.insert(m_model->documentAt(row).id);
  }
}

void LibraryView::selectInsertedRows(int first, int last) {
  if (m_unshownSelection.empty()) return;
  QItemSelection rows;
  for (int row = first; row <= last; ++row) {
    if (m_unshownSelection.contains(m_model->documentAt(row).id))
      rows.select(m_model->index(row, 0), m_model->index(row, LibraryModel::kColumnCount - 1));
  }
  if (rows.isEmpty()) return;
  QScopedValueRollback<bool> restoring(m_restoringSelection, true);
  m_table->selectionModel()->select(rows, QItemSelectionModel::Select);
}

std::unique_ptr<QMenu> LibraryView::contextMenuFor(const std::unordered_set<Uuid>& ids) {
  auto menu = std::make_unique<QMenu>(this);
  const auto documents = m_model->documentsWithIds(ids);
  if (documents.size() != 1) return menu;
  const LibraryDocument document = documents.front();
  menu->addAction(tr("Ouvrir"), this, [this, document] { m_actions.open(document.currentURL); });
  menu->addAction(tr("Afficher dans le gestionnaire de fichiers"), this,
                  [this, document] { m_actions.reveal(document.currentURL); });
  menu->addSeparator();
  menu->addAction(tr("Annuler le classement"), this, [this, document] {
    DocumentSnapshot undone;  // the undo goes by the document's id alone
    undone.id = document.id;
    undone.currentURL = document.currentURL;
    undone.extraction = document.extraction;
    undone.status = DocumentStatus::filed;
    m_state.undo(undone);
  });
  return menu;
}

void LibraryView::openDocuments(const std::unordered_set<Uuid>& ids) {
  for (const auto& document : m_model->documentsWithIds(ids)) m_actions.open(document.currentURL);
}

void LibraryView::showExport() {
  if (m_exportSheet) return;
  auto* sheet = new ExportView(m_state, periods(), m_model->period(), *m_saveDialog, this);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowModality(Qt::WindowModal);
  m_exportSheet = sheet;
  sheet->open();
}

void LibraryView::resetViewState() {
  if (m_exportSheet) m_exportSheet->reject();
  m_unshownSelection.clear();
  {
    const QSignalBlocker blocker(m_table->selectionModel());
    m_table->clearSelection();
  }
  m_model->setSortOrder({{LibrarySortKey::date, Qt::DescendingOrder}});
  {
    const QSignalBlocker blocker(m_table->horizontalHeader());
    m_table->horizontalHeader()->setSortIndicator(LibraryModel::dateColumn, Qt::DescendingOrder);
  }
  setPeriod(std::nullopt);
}

bool LibraryView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_table && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) placeEmptyPanel();
  if (watched == m_table->viewport() && event->type() == QEvent::MouseButtonPress) {
    // A window system that sends the second press of a double-click as a
    // press too finds the selection already collapsed: the first one counts.
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const bool secondOfTwo = m_lastPress && mouse->timestamp() - *m_lastPress < quint64(qApp->doubleClickInterval());
    m_lastPress = mouse->timestamp();
    if (!secondOfTwo) {
      // The table's ranges (select all is one) and the ids kept aside: a
      // press copies no list of every selected document.
      m_pressSelection = m_table->selectionModel()->selection();
      m_pressUnshown = m_unshownSelection;
    }
  } else if (watched == m_table->viewport() && event->type() == QEvent::MouseButtonDblClick) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const QModelIndex index = m_table->indexAt(mouse->position().toPoint());
    if (mouse->button() == Qt::LeftButton && index.isValid()) {
      openFromDoubleClick(index.row());
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void LibraryView::openFromDoubleClick(int row) {
  // The first click of the two has collapsed the selection to the clicked
  // row; when that row was part of the selection before, the double-click
  // meant all of it, hidden documents included, and it comes back.
  const Uuid clicked = m_model->documentAt(row).id;
  if (m_pressSelection.contains(m_model->index(row, 0)) || m_pressUnshown.contains(clicked)) {
    m_unshownSelection = m_pressUnshown;
    {
      QScopedValueRollback<bool> restoring(m_restoringSelection, true);
      m_table->selectionModel()->select(m_pressSelection, QItemSelectionModel::ClearAndSelect);
    }
    openDocuments(selection());
    return;
  }
  openDocuments({clicked});
}

void LibraryView::placeEmptyPanel() {
  const QSize size = m_emptyPanel->sizeHint().boundedTo(m_table->size());
  const QRect area = m_table->rect();
  m_emptyPanel->setGeometry(QRect(area.center() - QPoint(size.width() / 2, size.height() / 2), size));
  m_emptyPanel->raise();
}

}  // namespace tavelo
