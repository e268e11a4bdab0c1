// ExportView: the sheet that exports filed documents of a range of months as
// a CSV file. The user picks the first and last month (in either order) and
// the dialect; the sheet shows how many dated documents fall in the range and
// their per-currency totals, builds the bytes with CSVExporter, asks where to
// save them and writes the file atomically. A failed write raises the
// application's alert "Export impossible : " with the reason and leaves the
// sheet open; a cancelled save dialog changes nothing.
//
// The bytes are built off the GUI thread from the range and dialect taken at
// the click (the filed documents read from the store, without their texts),
// and written off it after the save dialog: a library of 100,000 documents
// never holds the window up. The sheet waits for each step's result on the
// GUI thread; a sheet closed meanwhile drops it.
//
// Thread contract: GUI thread only (the background steps touch no widget).
#pragma once

#include <QDialog>
#include <QFutureWatcher>
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/model/DocumentSnapshot.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace tavelo {

class AppState;

// The save dialog, behind a seam so that tests can answer it.
class CsvSaveDialog {
 public:
  virtual ~CsvSaveDialog() = default;
  // The file chosen to save the export to, or nothing when the user cancelled.
  virtual std::optional<QString> chooseFile(QWidget* parent, const QString& suggestedFileName) = 0;
};

// The desktop's file-save dialog, limited to CSV files.
class FileDialogCsvSave final : public CsvSaveDialog {
 public:
  std::optional<QString> chooseFile(QWidget* parent, const QString& suggestedFileName) override;
};

// Writes `data` to `path` through a temporary file renamed into place, so an
// existing file is either replaced whole or left as it was. Returns the French
// reason on failure ("le dossier « /x » n'existe pas", …).
std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& data);

// Whether an export file is being written; safe from any thread. Quitting
// gives such a write a moment to finish.
bool exportBeingWritten();

class ExportView final : public QDialog {
  Q_OBJECT

 public:
  // `periods`: month keys, newest first. `selected`: the library's month
  // filter, missing for all months.
  // REQUIRES: `state` and `saveDialog` outlive the sheet.
  ExportView(AppState& state, std::vector<std::string> periods, const std::optional<std::string>& selected,
             CsvSaveDialog& saveDialog, QWidget* parent = nullptr);

  const std::string& from() const { return m_from; }
  const std::string& to() const { return m_to; }
  void setFrom(const std::string& key);
  void setTo(const std::string& key);
  bool excel() const { return m_excel; }
  void setExcel(bool excel);

  // The lower and upper bound of the chosen range ("" when no month exists).
  std::string lowerBound() const { return std::min(m_from, m_to); }
  std::string upperBound() const { return std::max(m_from, m_to); }
  // The dated filed documents whose month lies in the range, in library order.
  std::vector<DocumentSnapshot> documentsInRange() const;
  QString suggestedFileName() const;

 public Q_SLOTS:
  // Builds the bytes, asks where to save them and writes them. Returns at
  // once; the save dialog comes once the bytes are ready. Nothing while an
  // export is in hand.
  void exportDocuments();

 public:
  // True from the click until the file is written, the dialog cancelled or
  // the failure reported.
  bool isExporting() const { return m_exporting; }

 protected:
  // Refits the sheet's height whenever its layout changes (see fitHeightToWidth).
  bool event(QEvent* event) override;

 private:
  // What a background step gives back: the bytes, or the French reason.
  struct Step {
    QByteArray data;
    std::optional<QString> failure;
  };

  void updateSummary();
  // The sheet keeps its width; its height follows the lines its rows take,
  // the total wrapping on to more lines in many currencies.
  void fitHeightToWidth();
  void bytesBuilt(const Step& built, const QString& suggested);
  void fileWritten(const Step& written);
  void finishExport();
  void selectKey(QComboBox* picker, const std::string& key);

  AppState& m_state;
  CsvSaveDialog& m_saveDialog;
  std::vector<std::string> m_periods;
  std::string m_from;
  std::string m_to;
  bool m_excel = true;

  QComboBox* m_fromPicker = nullptr;
  QComboBox* m_toPicker = nullptr;
  QComboBox* m_formatPicker = nullptr;
  QLabel* m_countLabel = nullptr;
  QLabel* m_totalLabel = nullptr;
  QPushButton* m_exportButton = nullptr;
  bool m_exporting = false;
  std::size_t m_inRange = 0;  // documents the summary counted
  QFutureWatcher<Step> m_step;
};

}  // namespace tavelo
