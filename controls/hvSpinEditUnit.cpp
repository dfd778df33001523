#include "controls/hvSpinEditUnit.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <utility>

namespace {

// value + delta with 32-bit wrap-around, as the field's arithmetic has always
// behaved.
int WrapAdd(int value, std::uint32_t delta) {
  return static_cast<int>(static_cast<std::uint32_t>(value) + delta);
}
std::uint32_t WrapMul(int a, int b) {
  return static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b);
}

// A whole decimal 32-bit number with an optional sign and nothing else.
bool ParseInt32(const QString& text, int& out) {
  int i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  if (i == text.size()) {
    return false;
  }
  std::int64_t v = 0;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c < u'0' || c > u'9') {
      return false;
    }
    v = v * 10 + (c - u'0');
    if (v > 2147483648LL) {
      return false;
    }
  }
  v = negative ? -v : v;
  if (v > 2147483647LL) {
    return false;
  }
  out = static_cast<int>(v);
  return true;
}

}  // namespace

// ---- ThvCustomSpinEdit ----

ThvCustomSpinEdit::ThvCustomSpinEdit(QWidget* parent) : ThvCustomEdit(parent) {
  FSpinButton = new ThvSpinButton(this);
  FSpinButton->resize(22, 10);
  FSpinButton->SetFocusControl(this);
  FSpinButton->show();
  AdjustClientArea();
}

ThvCustomSpinEdit::~ThvCustomSpinEdit() {
  StopDrag();
}

bool ThvCustomSpinEdit::CanChange() {
  return OnCanChange ? OnCanChange(this) : true;
}

int ThvCustomSpinEdit::ExtraRightMargin() const {
  return FSpinButton != nullptr ? FSpinButton->width() + 3 : 0;
}

void ThvCustomSpinEdit::AdjustClientArea() {
  const int minimum = TextHeight(font()) + 6;
  if (height() < minimum) {
    resize(width(), minimum);  // comes back here with the new size
    return;
  }
  ThvCustomEdit::AdjustClientArea();
  if (FSpinButton == nullptr) {
    return;
  }
  // In client coordinates the buttons sit at (width - button width - 5, 0),
  // height - 6 high but never beyond the text area, which the centring inset
  // makes lower than that in fields above 20 pixels.
  const int w = FSpinButton->width();
  const int h = std::min(height() - 6, ClientRect().height());
  FSpinButton->setGeometry(3 + width() - w - 5, VertInset(), w, h);
}

bool ThvCustomSpinEdit::HoldPointerAt(const QPoint& global) {
  QCursor::setPos(global);
  return QCursor::pos() == global;
}

void ThvCustomSpinEdit::StopDrag() {
  if (FCursorHidden) {
    QGuiApplication::restoreOverrideCursor();
    FCursorHidden = false;
  }
  FDragging = false;
  FMouseArmed = false;
}

void ThvCustomSpinEdit::RemovePercent() {
  const QString t = text();
  if (t.endsWith(u'%')) {
    setText(t.chopped(1));
  }
}

void ThvCustomSpinEdit::mousePressEvent(QMouseEvent* event) {
  ThvCustomEdit::mousePressEvent(event);
  if (event->button() == Qt::LeftButton) {
    FMouseArmed = true;
    FLastMousePos = event->position().toPoint();
  }
}

void ThvCustomSpinEdit::mouseMoveEvent(QMouseEvent* event) {
  if (!FDragging) {
    ThvCustomEdit::mouseMoveEvent(event);
  }
  if (!FMouseArmed || FDragCancelled) {
    return;
  }
  const QPoint p = event->position().toPoint();
  if (!FDragging) {
    if (std::abs(p.x() - FLastMousePos.x()) > 2) {
      FDragCancelled = true;  // sideways first: the press selects text
      return;
    }
    if (std::abs(p.y() - FLastMousePos.y()) > 2) {
      if (!CanChange()) {
        FMouseArmed = false;
        FDragCancelled = false;
        return;
      }
      FLastMousePos = p;
      QGuiApplication::setOverrideCursor(Qt::BlankCursor);
      FCursorHidden = true;
      HoldPointerAt(mapToGlobal(FLastMousePos));
      FDragging = true;
    }
    return;
  }
  if (p.y() != FLastMousePos.y()) {
    DragBy(FLastMousePos.y() - p.y());
    // Held pointer: every move is measured from the anchor. Otherwise the
    // anchor follows the pointer, which gives the same change per pixel.
    if (!HoldPointerAt(mapToGlobal(FLastMousePos))) {
      FLastMousePos = p;
    }
  }
}

void ThvCustomSpinEdit::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::MiddleButton || CanPaste()) {
    ThvCustomEdit::mouseReleaseEvent(event);
  }
  RemovePercent();
  if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) {
    StopDrag();
    FDragCancelled = false;
    CommitChange();
  }
}

void ThvCustomSpinEdit::hideEvent(QHideEvent* event) {
  StopDrag();
  ThvCustomEdit::hideEvent(event);
}

void ThvCustomSpinEdit::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ParentChange) {
    StopDrag();
  }
  ThvCustomEdit::changeEvent(event);
}

// ---- ThvSpinEditInteger ----

ThvSpinEditInteger::ThvSpinEditInteger(QWidget* parent) : ThvCustomSpinEdit(parent) {
  SpinButton()->OnUpClick = [this](QObject*) { UpClick(); };
  SpinButton()->OnDownClick = [this](QObject*) { DownClick(); };
  SetValue(0);
}

int ThvSpinEditInteger::CheckValue(int value) const {
  if (FMinValue != 0 || FMaxValue != 0) {
    if (value < FMinValue) {
      return FMinValue;
    }
    if (value > FMaxValue) {
      return FMaxValue;
    }
  }
  return value;
}

int ThvSpinEditInteger::GetValue() const {
  QString t = text();
  if (FPercentage && t.endsWith(u'%')) {
    t.chop(1);
  }
  int value = 0;
  if (!ParseInt32(t, value)) {
    return FMinValue;  // unreadable text reads as the minimum, unclamped
  }
  return CheckValue(value);
}

void ThvSpinEditInteger::SetValue(int value) {
  if (!hasFocus()) {
    SetValueText(value);
  }
}

void ThvSpinEditInteger::SetValueText(int value) {
  QString t = QString::number(CheckValue(value));
  if (FPercentage && !FMouseArmed) {
    t += u'%';
  }
  setText(t);
}

void ThvSpinEditInteger::SetPercentage(bool value) {
  if (value == FPercentage) {
    return;
  }
  if (FPercentage) {
    RemovePercent();
  }
  FPercentage = value;
  if (value && !text().endsWith(u'%')) {
    setText(text() + u'%');
  }
}

bool ThvSpinEditInteger::IsValidChar(QChar key) const {
  const char16_t c = key.unicode();
  bool valid =
      c == u'+' || c == u'-' || (c >= u'0' && c <= u'9') || c == u'.' || (c < 32 && c != 13);
  if (!FEditorEnabled && (c == 8 || (c >= 32 && c <= 255))) {
    valid = false;
  }
  return valid;
}

void ThvSpinEditInteger::Step(int sign) {
  if (!CanChange()) {
    return;
  }
  if (isReadOnly()) {
    QApplication::beep();
    return;
  }
  SetValueText(WrapAdd(GetValue(), WrapMul(sign, FIncrement)));
  CommitChange();
}

void ThvSpinEditInteger::UpClick() {
  Step(1);
}
void ThvSpinEditInteger::DownClick() {
  Step(-1);
}

void ThvSpinEditInteger::DragBy(int pixelsUp) {
  SetValueText(WrapAdd(GetValue(), WrapMul(pixelsUp, FIncrement)));
}

namespace {

// Keys that change the text without typing a character into it.
bool EditsText(const QKeyEvent* event) {
  static constexpr QKeySequence::StandardKey kEditingKeys[] = {QKeySequence::Paste,
                                                               QKeySequence::Cut,
                                                               QKeySequence::Undo,
                                                               QKeySequence::Redo,
                                                               QKeySequence::Delete,
                                                               QKeySequence::DeleteEndOfWord,
                                                               QKeySequence::DeleteStartOfWord,
                                                               QKeySequence::DeleteEndOfLine,
                                                               QKeySequence::DeleteCompleteLine};
  return std::any_of(std::begin(kEditingKeys), std::end(kEditingKeys),
                     [event](QKeySequence::StandardKey key) { return event->matches(key); });
}

}  // namespace

void ThvSpinEditInteger::keyPressEvent(QKeyEvent* event) {
  if (!EditingAllowed() && EditsText(event)) {
    event->accept();
    return;
  }
  if (event->key() == Qt::Key_Up) {
    UpClick();
  } else if (event->key() == Qt::Key_Down) {
    DownClick();
  }
  QChar c;
  if (event->key() == Qt::Key_Backspace) {
    c = QChar(8);
  } else if (event->key() == Qt::Key_Delete) {
    // An editing key (refused above while editing is not allowed), not a
    // character, even where the platform gives it the text DEL (127).
  } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Never typed into the field; the key goes on to the window (default
    // button).
    event->ignore();
    return;
  } else if (!event->text().isEmpty()) {
    c = event->text().at(0);
  }
  if (!c.isNull() && !IsValidChar(c)) {
    event->accept();  // discarded
    return;
  }
  ThvCustomSpinEdit::keyPressEvent(event);
}

void ThvSpinEditInteger::inputMethodEvent(QInputMethodEvent* event) {
  // Committed text is typed text: it passes the same character filter. With
  // typing off, composing must not even replace the selection.
  QString accepted;
  for (const QChar c : event->commitString()) {
    if (IsValidChar(c)) {
      accepted += c;
    }
  }
  if (FEditorEnabled && accepted == event->commitString()) {
    ThvCustomSpinEdit::inputMethodEvent(event);
    return;
  }
  QInputMethodEvent filtered = FEditorEnabled
                                   ? QInputMethodEvent(event->preeditString(), event->attributes())
                                   : QInputMethodEvent();
  if (FEditorEnabled) {
    filtered.setCommitString(accepted, event->replacementStart(), event->replacementLength());
  }
  ThvCustomSpinEdit::inputMethodEvent(&filtered);
  event->setAccepted(filtered.isAccepted());
}

void ThvSpinEditInteger::wheelEvent(QWheelEvent* event) {
  event->accept();
  // Wheels report eighths of a degree, 120 to a notch; high-resolution wheels
  // and touch pads send parts of one. Step once per whole notch turned, and
  // start counting anew when the turn reverses.
  constexpr int kNotch = 120;
  const int delta = event->angleDelta().y();
  if (delta == 0) {
    return;
  }
  if ((delta > 0) != (FWheelRemainder > 0)) {
    FWheelRemainder = 0;
  }
  const std::int64_t turned = std::int64_t{FWheelRemainder} + delta;
  const auto notches = static_cast<int>(turned / kNotch);
  FWheelRemainder = static_cast<int>(turned % kNotch);
  if (notches == 0 || !CanChange()) {
    return;
  }
  SetValueText(WrapAdd(GetValue(), WrapMul(notches, FIncrement)));
}

void ThvSpinEditInteger::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && CanChange()) {
    SetValueText(FDefaultValue);
  }
  ThvCustomSpinEdit::mouseDoubleClickEvent(event);
}

bool ThvSpinEditInteger::event(QEvent* event) {
  const bool result = ThvCustomSpinEdit::event(event);
  // Focus moved inside the window while it was inactive reaches no control
  // as a focus event; the window's activation, sent to every control before
  // the focus returns, shows it.
  if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate) {
    FollowFocus();
  }
  return result;
}

void ThvSpinEditInteger::focusInEvent(QFocusEvent* event) {
  ThvCustomSpinEdit::focusInEvent(event);
  FollowFocus();
}

void ThvSpinEditInteger::focusOutEvent(QFocusEvent* event) {
  ThvCustomSpinEdit::focusOutEvent(event);
  FollowFocus();
}

void ThvSpinEditInteger::FollowFocus() {
  // The field is entered while it is its window's focus control. Focus that
  // goes to another window or a popup and comes back never leaves it.
  const bool entered = window()->focusWidget() == this;
  if (entered == FEntered) {
    return;
  }
  FEntered = entered;
  if (entered) {
    Enter();
  } else {
    Leave();
  }
}

void ThvSpinEditInteger::Enter() {
  RemovePercent();
  // Select all, however the focus came. A left press into the text that
  // brought it places the caret right after, which leaves the text
  // unselected exactly when the left button went down on the text itself.
  if (FAutoSelect) {
    selectAll();
  } else {
    deselect();  // the line edit selects all on Tab by itself
  }
  if (FAutoDefault) {
    FDefaultValue = GetValue();
  }
}

void ThvSpinEditInteger::Leave() {
  const int v = CheckValue(GetValue());
  if (v == FDefaultValue || CanChange()) {
    SetValueText(GetValue());  // normalised: clamped, leading zeros dropped
  } else {
    SetValue(FDefaultValue);  // the owner refused the typed value
    if (OnChange) {
      OnChange(this);
    }
  }
  if (FPercentage && !text().isEmpty() && !text().endsWith(u'%')) {
    setText(text() + u'%');
  }
  StopDrag();
}

std::unique_ptr<QMenu> ThvSpinEditInteger::CreateContextMenu() {
  auto menu = std::make_unique<QMenu>(this);
  const bool editable = EditingAllowed();
  const bool selected = hasSelectedText();
  const bool shown = echoMode() == QLineEdit::Normal;
  // An editing action checks again when it runs: the field may have changed
  // while the menu was open.
  auto add = [&](const char* text, QKeySequence::StandardKey key, bool enabled, bool edits,
                 std::function<void()> act) {
    QString caption = QLineEdit::tr(text);
    const QString shortcut = QKeySequence(key).toString(QKeySequence::NativeText);
    if (!shortcut.isEmpty()) {
      caption += u'\t' + shortcut;
    }
    QAction* action = menu->addAction(caption);
    action->setEnabled(enabled);
    connect(action, &QAction::triggered, this, [this, act = std::move(act), edits] {
      if (!edits || EditingAllowed()) {
        act();
      }
    });
  };
  const bool pastable = !QGuiApplication::clipboard()->text().isEmpty();
  add("&Undo", QKeySequence::Undo, editable && isUndoAvailable(), true, [this] { undo(); });
  add("&Redo", QKeySequence::Redo, editable && isRedoAvailable(), true, [this] { redo(); });
  menu->addSeparator();
  add("Cu&t", QKeySequence::Cut, editable && selected && shown, true, [this] { cut(); });
  add("&Copy", QKeySequence::Copy, selected && shown, false, [this] { copy(); });
  add("&Paste", QKeySequence::Paste, editable && pastable, true, [this] { paste(); });
  add("Delete", QKeySequence::UnknownKey, editable && selected, true, [this] { del(); });
  menu->addSeparator();
  const bool allSelected = selectedText() == text();
  add("Select All", QKeySequence::SelectAll, !text().isEmpty() && !allSelected, false,
      [this] { selectAll(); });
  return menu;
}

void ThvSpinEditInteger::contextMenuEvent(QContextMenuEvent* event) {
  CreateContextMenu()->exec(event->globalPos());
}

// Dropped text is pasted text: refused on the same terms.
void ThvSpinEditInteger::dragEnterEvent(QDragEnterEvent* event) {
  if (!EditingAllowed()) {
    event->ignore();
    return;
  }
  ThvCustomSpinEdit::dragEnterEvent(event);
}

void ThvSpinEditInteger::dropEvent(QDropEvent* event) {
  if (!EditingAllowed()) {
    event->ignore();
    return;
  }
  ThvCustomSpinEdit::dropEvent(event);
}
