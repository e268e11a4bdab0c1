/*
 * Exports a chosen month range of the library to a CSV file. The dialog offers two month pickers
 * and a dialect choice, and shows a document count and per-currency totals that are recomputed
 * from AppState's library whenever the range or the library changes. An export runs as two
 * background steps on the same future watcher: first the CSV bytes are built, then, after the save
 * dialog, they are written atomically. The watcher's finished signal is reconnected before each
 * step so the matching handler receives the result, and m_exporting blocks a second export
 * meanwhile. A process-wide counter reports writes still running.
 */
#include "app/screens/library/ExportView.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <atomic>
#include <cerrno>
#include <map>

#include "app/screens/common/Formatting.h"
#include "app/screens/common/InBackground.h"
#include "app/shell/state/AppState.h"
#include "core/export/CSVExporter.h"
#include "core/platform/FreedMemory.h"
#include "core/store/TaveloStore.h"

namespace tavelo {

namespace {

// The counter is raised on the GUI thread and lowered inside the background write, so it must be
// atomic; exportBeingWritten reads it.
std::atomic<int> g_exportsBeingWritten{0};

// Wraps the text in guillemets with spaces inside, so "Docs" becomes "« Docs »".
QString quoted(const QString& text) { return QStringLiteral("\u00AB ") + text + QStringLiteral(" \u00BB"); }

// The French reason for a failed write, from the system's error number.
QString writeFailureReason(int error, const QString& path, const QString& qtMessage) {
  // The folder is the path's absolute directory, shown with native separators.
  const QFileInfo info(path);
  const QString folder = QDir::toNativeSeparators(info.absolutePath());
  switch (error) {
    case EACCES:
    case EPERM:
      return QCoreApplication::translate("ExportView", "vous n'avez pas le droit d'écrire dans le dossier %1.")
          .arg(quoted(folder));
    case ENOSPC:
    // An exceeded quota is reported the same way as a full disk.
    case EDQUOT: return QCoreApplication::translate("ExportView", "le disque est plein.");
    case EROFS: return QCoreApplication::translate("ExportView", "le disque est en lecture seule.");
    case ENOENT:
      return QCoreApplication::translate("ExportView", "le dossier %1 n'existe pas.").arg(quoted(folder));
    case ENOTDIR:
      return QCoreApplication::translate("ExportView", "%1 n'est pas un dossier.").arg(quoted(folder));
    case EISDIR:
      return QCoreApplication::translate("ExportView", "%1 est un dossier.").arg(quoted(QDir::toNativeSeparators(path)));
    case ENAMETOOLONG: return QCoreApplication::translate("ExportView", "le nom du fichier est trop long.");
    // Any other error number, including 0 when none was set, falls back to Qt's own message.
    default:
      return QCoreApplication::translate("ExportView", "le fichier %1 n'a pas pu être écrit (%2).")
          .arg(quoted(QDir::toNativeSeparators(path)), qtMessage);
  }
}

// year * 100 + month of a "%04d-%02d" key; -1 for any other text.
int monthNumber(const std::string& key) {
  // Only seven-character keys with a dash at index 4 are accepted.
  if (key.size() != 7 || key[4] != '-') return -1;
  int value = 0;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (i == 4) continue;
    if (key[i] < '0' || key[i] > '9') return -1;
    // The dash is skipped and the digits accumulate, so "1234-05" gives 123405, the same encoding
    // inRange uses.
    value = value * 10 + (key[i] - '0');
  }
  return value;
}

// Whether a dated document's month lies between the two keys (text order,
// which is chronological for "%04d-%02d" keys), without making its key.
bool inRange(const DocumentSnapshot& document, int lower, int upper) {
  const auto& date = document.extraction.date.value;
  if (!date) return false;
  // A month is encoded as year*100+month, so the bounds compare as numbers. A -1 lower bound sets
  // no lower limit, while a -1 upper bound matches nothing.
  const int month = static_cast<int>(date->year()) * 100 + static_cast<int>(date->month());
  return lower <= month && month <= upper;
}

QLabel* secondaryLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QPalette palette = label->palette();
  // The text takes the placeholder colour so the note reads as secondary.
  palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
  label->setPalette(palette);
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * 0.85);
  label->setFont(font);
  label->setWordWrap(true);
  return label;
}

}  // namespace

std::optional<QString> FileDialogCsvSave::chooseFile(QWidget* parent, const QString& suggestedFileName) {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // The dialog starts in the Documents folder, or in the home folder when that location is unknown
  // or not a directory.
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
  const QString path = QFileDialog::getSaveFileName(parent, QCoreApplication::translate("ExportView", "Exporter en CSV"),
                                                    QDir(folder).filePath(suggestedFileName),
                                                    QCoreApplication::translate("ExportView", "Fichiers CSV (*.csv)"));
  // An empty path means the dialog was cancelled.
  if (path.isEmpty()) return std::nullopt;
  return path;
}

// True while any export write is still running.
bool exportBeingWritten() { return g_exportsBeingWritten > 0; }

std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& data) {
  QSaveFile file(path);
  // errno is cleared before each step so a stale value is not reported. QSaveFile writes to a
  // temporary file and only replaces the target on commit.
  errno = 0;
  if (!file.open(QIODevice::WriteOnly)) return writeFailureReason(errno, path, file.errorString());
  errno = 0;
  if (file.write(data) != data.size()) {
    // errno and Qt's message are captured before cancelWriting, which could change them.
    const int error = errno;
    const QString message = file.errorString();
    file.cancelWriting();
    return writeFailureReason(error, path, message);
  }
  errno = 0;
  // Commit is the step where the temporary file replaces the target, so its failure is reported
  // with commit's own errno.
  if (!file.commit()) return writeFailureReason(errno, path, file.errorString());
  return std::nullopt;
}

ExportView::ExportView(AppState& state, std::vector<std::string> periods, const std::optional<std::string>& selected,
                       CsvSaveDialog& saveDialog, QWidget* parent)
    : QDialog(parent), m_state(state), m_saveDialog(saveDialog), m_periods(std::move(periods)) {
  // A selected period gives a one-month range; with no selection the range runs from the list's
  // last key to its first.
  if (selected) {
    m_from = m_to = *selected;
  } else if (!m_periods.empty()) {
    m_from = m_periods.back();
    m_to = m_periods.front();
  }

  setWindowTitle(tr("Exporter en CSV"));
  setFixedWidth(480);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(20, 20, 20, 20);
  stack->setSpacing(16);

  auto* title = new QLabel(tr("Exporter en CSV"), this);
  QFont titleFont = title->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
  titleFont.setBold(true);
  title->setFont(titleFont);
  stack->addWidget(title);

  auto* group = new QFrame(this);
  group->setFrameShape(QFrame::StyledPanel);
  auto* form = new QFormLayout(group);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  m_fromPicker = new QComboBox(group);
  m_fromPicker->setObjectName(QStringLiteral("fromPicker"));
  m_toPicker = new QComboBox(group);
  m_toPicker->setObjectName(QStringLiteral("toPicker"));
  // Each item shows the month label and holds the key as data, so selectKey and the handlers can
  // find it.
  for (const auto& key : m_periods) {
    m_fromPicker->addItem(monthLabel(key), QString::fromStdString(key));
    m_toPicker->addItem(monthLabel(key), QString::fromStdString(key));
  }
  selectKey(m_fromPicker, m_from);
  selectKey(m_toPicker, m_to);
  m_formatPicker = new QComboBox(group);
  m_formatPicker->setObjectName(QStringLiteral("formatPicker"));
  // The item data is read back by the activated handler; setExcel relies on Excel being index 0.
  m_formatPicker->addItem(tr("Excel (point-virgule, virgule décimale)"), true);
  m_formatPicker->addItem(tr("Standard (virgule, point décimal)"), false);
  m_countLabel = new QLabel(group);
  m_countLabel->setObjectName(QStringLiteral("countLabel"));
  m_countLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);  // values on the trailing side, like the total
  m_totalLabel = new QLabel(group);
  m_totalLabel->setObjectName(QStringLiteral("totalLabel"));
  m_totalLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  m_totalLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // The sheet keeps its width: totals in many currencies go on to more lines,
  // broken after the " · " between two of them.
  m_totalLabel->setWordWrap(true);
  form->addRow(tr("Du mois"), m_fromPicker);
  form->addRow(tr("Au mois"), m_toPicker);
  form->addRow(tr("Format"), m_formatPicker);
  form->addRow(tr("Documents"), m_countLabel);
  form->addRow(tr("Total"), m_totalLabel);
  stack->addWidget(group);

  stack->addWidget(
      secondaryLabel(tr("Colonnes : date, fournisseur, montant, devise, chemin relatif au dossier de classement."), this));

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  auto* cancel = new QPushButton(tr("Annuler"), this);
  cancel->setObjectName(QStringLiteral("cancelButton"));
  cancel->setAutoDefault(false);
  m_exportButton = new QPushButton(tr("Exporter…"), this);
  m_exportButton->setObjectName(QStringLiteral("exportButton"));
  m_exportButton->setDefault(true);
  buttons->addWidget(cancel);
  buttons->addWidget(m_exportButton);
  stack->addLayout(buttons);

  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_exportButton, &QPushButton::clicked, this, &ExportView::exportDocuments);
  // activated fires only on user choices, so the programmatic selectKey inside setFrom does not
  // loop back here.
  connect(m_fromPicker, &QComboBox::activated, this,
          [this](int index) { setFrom(m_fromPicker->itemData(index).toString().toStdString()); });
  connect(m_toPicker, &QComboBox::activated, this,
          [this](int index) { setTo(m_toPicker->itemData(index).toString().toStdString()); });
  connect(m_formatPicker, &QComboBox::activated, this,
          [this](int index) { setExcel(m_formatPicker->itemData(index).toBool()); });
  // The summary follows the library for as long as the dialog is open.
  connect(&m_state, &AppState::libraryChanged, this, &ExportView::updateSummary);
  updateSummary();
  // The height is fitted after the summary has set the total's text.
  fitHeightToWidth();
}

bool ExportView::event(QEvent* event) {
  // The base class handles the event first, so the layout is up to date when the height is fitted.
  const bool handled = QDialog::event(event);
  if (event->type() == QEvent::LayoutRequest) fitHeightToWidth();
  return handled;
}

void ExportView::fitHeightToWidth() {
  // A window's layout bounds it by its minimum size, which knows nothing of
  // lines that wrap: when the total takes more lines (or fewer), the sheet
  // takes the height its rows need at its fixed width.
  const int needed = layout()->totalHeightForWidth(width());
  // The height is left alone when the layout reports 0 or already matches, which avoids needless
  // resizes.
  if (needed > 0 && needed != height()) setFixedHeight(needed);
}

void ExportView::selectKey(QComboBox* picker, const std::string& key) {
  // findData returns -1 for an unknown key, leaving the picker with no selection.
  picker->setCurrentIndex(picker->findData(QString::fromStdString(key)));
}

void ExportView::setFrom(const std::string& key) {
  m_from = key;
  selectKey(m_fromPicker, key);
  updateSummary();
}

void ExportView::setTo(const std::string& key) {
  m_to = key;
  selectKey(m_toPicker, key);
  updateSummary();
}

void ExportView::setExcel(bool excel) {
  m_excel = excel;
  // Only the combobox follows; the summary is not refreshed because the dialect changes neither
  // the count nor the total.
  m_formatPicker->setCurrentIndex(excel ? 0 : 1);
}

std::vector<DocumentSnapshot> ExportView::documentsInRange() const {
  std::vector<DocumentSnapshot> documents;
  // The bounds are converted once per call rather than once per document.
  const int lower = monthNumber(lowerBound());
  const int upper = monthNumber(upperBound());
  for (const auto& document : m_state.library()) {
    if (inRange(document, lower, upper)) documents.push_back(document);
  }
  return documents;
}

QString ExportView::suggestedFileName() const {
  return QString::fromStdString(CSVExporter::suggestedFileName(lowerBound(), upperBound()));
}

void ExportView::updateSummary() {
  // Counted and summed in place: the library may hold 100,000 documents, and
  // this runs after every processed file while the sheet is open.
  const int lower = monthNumber(lowerBound());
  const int upper = monthNumber(upperBound());
  std::size_t count = 0;
  std::map<std::string, Decimal> sums;
  for (const auto& document : m_state.library()) {
    if (!inRange(document, lower, upper)) continue;
    ++count;
    const auto& amount = document.extraction.amount.value;
    if (!amount) continue;
    // Documents without a currency are summed under "EUR"; std::map keeps the currency codes
    // sorted.
    Decimal& sum = sums[document.extraction.currency.value.value_or("EUR")];
    // A sum beyond 38 digits cannot be held; it keeps its last value.
    if (auto added = sum.plus(*amount)) sum = *added;
  }
  // m_inRange is read later by exportDocuments and finishExport.
  m_inRange = count;
  m_countLabel->setText(QString::number(count));
  m_totalLabel->setText(sumsText(sums));
  // An empty range, or an export in progress, disables the button.
  m_exportButton->setEnabled(count > 0 && !m_exporting);
}

void ExportView::exportDocuments() {
  // Guards against a second click during an export and against an empty range.
  if (m_exporting || m_inRange == 0) return;
  // The range and the dialect as they are at the click.
  const CSVFormat format = m_excel ? CSVFormat::excel : CSVFormat::standard;
  const std::optional<std::filesystem::path> root = m_state.destinationFolder();
  const int lower = monthNumber(lowerBound());
  const int upper = monthNumber(upperBound());
  const QString suggested = suggestedFileName();
  m_exporting = true;
  m_exportButton->setEnabled(false);
  // The shared pointer is captured, so the store stays alive for the whole background step.
  std::shared_ptr<TaveloStore> store = m_state.store();
  // Without a store (nothing to read from) the listed documents are taken
  // as they are; the store is what the lists are read from.
  std::optional<std::vector<DocumentSnapshot>> listed;
  // The in-memory library is copied only when there is no store; otherwise the background step
  // reads from the store.
  if (!store) listed = documentsInRange();
  // Earlier connections are dropped so that a previous step's handler does not also run.
  disconnect(&m_step, nullptr, this, nullptr);
  connect(&m_step, &QFutureWatcher<Step>::finished, this,
          [this, suggested] { bytesBuilt(m_step.result(), suggested); });
  runInBackground(m_step, [store, listed, format, root, lower, upper]() -> Step {
    std::vector<DocumentSnapshot> documents;
    if (listed) {
      documents = *listed;
    } else {
      // Only filed documents are read, without their text, and then filtered by the same month
      // bounds.
      auto filed = store->fetchDocumentsWithoutText(DocumentStatus::filed);
      if (!filed)
        return {{}, QCoreApplication::translate("ExportView", "la base n'a pas pu être lue (%1).")
                        .arg(QString::fromStdString(filed.error().description()))};
      std::erase_if(*filed, [&](const DocumentSnapshot& d) { return !inRange(d, lower, upper); });
      documents = std::move(*filed);
    }
    const std::string bytes = CSVExporter::csvData(documents, format, root);
    Step built{QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), std::nullopt};
    // The documents are cleared before releaseFreedMemory, so their memory is already free when it
    // runs.
    documents = {};
    releaseFreedMemory();  // the documents read for it are gone
    return built;
  });
}

void ExportView::bytesBuilt(const Step& built, const QString& suggested) {
  // A failed build raises an alert and restores the button.
  if (built.failure) {
    m_state.setAlert(tr("Export impossible : %1").arg(*built.failure));
    finishExport();
    return;
  }
  // The save dialog opens only once the bytes are ready, so cancelling it discards them.
  const auto path = m_saveDialog.chooseFile(this, suggested);
  if (!path) {  // cancelled: the sheet stays as it was
    finishExport();
    return;
  }
  disconnect(&m_step, nullptr, this, nullptr);
  // The watcher is now connected to fileWritten for the second step.
  connect(&m_step, &QFutureWatcher<Step>::finished, this, [this] { fileWritten(m_step.result()); });
  // The counter is raised on the GUI thread before the task starts, so it is above zero from this
  // point.
  ++g_exportsBeingWritten;
  runInBackground(m_step, [path = *path, data = built.data]() mutable -> Step {
    Step written{{}, writeFileAtomically(path, data)};
    // The counter is lowered in the background right after the write, before the result reaches
    // the GUI thread.
    --g_exportsBeingWritten;
    data = {};
    releaseFreedMemory();
    return written;
  });
}

void ExportView::fileWritten(const Step& written) {
  // finishExport runs first, so the button is restored on both outcomes.
  finishExport();
  if (written.failure) {
    m_state.setAlert(tr("Export impossible : %1").arg(*written.failure));
    return;
  }
  // A successful write closes the dialog with accept.
  accept();
}

void ExportView::finishExport() {
  m_exporting = false;
  // m_inRange may have changed through updateSummary while the export ran.
  m_exportButton->setEnabled(m_inRange > 0);
}

}  // namespace tavelo
