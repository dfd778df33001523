/*
 * Implements a gradient push button on QWidget. ThvCustomButton turns mouse, Space, mnemonic and
 * action input into pressed and tracking state. A completed press calls the virtual Clicked. In
 * ThvButton, Clicked toggles the group's down state and then calls Click, which hands the modal
 * result to the window before running OnClick or the action. ThvButton also filters its top-level
 * window's Enter and Escape keys. It follows application-wide focus changes to decide which button
 * shows as the default.
 */
#include "controls/hvButton.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QShortcutEvent>

namespace {

// Halves with rounding toward minus infinity, where plain / truncates toward zero: -3 gives -2,
// not -1, and 5 gives 2.
int FloorDiv2(int v) {
  return v >= 0 ? v / 2 : -((-v + 1) / 2);
}

// Plain Enter or Esc: no Shift, Ctrl or Alt (the keypad flag does not count).
bool IsPlainDialogKey(const QKeyEvent* key) {
  return (key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) == 0;
}

}  // namespace

// ---- ThvCustomButton ----

ThvCustomButton::ThvCustomButton(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);  // the face covers every pixel
  setFocusPolicy(Qt::TabFocus);           // clicks take the focus by hand
  setFont(ControlFont());
  resize(76, 24);
}

ThvCustomButton::~ThvCustomButton() = default;

// Shared tail of the generated setters: it repaints only when the value really changed, so storing
// the same value again costs nothing.
void ThvCustomButton::ChangeAndRedraw(bool changed) {
  if (changed) {
    update();
  }
}

// Each expansion defines Set<Name>, which compares the value with F<Name>, stores it and schedules
// a repaint through ChangeAndRedraw only if it differed.
#define OV_SETTER(Class, Name, Type)       \
  void Class::Set##Name(Type value) {      \
    const bool changed = F##Name != value; \
    F##Name = value;                       \
    ChangeAndRedraw(changed);              \
  }
OV_SETTER(ThvCustomButton, Color, TColor)
OV_SETTER(ThvCustomButton, ParentColor, bool)
OV_SETTER(ThvCustomButton, BorderColor, TColor)
OV_SETTER(ThvCustomButton, GradientTop, TColor)
OV_SETTER(ThvCustomButton, GradientBottom, TColor)
OV_SETTER(ThvCustomButton, DownGradientTop, TColor)
OV_SETTER(ThvCustomButton, DownGradientBottom, TColor)
OV_SETTER(ThvCustomButton, UseDownGradient, bool)
OV_SETTER(ThvCustomButton, DownFontColor, TColor)
OV_SETTER(ThvCustomButton, AlignmentVertical, TAlignmentVertical)
OV_SETTER(ThvCustomButton, LightTextStyle, bool)
OV_SETTER(ThvCustomButton, TextHighlightColor, TColor)
OV_SETTER(ThvCustomButton, TextShadowColor, TColor)
OV_SETTER(ThvCustomButton, TextShadowDepth, int)
OV_SETTER(ThvCustomButton, FlatFlag, bool)
#undef OV_SETTER

void ThvCustomButton::SetHotTrack(bool value) {
  // Hot tracking also drives FlatFlag. The redraw decision here looks only at the hot-track
  // change, while SetFlatFlag repaints by itself if the flag changed.
  const bool changed = FHotTrack != value;
  FHotTrack = value;
  SetFlatFlag(value);
  ChangeAndRedraw(changed);
}

// An equal caption returns early, so the shortcut is not grabbed again. A new caption regrabs its
// mnemonic and repaints synchronously through RepaintNow.
void ThvCustomButton::SetCaption(const QString& caption) {
  if (FCaption == caption) {
    return;
  }
  FCaption = caption;
  UpdateShortcut();
  RepaintNow();
}

void ThvCustomButton::SetTabStop(bool value) {
  // TabStop lives only in the focus policy: off means NoFocus, and on restores TabFocus, the
  // constructor's default.
  setFocusPolicy(value ? Qt::TabFocus : Qt::NoFocus);
}

// The old action's connections to this button are cut first, so a replaced action no longer
// updates it, and passing nullptr only detaches. A new action's text and enabled state are copied
// at once.
void ThvCustomButton::SetAction(QAction* action) {
  if (FAction != nullptr) {
    disconnect(FAction, nullptr, this, nullptr);
  }
  FAction = action;
  if (action != nullptr) {
    connect(action, &QAction::changed, this, &ThvCustomButton::ActionChanged);
    ActionChanged();
  }
}

void ThvCustomButton::ActionChanged() {
  // FAction is a QPointer, so it reads null here once the action has been destroyed.
  if (FAction == nullptr) {
    return;
  }
  SetCaption(FAction->text());
  setEnabled(FAction->isEnabled());
}

TColor ThvCustomButton::CornerColor() const {
  const QWidget* parent = parentWidget();
  // Without a parent, Color is used even while ParentColor is set.
  if (FParentColor && parent != nullptr) {
    return FromQColor(parent->palette().color(parent->backgroundRole()));
  }
  return ColorToRGB(FColor);
}

void ThvCustomButton::Click() {
  // The QPointer notices if SetFormModalResult destroyed this button, and then no handler runs.
  QPointer<ThvCustomButton> self(this);
  SetFormModalResult(this, FModalResult);
  if (self == nullptr) {
    return;
  }
  // OnClick takes priority; the action is triggered only when no OnClick is assigned.
  if (OnClick) {
    OnClick(this);
  } else if (FAction != nullptr) {
    FAction->trigger();
  }
}

void ThvCustomButton::SetIsDefault(bool value) {
  if (FIsDefault != value) {
    FIsDefault = value;
    RepaintNow();
  }
}

// Any earlier grab is released first, so at most one mnemonic shortcut is registered. Example:
// "&Focused" grabs Alt+F, and a caption without & grabs nothing.
void ThvCustomButton::UpdateShortcut() {
  if (FShortcutId != 0) {
    releaseShortcut(FShortcutId);
    FShortcutId = 0;
  }
  const QKeySequence mnemonic = QKeySequence::mnemonic(FCaption);
  if (!mnemonic.isEmpty()) {
    FShortcutId = grabShortcut(mnemonic);
  }
}

void ThvCustomButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !isEnabled()) {
    return;
  }
  // If setFocus did not leave the focus here, the press is dropped, so such a button never shows
  // pressed.
  if (FFocusEnabled) {
    setFocus(Qt::MouseFocusReason);
    if (!hasFocus()) {
      return;
    }
  }
  FPressed = true;
  FTracking = true;
  // Redraw is the subclass hook; ThvButton's version calls update, which Qt merges with the one
  // below.
  Redraw();
  update();
}

void ThvCustomButton::mouseMoveEvent(QMouseEvent* event) {
  if (!FTracking) {
    return;
  }
  const QPoint p = event->position().toPoint();
  // While tracking, dragging out shows the face up and dragging back in shows it pressed again,
  // without ending the press.
  const bool inside = p.x() >= 0 && p.x() < width() && p.y() >= 0 && p.y() < height();
  if (inside != FPressed) {
    FPressed = inside;
    update();
  }
}

void ThvCustomButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !FTracking) {
    return;
  }
  // Tracking ends before Clicked runs, and a release outside GetHotRect ends the press with no
  // click.
  FTracking = false;
  FPressed = false;
  // The guard lets update be skipped if the button was destroyed during Clicked.
  QPointer<ThvCustomButton> self(this);
  if (GetHotRect().contains(event->position().toPoint())) {
    Clicked();
  }
  if (self != nullptr) {
    update();
  }
}

void ThvCustomButton::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  // MouseInside is kept even without hot tracking, but only the hot-tracked face draws a hover
  // look, so only then is a repaint needed.
  FMouseInside = true;
  if (OnMouseEnter) {
    OnMouseEnter(this);
  }
  if (FHotTrack) {
    update();
  }
}

void ThvCustomButton::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  FMouseInside = false;
  if (OnMouseLeave) {
    OnMouseLeave(this);
  }
  if (FHotTrack) {
    update();
  }
}

void ThvCustomButton::keyPressEvent(QKeyEvent* event) {
  // Alt+Space is passed on rather than pressing the button, and SpaceClicks lets a subclass opt
  // out. The press only marks state; the click comes on release.
  if (event->key() == Qt::Key_Space && !(event->modifiers() & Qt::AltModifier) && SpaceClicks()) {
    FSpacePressed = true;
    FPressed = true;
    update();
    return;
  }
  // Enter and Esc travel up to the window, where the default and cancel
  // buttons watch for them.
  QWidget::keyPressEvent(event);
}

void ThvCustomButton::keyReleaseEvent(QKeyEvent* event) {
  // Auto-repeated releases while Space is held are passed on, so holding Space does not click over
  // and over.
  if (event->key() != Qt::Key_Space || event->isAutoRepeat()) {
    QWidget::keyReleaseEvent(event);
    return;
  }
  FPressed = false;
  QPointer<ThvCustomButton> self(this);
  // Only a press that started here clicks; a Space pressed elsewhere and released on this button
  // just clears FPressed.
  if (FSpacePressed) {
    FSpacePressed = false;
    Clicked();
  }
  if (self != nullptr) {
    update();
  }
}

void ThvCustomButton::focusInEvent(QFocusEvent* event) {
  // With focus disabled, both the base handler and the immediate repaint are skipped.
  if (!FFocusEnabled) {
    return;
  }
  QWidget::focusInEvent(event);
  RepaintNow();
}

void ThvCustomButton::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
}

void ThvCustomButton::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The press state is cleared before the repaint below, so the disabled face never draws pressed.
  if (event->type() == QEvent::EnabledChange && !isEnabled()) {
    // A disabled button gets no release: the press ends here, without a click.
    FPressed = false;
    FTracking = false;
    FSpacePressed = false;
  }
  switch (event->type()) {
    case QEvent::EnabledChange:
    case QEvent::FontChange:
    case QEvent::LayoutDirectionChange:
    case QEvent::PaletteChange:
      update();
      break;
    default:
      break;
  }
}

bool ThvCustomButton::event(QEvent* event) {
  // A matching mnemonic clicks at once, without the press look, and only while the button is
  // visible and enabled; other shortcuts fall through to QWidget.
  if (event->type() == QEvent::Shortcut) {
    auto* shortcut = static_cast<QShortcutEvent*>(event);
    if (shortcut->shortcutId() == FShortcutId && CanFocus()) {
      Click();
      return true;
    }
  }
  if (event->type() == QEvent::ParentChange) {
    update();  // the corner colour follows the new parent
  }
  return QWidget::event(event);
}

// ---- ThvButton ----

ThvButton::ThvButton(QWidget* parent) : ThvCustomButton(parent) {
  // Listens to every focus change in the application, and FocusChanged filters by window. The
  // connection is kept so the destructor can break it.
  FFocusConnection = connect(qApp, &QApplication::focusChanged, this,
                             [this](QWidget*, QWidget* now) { FocusChanged(now); });
  SetIsDefault(FDefault);
  // A button created with a parent watches that parent's window at once. Without a parent,
  // window() is the button itself, and showEvent or a parent change installs the filter later.
  WatchWindow();
}

ThvButton::~ThvButton() {
  // QWidget's destructor still reports focus changes; this part is gone by then.
  disconnect(FFocusConnection);
  if (FWatchedWindow != nullptr) {
    FWatchedWindow->removeEventFilter(this);
  }
}

void ThvButton::SetAlignment(TAlignment value) {
  if (FAlignment != value) {
    FAlignment = value;
    update();
  }
}

void ThvButton::SetShowFocusRect(bool value) {
  if (FShowFocusRect != value) {
    FShowFocusRect = value;
    update();
  }
}

// Stores the setting and reapplies the focus rule, so whether the button shows as default depends
// on what has the focus now.
void ThvButton::SetDefault(bool value) {
  FDefault = value;
  RecomputeDefault();
}

void ThvButton::SetDown(bool value) {
  // Ungrouped buttons are never down. Without AllowAllUp, a down button cannot be raised by
  // SetDown(false); it rises only when another group member goes down.
  if (FGroupIndex == 0) {
    value = false;
  }
  if (value == FDown || (FDown && !FAllowAllUp && !value)) {
    return;
  }
  FDown = value;
  // IsDown reads 3 as down, and 0 is up.
  SetState(value ? 3 : 0);
  update();
  if (value) {
    // Only going down notifies siblings, which then drop their own down state.
    BroadcastGroup();
  }
}

void ThvButton::SetGroupIndex(int value) {
  // Changing the index broadcasts too, so siblings copy this button's AllowAllUp, and a down
  // sibling in the new group is raised if this button is down.
  FGroupIndex = value;
  BroadcastGroup();
}

void ThvButton::SetAllowAllUp(bool value) {
  FAllowAllUp = value;
  BroadcastGroup();
}

void ThvButton::BroadcastGroup() {
  QWidget* parent = parentWidget();
  if (parent == nullptr) {
    return;
  }
  const QObjectList children = parent->children();
  for (QObject* child : children) {
    // Every ThvButton among the parent's direct children is told, whatever its group; each one
    // filters by group index itself.
    if (auto* button = qobject_cast<ThvButton*>(child); button != nullptr && button != this) {
      button->GroupButtonPressed(FGroupIndex, this);
    }
  }
}

void ThvButton::GroupButtonPressed(int groupIndex, ThvButton* sender) {
  if (groupIndex != FGroupIndex || sender == this) {
    return;
  }
  // Example: A and B are in group 1 and A is down. When B goes down and broadcasts, A sees both
  // itself and the sender down, so A goes up without a broadcast of its own.
  if (sender->Down() && FDown) {
    FDown = false;
    SetState(0);
    update();
  }
  // AllowAllUp is shared: each message from a group member copies its setting, which is how
  // SetAllowAllUp spreads through the group.
  FAllowAllUp = sender->AllowAllUp();
}

void ThvButton::Clicked() {
  if (FGroupIndex != 0) {
    // A grouped button toggles on each click, though SetDown refuses to raise it when AllowAllUp
    // is off; the click runs either way.
    SetDown(!FDown);
  } else {
    Redraw();
  }
  Click();
}

QRect ThvButton::GetCaptionRect() const {
  // Leaves a 5-pixel margin inside the border. Without hot tracking, the caption shifts one pixel
  // right and down while pressed, or while down for grouped buttons.
  QRect r = rect().adjusted(5, 5, -5, -5);
  if (!HotTrack()) {
    const bool pressedLook = FGroupIndex != 0 ? (IsDown() || Pressed()) : Pressed();
    if (pressedLook) {
      r.translate(1, 1);
    }
  }
  return r;
}

QImage ThvButton::MakeDownPattern() const {
  const TColor face = ColorToRGB(Color());
  // The dots are grey on a silver face and silver on any other, so they always differ from the
  // face. They fall where x and y have the same parity.
  const QColor dot = ToQColor(face == clSilver ? clGray : clSilver);
  QImage pattern(8, 8, QImage::Format_RGB32);
  pattern.fill(ToQColor(face));
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      if (x % 2 == y % 2) {
        pattern.setPixelColor(x, y, dot);
      }
    }
  }
  return pattern;
}

// Measuring always centres, while drawing uses the chosen alignment. Both wrap, expand tabs and
// show mnemonics, so measured and drawn text break the same way.
int ThvButton::MeasureFlags() const {
  return Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextExpandTabs | Qt::TextWordWrap |
         Qt::TextShowMnemonic;
}

int ThvButton::DrawFlags() const {
  int align = Qt::AlignHCenter;
  if (FAlignment == taLeftJustify) {
    align = Qt::AlignLeft;
  } else if (FAlignment == taRightJustify) {
    align = Qt::AlignRight;
  }
  // AlignAbsolute keeps left and right from being swapped by a right-to-left layout; DrawCaption
  // handles that direction itself.
  return align | Qt::AlignAbsolute | Qt::AlignTop | Qt::TextExpandTabs | Qt::TextWordWrap |
         Qt::TextShowMnemonic;
}

void ThvButton::PaintFace(QPainter& canvas, TColor top, TColor bottom) {
  const int w = width();
  const int h = height();
  // The corner pixels are painted in the corner colour and then clipped out, so the gradient and
  // border leave them and the corners look cut.
  const QColor corner = ToQColor(CornerColor());
  for (const QPoint& p : {QPoint(0, 0), QPoint(0, h - 1), QPoint(w - 1, 0), QPoint(w - 1, h - 1)}) {
    canvas.fillRect(QRect(p, QSize(1, 1)), corner);
  }
  // The face region: the client rectangle without its corner pixels.
  QRegion face(rect());
  for (const QPoint& p : {QPoint(0, 0), QPoint(0, h - 1), QPoint(w - 1, 0), QPoint(w - 1, h - 1)}) {
    face -= QRegion(QRect(p, QSize(1, 1)));
  }
  canvas.setClipRegion(face);
  FillGradientVertical(canvas, rect(), top, bottom);
  const QColor border = ToQColor(BorderColor());
  // Each border line stops one pixel short of both ends, so it meets the cut corners without
  // covering them.
  canvas.fillRect(QRect(1, 0, w - 2, 1), border);
  canvas.fillRect(QRect(1, h - 1, w - 2, 1), border);
  canvas.fillRect(QRect(0, 1, 1, h - 2), border);
  canvas.fillRect(QRect(w - 1, 1, 1, h - 2), border);
}

QRect ThvButton::CaptionTextRect() const {
  // Example for avCenter on a 76 by 24 button with 13-pixel text: r spans 5 to 19, top = floor((5
  // + 19 - 13) / 2) = 5, and bottom = 18.
  const QRect r = GetCaptionRect();
  const int h = TextBlockHeight(font(), r, MeasureFlags(), Caption());
  int top = r.top();
  int bottom = r.top() + r.height();
  if (AlignmentVertical() == avCenter) {
    top = FloorDiv2(top + bottom - h);
    bottom = top + h;
  } else if (AlignmentVertical() == avBottom) {
    // avBottom keeps the bottom and ends the text one pixel above it; avTop uses the whole
    // rectangle from its top.
    top = bottom - h - 1;
  }
  return QRect(r.left(), top, r.width(), bottom - top);
}

void ThvButton::DrawCaption(QPainter& canvas) {
  QRect r = CaptionTextRect();
  int flags = DrawFlags();
  if (layoutDirection() == Qt::RightToLeft) {
    // Right to left forces right alignment, whatever Alignment says.
    flags = (flags & ~Qt::AlignHorizontal_Mask) | Qt::AlignRight | Qt::AlignAbsolute;
    canvas.setLayoutDirection(Qt::RightToLeft);
  }
  if (isEnabled()) {
    if (flags & Qt::AlignRight) {
      // Right-aligned captions move left by TextShadowDepth, 2 pixels by default.
      r.translate(-TextShadowDepth(), 0);
    }
    DrawTextBlock(canvas, r, flags, Caption());
  } else {
    // Disabled text is drawn twice: first a highlight copy one pixel down and right, then the
    // shadow colour on top.
    canvas.setPen(ToQColor(clBtnHighlight));
    DrawTextBlock(canvas, r.translated(1, 1), flags, Caption());
    canvas.setPen(ToQColor(clBtnShadow));
    DrawTextBlock(canvas, r, flags, Caption());
  }
}

void ThvButton::paintEvent(QPaintEvent*) {
  TColor top = GradientTop();
  TColor bottom = GradientBottom();
  // Without hot tracking the normal gradient is always used; the pressed look then comes only from
  // the caption shift and the down font colour.
  if (HotTrack()) {
    if (!isEnabled()) {
      top = DarkenColor(GradientTop(), 10);
    } else if (IsDown() || Pressed()) {
      // Without a down gradient the colours swap and darken: the bottom colour darkened by 20
      // becomes the top, and the top colour darkened by 10 becomes the bottom.
      top = UseDownGradient() ? DownGradientTop() : DarkenColor(GradientBottom(), 20);
      bottom = UseDownGradient() ? DownGradientBottom() : DarkenColor(GradientTop(), 10);
    } else if (MouseInside()) {
      top = LightenColor(GradientTop(), 30);
    }
  }
  QPainter canvas(this);
  PaintFace(canvas, top, bottom);
  const bool downLook = IsDown() || Pressed();
  canvas.setPen(downLook ? ToQColor(DownFontColor()) : palette().color(QPalette::ButtonText));
  canvas.setFont(font());
  DrawCaption(canvas);
  // The focus frame sits one pixel inside the border, with its corner pixels left out.
  if (hasFocus() && FShowFocusRect) {
    const int w = width();
    const int h = height();
    const QColor focus = ToQColor(LightenColor(BorderColor(), 40));
    canvas.fillRect(QRect(2, 1, w - 4, 1), focus);
    canvas.fillRect(QRect(2, h - 2, w - 4, 1), focus);
    canvas.fillRect(QRect(1, 2, 1, h - 4), focus);
    canvas.fillRect(QRect(w - 2, 2, 1, h - 4), focus);
  }
}

// ---- Default and cancel keys, focus state ----

void ThvButton::WatchWindow() {
  // Moves the filter when the top-level window changes. A button that is its own window watches
  // nothing, and the same window is never filtered twice.
  QWidget* win = window();
  if (win == this || win == FWatchedWindow) {
    return;
  }
  if (FWatchedWindow != nullptr) {
    FWatchedWindow->removeEventFilter(this);
  }
  FWatchedWindow = win;
  win->installEventFilter(this);
}

void ThvButton::showEvent(QShowEvent* event) {
  ThvCustomButton::showEvent(event);
  WatchWindow();
}

bool ThvButton::event(QEvent* event) {
  // After reparenting, the watched window and the default look follow the new window and its
  // focus.
  if (event->type() == QEvent::ParentChange) {
    WatchWindow();
    RecomputeDefault();
  }
  return ThvCustomButton::event(event);
}

bool ThvButton::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FWatchedWindow && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    const bool esc = key->key() == Qt::Key_Escape;
    // Enter clicks only a button currently showing as default, and Esc only a Cancel button. A
    // Shift, Ctrl or Alt modifier, or a hidden or disabled button, lets the key through.
    if (((enter && IsDefault()) || (esc && Cancel())) && IsPlainDialogKey(key) && CanFocus()) {
      Click();
      event->accept();
      return true;
    }
  }
  return ThvCustomButton::eventFilter(watched, event);
}

void ThvButton::FocusChanged(QWidget* now) {
  // Focus moving to nothing or into another window leaves the default look as it is.
  if (now == nullptr || now->window() != window()) {
    return;
  }
  auto* button = qobject_cast<ThvButton*>(now);
  // When a ThvButton of the same Variant or a QPushButton has the focus, only that button shows as
  // default; otherwise each button falls back to its Default setting. Example: with OK as Default
  // and the focus moving to a Cancel ThvButton, OK loses the look and Cancel gains it.
  if ((button != nullptr && button->Variant() == Variant()) || qobject_cast<QPushButton*>(now)) {
    SetIsDefault(now == this);
  } else {
    SetIsDefault(FDefault);
  }
}

void ThvButton::RecomputeDefault() {
  // Applies the rule to the window's current focus widget, or falls back to Default when the
  // window has none.
  QWidget* focused = window()->focusWidget();
  if (focused != nullptr) {
    FocusChanged(focused);
  } else {
    SetIsDefault(FDefault);
  }
}
