// The trap target list of the admin window: two columns ("Target Host",
// "Target Port") over the window logic's rows, 21-pixel rows with grid
// lines, single whole-row selection (a right click selects too), text cut
// with "...", and a header painted as a gradient with column separators
// under the captions. The columns can be resized and dragged into another
// order. GUI thread only.
#pragma once

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <memory>
#include <vector>

#include "config/ovMonitorConfig.h"

using TTargetRows = std::vector<std::unique_ptr<TMonitorAlertTarget>>;

// The rows as a table model; it reads the rows it is given and is told of
// every change through the Row... calls.
class TTargetModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit TTargetModel(const TTargetRows& rows, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  void RowsReset();
  void RowAppended();
  void RowChanged(int row);
  void RowRemoved(int row);

 private:
  const TTargetRows& Rows_;
};

// The header: a gradient from #C1C1C1 to #A6A6A6 over all but its last row,
// a line in #7A7A7A along that row, and a separator in #7A7A7A at each
// column's right edge; the captions are drawn over it.
class TTargetHeader : public QHeaderView {
  Q_OBJECT

 public:
  explicit TTargetHeader(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
};

// Cells: the row filled #C2C2C2 (selected #A9A9E9), grid lines #A8A8A8,
// text on one line, vertically centred, cut with "...".
class TTargetDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class TTargetTree : public QTreeView {
  Q_OBJECT

 public:
  static constexpr int kRowHeight = 21;

  TTargetTree(const TTargetRows& rows, QWidget* parent = nullptr);

  TTargetModel& Model() { return *Model_; }
  // The selected row, or -1.
  int SelectedRow() const;

 signals:
  void SelectionChanged();
  void RowDoubleClicked();

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;

 private:
  TTargetModel* Model_;
};
