// SettingsView: the settings window's content, four tabs bound to
// AppState::settingsTab(): the two folders, the file-name pattern, the
// auto-filing threshold with the language-model switch, and the update checks
// with the version. There is no confirm or cancel step: each edit is written
// into AppSettings at once, then the tab asks the application state to apply
// the settings (or to switch folders) without waiting for it. Escape and
// Ctrl+W close the window.
//
// Thread contract: GUI thread only.
#pragma once

#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/filing/RenameTemplate.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTabWidget;

namespace tavelo {

class AppState;
class UpdateControls;

// The folder chooser: shows `message`, opens at `current` (the folder set
// now, when there is one), gives the chosen folder or nothing when the user
// cancelled.
using FolderPicker = std::function<std::optional<std::filesystem::path>(
    const QString& message, const std::optional<std::filesystem::path>& current)>;

// The document the template tab's example is made from: 2 September 2026,
// "Free", 59.99 EUR, invoice "F-1042".
const RenameFields& templateSampleFields();

// The threshold slider's nine stops: stop i is (12 + i) / 20.0, from 0.6 to 1.0.
double thresholdForSliderStop(int stop);
// The stop nearest to a stored threshold, held within the slider's ends.
int sliderStopForThreshold(double threshold);
// "80 %": the threshold as a whole percentage, halves away from zero.
QString thresholdPercentText(double threshold);

// The locale whose date and time formats the user chose: LC_ALL, LC_TIME or
// LANG as the environment sets them ("de_DE.UTF-8" gives "de_DE"); the
// application's locale when they name none or only the C locale.
std::string userTimeLocale();
// The instant with the abbreviated date style and the short time style of
// `locale` ("2 sept. 2026, 14:05" in fr_FR, "02.09.2026, 14:05" in de_DE).
QString lastCheckText(const QDateTime& instant, const std::string& locale = userTimeLocale());

class FoldersSettings final : public QWidget {
  Q_OBJECT

 public:
  FoldersSettings(AppState& state, FolderPicker pickFolder, QWidget* parent = nullptr);

 private:
  void update();
  void change(bool watched);

  AppState& m_state;
  FolderPicker m_pickFolder;
  QLabel* m_inboxPath = nullptr;
  QLabel* m_destinationPath = nullptr;
  QLabel* m_note = nullptr;
};

class TemplateSettings final : public QWidget {
  Q_OBJECT

 public:
  explicit TemplateSettings(AppState& state, QWidget* parent = nullptr);

 private:
  void update();

  AppState& m_state;
  QLineEdit* m_pattern = nullptr;
  QWidget* m_errorRow = nullptr;
  QLabel* m_errorText = nullptr;
  QWidget* m_exampleRow = nullptr;
  QLabel* m_example = nullptr;
  QPushButton* m_reset = nullptr;
};

class ExtractionSettings final : public QWidget {
  Q_OBJECT

 public:
  explicit ExtractionSettings(AppState& state, QWidget* parent = nullptr);

 private:
  void showThreshold();
  void showModel();

  AppState& m_state;
  QLabel* m_percent = nullptr;
  QSlider* m_slider = nullptr;
  QCheckBox* m_useModel = nullptr;
  QLabel* m_modelNote = nullptr;
};

class UpdateSettings final : public QWidget {
  Q_OBJECT

 public:
  explicit UpdateSettings(UpdateControls& updater, QWidget* parent = nullptr);

 private:
  void update();

  UpdateControls& m_updater;
  QCheckBox* m_automatic = nullptr;
  QPushButton* m_checkNow = nullptr;
  QWidget* m_lastCheckRow = nullptr;
  QLabel* m_lastCheck = nullptr;
};

class SettingsView final : public QWidget {
  Q_OBJECT

 public:
  // REQUIRES: `state` and `updater` outlive the view. A null `pickFolder`
  // uses Qt's folder dialog (FileDialogFolderChooser).
  SettingsView(AppState& state, UpdateControls& updater, FolderPicker pickFolder = {}, QWidget* parent = nullptr);

  QTabWidget* tabs() const { return m_tabs; }

 private:
  AppState& m_state;
  QTabWidget* m_tabs = nullptr;
};

}  // namespace tavelo
