// Placeholder bodies: the state's start-up, watch thread and actions are being
// written; until then every operation only calls `done`.
#include "app/shell/AppState.h"

#include <QStandardPaths>

#include "core/filing/RenameTemplate.h"

namespace tavelo {

struct AppState::Machinery {};

AppState::AppState(Environment environment, QObject* parent) : QObject(parent) {
  auto defaults = environment.defaults ? environment.defaults : std::make_shared<MemoryUserDefaults>();
  m_isDemo = defaults->value(defaultsKey::demo).typeId() == QMetaType::Bool && defaults->value(defaultsKey::demo).toBool();
  m_settings = std::make_unique<AppSettings>(std::move(defaults), this);
  m_machinery = std::make_unique<Machinery>();
}

AppState::~AppState() = default;

void AppState::setSettingsTab(SettingsTab tab) {
  if (tab == m_settingsTab) return;
  m_settingsTab = tab;
  Q_EMIT settingsTabChanged();
}

void AppState::setAlert(std::optional<QString> text) {
  if (text == m_alert) return;
  m_alert = std::move(text);
  Q_EMIT alertChanged();
}

void AppState::start(std::function<void()> done) { if (done) done(); }
void AppState::chooseFolders(const std::filesystem::path&, const std::filesystem::path&, std::function<void()> done) { if (done) done(); }
void AppState::refresh(std::function<void()> done) { if (done) done(); }
void AppState::applySettings(std::function<void()> done) { if (done) done(); }
void AppState::approve(const DocumentSnapshot&, const ExtractionResult&, std::function<void(bool)> done) { if (done) done(false); }
void AppState::undo(const DocumentSnapshot&, std::function<void()> done) { if (done) done(); }
void AppState::undoLast(std::function<void()> done) { if (done) done(); }

PipelineSettings AppState::makePipelineSettings(const std::filesystem::path& destination) const {
  PipelineSettings settings;
  settings.destination = destination;
  return settings;
}

QString AppState::proposedPath(const RenameFields&, const QString&) const { return {}; }

Result<std::filesystem::path, std::error_code> AppState::storeURL() const {
  return std::filesystem::path(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString()) /
         "Tavelo" / (m_isDemo ? "Demo.store" : "Tavelo.store");
}

}  // namespace tavelo
