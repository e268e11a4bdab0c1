// PlaceholderView: what a pane shows when it has nothing to show: an icon, a
// title and a description, centred.
//
// Thread contract: GUI thread.
#pragma once

#include <QLabel>
#include <QWidget>

namespace tavelo {

class PlaceholderView final : public QWidget {
  Q_OBJECT

 public:
  explicit PlaceholderView(QWidget* parent = nullptr);

  // `symbol`: a name for symbolIcon(); no icon is drawn when none is found.
  void setContent(const QString& symbol, const QString& title, const QString& description);
  QString title() const { return m_title->text(); }
  QString description() const { return m_description->text(); }

 private:
  QLabel* m_icon;
  QLabel* m_title;
  QLabel* m_description;
};

}  // namespace tavelo
