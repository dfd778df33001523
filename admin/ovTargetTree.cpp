/*
 * Implements the target list as a table model over rows kept elsewhere, a custom-painted header
 * and cell delegate, and a tree view set up to act as a flat list with one selected row. The model
 * keeps only a reference to the row vector; whoever edits the vector calls RowsReset, RowAppended,
 * RowChanged or RowRemoved afterwards so that views re-read it. The view turns selection changes,
 * model resets and left double clicks into its own signals, and SelectedRow reads the selection
 * back as a row number.
 */
#include "admin/ovTargetTree.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include "controls/hvControlUtilities.h"
#include "platform/text/ovText.h"

namespace {

constexpr TColor kListBackground = 0xB4B4B4;
constexpr TColor kListBorder = 0x555555;
constexpr TColor kRowFill = 0xC2C2C2;
constexpr TColor kSelection = 0xE9A9A9;  // #A9A9E9
constexpr TColor kGridLine = 0xA8A8A8;
constexpr TColor kHeaderTop = 0xC1C1C1;
constexpr TColor kHeaderBottom = 0xA6A6A6;
constexpr TColor kHeaderLine = 0x7A7A7A;
constexpr int kHeaderHeight = 19;
constexpr int kTextMargin = 4;

}  // namespace

TTargetModel::TTargetModel(const TTargetRows& rows, QObject* parent)
    : QAbstractTableModel(parent), Rows_(rows) {}

int TTargetModel::rowCount(const QModelIndex& parent) const {
  // A valid parent means a cell asking for children, and there are none: the rows are flat.
  return parent.isValid() ? 0 : static_cast<int>(Rows_.size());
}

int TTargetModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 2;
}

QVariant TTargetModel::data(const QModelIndex& index, int role) const {
  // Only display text is given; other roles, invalid indexes and rows past the vector's end get an
  // empty value, which the delegate draws as empty text.
  if (role != Qt::DisplayRole || !index.isValid() ||
      static_cast<size_t>(index.row()) >= Rows_.size()) {
    return {};
  }
  const TMonitorAlertTarget& target = *Rows_[static_cast<size_t>(index.row())];
  // Column 0 is the host converted from UTF-8; any other column is the port as a decimal number.
  if (index.column() == 0) {
    return QString::fromStdU16String(Utf8ToWide(target.Host));
  }
  return QString::number(target.Port);
}

QVariant TTargetModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
    return {};
  }
  // Any section other than 0 reads as the port caption.
  return section == 0 ? QStringLiteral("Target Host") : QStringLiteral("Target Port");
}

void TTargetModel::RowsReset() {
  // An empty begin/end pair tells views that every row may have changed, so they re-read the whole
  // vector.
  beginResetModel();
  endResetModel();
}

// The rows have already changed when these are called; the begin/end pairs
// only announce it, and no view reads the rows in between.
void TTargetModel::RowAppended() {
  // The appended row is the last one: a vector now holding 5 rows announces row 4.
  const int row = static_cast<int>(Rows_.size()) - 1;
  beginInsertRows({}, row, row);
  endInsertRows();
}

void TTargetModel::RowChanged(int row) {
  // Both columns of the row are marked, covering an edited host or port.
  emit dataChanged(index(row, 0), index(row, 1));
}

void TTargetModel::RowRemoved(int row) {
  // row must be the index the removed element had before the vector shrank.
  beginRemoveRows({}, row, row);
  endRemoveRows();
}

TTargetHeader::TTargetHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
  // Columns can be dragged into another order and resized by hand; the last one does not stretch
  // to fill the width.
  setSectionsMovable(true);
  setSectionResizeMode(QHeaderView::Interactive);
  setStretchLastSection(false);
  setHighlightSections(false);
  setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setFixedHeight(kHeaderHeight);
  QFont font(QStringLiteral("Sans Serif"));
  font.setPixelSize(11);  // 8 points at 96 dots per inch
  setFont(font);
}

void TTargetHeader::paintEvent(QPaintEvent* event) {
  {
    // The painter is scoped so that it ends before the base class opens its own painter on the
    // same viewport.
    QPainter painter(viewport());
    const QRect whole = viewport()->rect();
    // The gradient stops one pixel short of the bottom, which the line below fills.
    FillGradientVertical(painter, whole.adjusted(0, 0, 0, -1), kHeaderTop, kHeaderBottom);
    painter.setPen(ToQColor(kHeaderLine));
    painter.drawLine(whole.left(), whole.bottom(), whole.right(), whole.bottom());
  }
  QHeaderView::paintEvent(event);
}

void TTargetHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  // The section's own background is not filled: the gradient shows through.
  painter->save();
  painter->setPen(ToQColor(kHeaderLine));
  const int x = rect.right();  // the column's right edge less one
  // The separator is inset one pixel at the top and two at the bottom, so it stops short of the
  // header's bottom line.
  painter->drawLine(x, rect.top() + 1, x, rect.bottom() - 2);
  painter->setPen(Qt::black);
  painter->setFont(font());
  const QRect text = rect.adjusted(kTextMargin, 0, -kTextMargin, -1);
  // The caption is looked up by logical index, so it follows its column after a drag.
  const QString caption = model()->headerData(logicalIndex, orientation()).toString();
  painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    fontMetrics().elidedText(caption, Qt::ElideRight, text.width()));
  painter->restore();
}

void TTargetDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
  painter->save();
  const QRect cell = option.rect;
  const bool selected = option.state & QStyle::State_Selected;
  // The selection colour replaces the row fill whether or not the view has focus.
  painter->fillRect(cell, ToQColor(selected ? kSelection : kRowFill));
  painter->setPen(ToQColor(kGridLine));
  // Each cell draws only its own bottom and right edges; side by side they form the grid.
  painter->drawLine(cell.left(), cell.bottom(), cell.right(), cell.bottom());
  painter->drawLine(cell.right(), cell.top(), cell.right(), cell.bottom());
  painter->setPen(Qt::black);
  painter->setFont(option.font);
  const QRect text = cell.adjusted(kTextMargin, 0, -kTextMargin, -1);
  const QString value = index.data().toString();
  painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    option.fontMetrics.elidedText(value, Qt::ElideRight, text.width()));
  painter->restore();
}

QSize TTargetDelegate::sizeHint(const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  // The width is the default hint; the height is fixed so that every row is kRowHeight, which
  // uniform row heights let the view assume.
  return {QStyledItemDelegate::sizeHint(option, index).width(), TTargetTree::kRowHeight};
}

TTargetTree::TTargetTree(const TTargetRows& rows, QWidget* parent)
    : QTreeView(parent), Model_(new TTargetModel(rows, this)) {
  setHeader(new TTargetHeader(this));
  setModel(Model_);
  setItemDelegate(new TTargetDelegate(this));
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setExpandsOnDoubleClick(false);
  setTextElideMode(Qt::ElideRight);
  setFrameStyle(QFrame::Box | QFrame::Plain);  // one line in the WindowText colour
  setLineWidth(1);
  setFocusPolicy(Qt::StrongFocus);
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Base, ToQColor(kListBackground));
  palette.setColor(QPalette::WindowText, ToQColor(kListBorder));
  setPalette(palette);
  viewport()->setAutoFillBackground(true);
  // The columns start at 150 and 100 pixels wide.
  header()->resizeSection(0, 150);
  header()->resizeSection(1, 100);
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { emit SelectionChanged(); });
  // A model reset clears the selection without emitting selectionChanged, so the reset is
  // forwarded as a selection change too.
  connect(Model_, &QAbstractItemModel::modelReset, this, [this] { emit SelectionChanged(); });
}

int TTargetTree::SelectedRow() const {
  const QModelIndexList rows = selectionModel()->selectedRows();
  // Single selection of whole rows leaves at most one selected row; with none the result is -1.
  return rows.isEmpty() ? -1 : rows.first().row();
}

void TTargetTree::mouseDoubleClickEvent(QMouseEvent* event) {
  // The double click runs Edit, on a row or not; Edit itself needs a selection.
  QTreeView::mouseDoubleClickEvent(event);
  // Base handling runs first, so the row under the cursor is already selected; only the left
  // button emits.
  if (event->button() == Qt::LeftButton) {
    emit RowDoubleClicked();
  }
}

QModelIndex TTargetTree::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) {
  // Home and End go to the first and the last row, as in a list.
  const int rows = Model_->rowCount();
  // With no rows Home and End fall through to the base class.
  if (rows > 0 && (cursorAction == MoveHome || cursorAction == MoveEnd)) {
    return Model_->index(cursorAction == MoveHome ? 0 : rows - 1, 0);
  }
  return QTreeView::moveCursor(cursorAction, modifiers);
}
