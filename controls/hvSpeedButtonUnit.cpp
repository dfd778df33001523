/*
 * Implements the flat speed button. The button under the pointer is found through one 100 ms timer
 * shared by all buttons, which asks which widget lies under the cursor and follows one button at a
 * time. Mouse press, move and release drive FState between up, down and exclusive. A nonzero
 * GroupIndex makes buttons with the same parent exclusive through NotifyGroup and ButtonPressed.
 * paintEvent picks the fill and bevel from FState, the hover flag and TransparentMode, and draws
 * the matching image from a glyph strip of up to four.
 */
#include "controls/hvSpeedButtonUnit.h"

#include <QApplication>
#include <QCursor>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcutEvent>
#include <QTimer>
#include <algorithm>
#include <optional>

namespace {

// Shared hover watch of all speed buttons.
QTimer* gHoverTimer = nullptr;
// The count of live buttons; the first creates the shared timer and the last deletes it.
int gInstances = 0;
// The one button whose HoverCheck the timer currently calls; it is cleared when that button stops
// tracking or is destroyed.
ThvSpeedButton* gTrackedButton = nullptr;

QWidget* ControlUnderCursor() {
  return QApplication::widgetAt(QCursor::pos());
}

}  // namespace

ThvSpeedButton::ThvSpeedButton(QWidget* parent) : QWidget(parent) {
  if (gInstances++ == 0) {
    // The timer has no parent, so its lifetime rests on the instance count alone.
    gHoverTimer = new QTimer();
    gHoverTimer->setInterval(100);
  }
  setMouseTracking(true);  // hover is followed through plain mouse moves
  setFont(ControlFont());
  resize(25, 25);
}

ThvSpeedButton::~ThvSpeedButton() {
  // Stops the shared timer if it belongs to this button, before the count can drop to zero and the
  // timer is deleted.
  StopTracking();
  if (gTrackedButton == this) {
    gTrackedButton = nullptr;
  }
  if (--gInstances == 0) {
    delete gHoverTimer;
    gHoverTimer = nullptr;
  }
}

ThvSpeedButton* ThvSpeedButton::TrackedButton() {
  return gTrackedButton;
}
QTimer* ThvSpeedButton::HoverTimer() {
  return gHoverTimer;
}

// ---- Properties ----

void ThvSpeedButton::SetCaption(const QString& caption) {
  if (FCaption == caption) {
    return;
  }
  FCaption = caption;
  if (FShortcutId != 0) {
    releaseShortcut(FShortcutId);
    FShortcutId = 0;
  }
  const QKeySequence mnemonic = QKeySequence::mnemonic(caption);
  if (!mnemonic.isEmpty()) {
    FShortcutId = grabShortcut(mnemonic);
  }
  update();
}

TColor ThvSpeedButton::Color() const {
  const QWidget* parent = parentWidget();
  // With ParentColor, the colour is read live from the parent's palette on each call; without a
  // parent, FColor is used.
  if (FParentColor && parent != nullptr) {
    return FromQColor(parent->palette().color(parent->backgroundRole()));
  }
  return FColor;
}

void ThvSpeedButton::SetColor(TColor color) {
  // Counts as a change when ParentColor was on even if FColor is equal, since the colour on screen
  // came from the parent.
  const bool changed = FColor != color || FParentColor;
  FColor = color;
  FParentColor = false;
  DeriveAndRepaint(changed);
}

void ThvSpeedButton::SetParentColor(bool value) {
  const bool changed = FParentColor != value;
  FParentColor = value;
  DeriveAndRepaint(changed);
}

namespace {

// Stores `value`; whether that changed anything.
template <class T>
bool Store(T& field, const T& value) {
  if (field == value) {
    return false;
  }
  field = value;
  return true;
}

}  // namespace

#define OV_SETTER(Name, Type)                  \
  void ThvSpeedButton::Set##Name(Type value) { \
    if (Store(F##Name, value)) {               \
      update();                                \
    }                                          \
  }
OV_SETTER(ColorFocused, TColor)
OV_SETTER(ColorDown, TColor)
OV_SETTER(ColorBorder, TColor)
OV_SETTER(ColorHighLight, TColor)
OV_SETTER(ColorShadow, TColor)
OV_SETTER(NumGlyphs, TNumGlyphs)
OV_SETTER(Layout, TFlatButtonLayout)
OV_SETTER(Spacing, int)
OV_SETTER(TransparentMode, TTransparentMode)
#undef OV_SETTER

#define OV_ADV_SETTER(Name)                          \
  void ThvSpeedButton::Set##Name(TAdvColors value) { \
    DeriveAndRepaint(Store(F##Name, value));         \
  }
OV_ADV_SETTER(AdvColorFocused)
OV_ADV_SETTER(AdvColorDown)
OV_ADV_SETTER(AdvColorBorder)
#undef OV_ADV_SETTER

void ThvSpeedButton::SetUseAdvColors(bool value) {
  // UseAdvColors and ParentColor switch together, so derived colours always start from the
  // parent's colour.
  const bool changed = FUseAdvColors != value || FParentColor != value;
  FUseAdvColors = value;
  FParentColor = value;
  DeriveAndRepaint(changed);
}

// The focused, down and border colours are recomputed from Color() and their step values only
// while UseAdvColors is on; otherwise the stored colours stand as set.
void ThvSpeedButton::DeriveColors() {
  if (!FUseAdvColors) {
    return;
  }
  const TColor base = Color();
  FColorFocused = DeriveAdvColor(base, FColorFocused, FAdvColorFocused, false);
  FColorDown = DeriveAdvColor(base, FColorDown, FAdvColorDown, true);
  FColorBorder = DeriveAdvColor(base, FColorBorder, FAdvColorBorder, true);
}

void ThvSpeedButton::DeriveAndRepaint(bool changed) {
  // Takes a snapshot before deriving, so a repaint happens when the caller reports a change or
  // derivation moved any colour.
  const TColor focused = FColorFocused, down = FColorDown, border = FColorBorder;
  DeriveColors();
  if (changed || focused != FColorFocused || down != FColorDown || border != FColorBorder) {
    update();
  }
}

void ThvSpeedButton::SetMargin(int value) {
  // Values below -1 are ignored.
  if (value >= -1 && Store(FMargin, value)) {
    update();
  }
}

void ThvSpeedButton::SetGlyph(const QImage& glyph) {
  if (FGlyph == glyph) {
    return;
  }
  FGlyph = glyph;
  // The count is inferred only when the strip's width is a whole multiple of its height: 64 by 16
  // gives 4 images, and 80 by 16 gives 5, which is over 4 and so becomes 1. Any other width keeps
  // the current NumGlyphs.
  if (!glyph.isNull() && glyph.height() > 0 && glyph.width() % glyph.height() == 0) {
    const int count = glyph.width() / glyph.height();
    FNumGlyphs = count > 4 ? 1 : count;
  }
  update();
}

// ---- Grouping ----

void ThvSpeedButton::SetDown(bool value) {
  // A button with no group cannot stay down.
  if (FGroupIndex == 0) {
    value = false;
  }
  // A down button refuses to go up unless AllowAllUp is set.
  if (value == FDown || (FDown && !FAllowAllUp)) {
    return;
  }
  FDown = value;
  if (value) {
    // FState becomes exclusive, and NotifyGroup then raises the group's other down button.
    if (FState == StateUp) {
      update();
    }
    FState = StateExclusive;
    NotifyGroup();
  } else {
    FState = StateUp;
    // repaint draws at once rather than waiting for the event loop.
    repaint();
  }
}

void ThvSpeedButton::SetGroupIndex(int value) {
  FGroupIndex = value;
  // Notifying the group also copies this button's AllowAllUp into every sibling with the same
  // GroupIndex.
  NotifyGroup();
}

void ThvSpeedButton::SetAllowAllUp(bool value) {
  FAllowAllUp = value;
  NotifyGroup();
}

void ThvSpeedButton::NotifyGroup() {
  QWidget* parent = parentWidget();
  if (FGroupIndex == 0 || parent == nullptr) {
    return;
  }
  // Only direct children of the same parent count as the group; qobject_cast skips children that
  // are not speed buttons.
  const QObjectList children = parent->children();
  for (QObject* child : children) {
    if (auto* button = qobject_cast<ThvSpeedButton*>(child); button != nullptr && button != this) {
      button->ButtonPressed(FGroupIndex, this);
    }
  }
}

void ThvSpeedButton::ButtonPressed(int groupIndex, ThvSpeedButton* sender) {
  if (groupIndex != FGroupIndex || sender == this) {
    return;
  }
  // A sibling goes up only while the sender is down and the sibling is down too.
  if (sender->Down() && FDown) {
    FDown = false;
    FState = StateUp;
    update();
  }
  FAllowAllUp = sender->AllowAllUp();
}

void ThvSpeedButton::Click() {
  if (parentWidget() != nullptr) {
    // Hands FModalResult to SetFormModalResult, only for a button with a parent, before OnClick
    // runs.
    SetFormModalResult(this, FModalResult);
  }
  if (OnClick) {
    OnClick(this);
  }
}

// ---- Hover tracking ----

void ThvSpeedButton::MouseEntered() {
  if (isEnabled() && !FMouseInControl) {
    FMouseInControl = true;
    update();
  }
}

void ThvSpeedButton::MouseLeft() {
  if (isEnabled() && FMouseInControl && !FDragging) {
    FMouseInControl = false;
    StopTracking();
    update();
  }
}

void ThvSpeedButton::StopTracking() {
  if (gTrackedButton == this) {
    gHoverTimer->stop();
    gTrackedButton = nullptr;
  }
}

void ThvSpeedButton::UpdateTracking() {
  if (!isEnabled()) {
    return;
  }
  // The flag is set to the opposite first so that MouseEntered or MouseLeft
  // does its work and brings the flag and the drawing up to date.
  const bool under = ControlUnderCursor() == this;
  FMouseInControl = !under;
  if (under) {
    MouseEntered();
  } else {
    MouseLeft();
  }
}

void ThvSpeedButton::HoverCheck() {
  // Called on each timer tick. MouseLeft does nothing while dragging, so a pressed button keeps
  // its hover look until release.
  if (ControlUnderCursor() != this) {
    MouseLeft();
  }
}

// ---- Mouse ----

bool ThvSpeedButton::IsInside(const QPoint& p) const {
  // The bottom edge row counts as inside.
  return p.x() >= 0 && p.x() < width() && p.y() >= 0 && p.y() <= height();
}

void ThvSpeedButton::mousePressEvent(QMouseEvent* event) {
  if (OnMouseDown) {
    // OnMouseDown runs before the button and enabled checks.
    OnMouseDown(this, event->button(), event->position().toPoint());
  }
  if (event->button() != Qt::LeftButton || !isEnabled()) {
    return;
  }
  // A down group button keeps its exclusive state; otherwise the press shows the down state.
  if (!FDown) {
    FState = StateDown;
    update();
  }
  FDragging = true;
}

void ThvSpeedButton::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  if (OnMouseMove) {
    OnMouseMove(this, event->buttons() & Qt::LeftButton ? Qt::LeftButton : Qt::NoButton, p);
  }
  // On the first move over this button it takes over the shared timer: the previous button gets
  // MouseLeft, the timer's old connections are dropped and it is reconnected to this button. This
  // happens only while the application has an active window.
  if (gTrackedButton != this && ControlUnderCursor() == this) {
    if (gTrackedButton != nullptr) {
      gTrackedButton->MouseLeft();
    }
    if (QApplication::activeWindow() != nullptr) {
      gHoverTimer->stop();
      gTrackedButton = this;
      gHoverTimer->disconnect();
      connect(gHoverTimer, &QTimer::timeout, this, &ThvSpeedButton::HoverCheck);
      gHoverTimer->start();
      MouseEntered();
    }
  }
  if (FDragging) {
    // While dragging, a down button stays exclusive; otherwise the button shows down with the
    // pointer inside and up outside, so dragging off it shows release.
    TButtonState state = FDown ? StateExclusive : (IsInside(p) ? StateDown : StateUp);
    if (state != FState) {
      FState = state;
      update();
    }
  }
}

void ThvSpeedButton::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  if (OnMouseUp) {
    OnMouseUp(this, event->button(), p);
  }
  if (!FDragging) {
    return;
  }
  FDragging = false;
  const bool inside = IsInside(p);
  // An ungrouped button returns to up and clears the hover flag; UpdateTracking below sets the
  // flag again from the real pointer position.
  if (FGroupIndex == 0) {
    FState = StateUp;
    FMouseInControl = false;
    if (inside) {
      update();
    }
  } else if (inside) {
    // A grouped button released inside toggles through SetDown, which is subject to AllowAllUp.
    SetDown(!FDown);
    if (FDown) {
      repaint();
    }
  } else {
    // A grouped button released outside goes back to exclusive if it is down.
    if (FDown) {
      FState = StateExclusive;
    }
    repaint();
  }
  // Click fires only for a release inside. Outside, MouseLeft can act now because FDragging is
  // already false.
  if (inside) {
    Click();
  } else {
    MouseLeft();
  }
  UpdateTracking();
}

void ThvSpeedButton::mouseDoubleClickEvent(QMouseEvent* event) {
  // The second press of a double click still presses the button.
  mousePressEvent(event);
  // mousePressEvent does not change FDown, so OnDblClick fires only for a button that was already
  // down.
  if (event->button() == Qt::LeftButton && FDown && OnDblClick) {
    OnDblClick(this);
  }
}

void ThvSpeedButton::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  if (OnMouseEnter) {
    OnMouseEnter(this);
  }
}

void ThvSpeedButton::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  if (OnMouseLeave) {
    OnMouseLeave(this);
  }
}

void ThvSpeedButton::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  switch (event->type()) {
    case QEvent::EnabledChange:
      // Disabling drops the hover flag, any drag and the shared timer; enabling returns to
      // exclusive for a down group button and to up otherwise.
      if (!isEnabled()) {
        FMouseInControl = false;
        FState = StateDisabled;
        FDragging = false;
        StopTracking();
      } else if (FState == StateDisabled) {
        FState = FDown && FGroupIndex != 0 ? StateExclusive : StateUp;
      }
      UpdateTracking();
      update();
      break;
    case QEvent::ParentChange:
    case QEvent::PaletteChange:
      // With UseAdvColors, a new parent or palette turns ParentColor on and derives the colours
      // again from the parent's colour.
      if (FUseAdvColors) {
        FParentColor = true;
        DeriveColors();
      }
      update();
      break;
    default:
      break;
  }
}

bool ThvSpeedButton::event(QEvent* event) {
  if (event->type() == QEvent::Shortcut &&
      static_cast<QShortcutEvent*>(event)->shortcutId() == FShortcutId) {
    // Clicks only while enabled, but consumes its own shortcut either way.
    if (isEnabled()) {
      Click();
    }
    return true;
  }
  return QWidget::event(event);
}

// ---- Painting ----

QImage ThvSpeedButton::GlyphImage() const {
  // The count is floored at 1 so the division below never divides by zero; w is the width of one
  // image in the strip.
  const int count = std::max(FNumGlyphs, 1);
  const int w = FGlyph.width() / count;
  int index = 0;
  switch (FState) {
    case StateDisabled:
      index = FNumGlyphs >= 2 ? 1 : 0;
      break;
    case StateDown:
      index = FNumGlyphs >= 3 ? 2 : 0;
      break;
    case StateExclusive:
      // Exclusive uses image 4 of a 4-image strip, image 3 of a 3-image strip, and image 1
      // otherwise.
      index = FNumGlyphs == 4 ? 3 : (FNumGlyphs == 3 ? 2 : 0);
      break;
    case StateUp:
      break;
  }
  QImage image =
      FGlyph.copy(index * w, 0, w, FGlyph.height()).convertToFormat(QImage::Format_RGB32);
  // A single image has no disabled variant, so CreateDisabledGlyph makes one from it.
  if (FState == StateDisabled && FNumGlyphs == 1) {
    image = CreateDisabledGlyph(image, clBlack, clBtnFace, true, clBtnShadow, clBtnHighlight);
  }
  // The bottom-left pixel is the transparent colour.
  const QRgb mask = image.pixel(0, image.height() - 1);
  QImage result = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < result.height(); ++y) {
    for (int x = 0; x < result.width(); ++x) {
      if (result.pixel(x, y) == mask) {
        result.setPixel(x, y, 0);
      }
    }
  }
  return result;
}

TButtonLayout ThvSpeedButton::CurrentLayout() const {
  // Down and exclusive states shift the glyph and caption one pixel right and one pixel down.
  const QPoint offset = FState == StateDown || FState == StateExclusive ? QPoint(1, 1) : QPoint();
  return CalcButtonLayout(font(), rect(), offset, FLayout, FSpacing, FMargin, FGlyph, FNumGlyphs,
                          FCaption);
}

QRect ThvSpeedButton::TextBounds() const {
  return CurrentLayout().TextBounds;
}

QPoint ThvSpeedButton::GlyphPos() const {
  return CurrentLayout().GlyphPos;
}

void ThvSpeedButton::paintEvent(QPaintEvent*) {
  QPainter canvas(this);
  canvas.setFont(font());
  const TButtonLayout layout = CurrentLayout();

  // Background.
  std::optional<TColor> fill;
  const TColor color = Color();
  switch (FState) {
    case StateUp:
      if (FMouseInControl) {
        fill = FColorFocused;
      } else if (FTransparentMode == tmNone) {
        fill = color;
      }
      break;
    case StateDisabled:
      if (FTransparentMode == tmNone || FMouseInControl) {
        fill = color;
      }
      break;
    case StateDown:
      if (FTransparentMode == tmNone || FMouseInControl) {
        fill = FColorDown;
      }
      break;
    case StateExclusive:
      if (FMouseInControl) {
        fill = FColorFocused;
      } else if (FTransparentMode == tmNone) {
        fill = FColorDown;
      }
      break;
  }
  // tmAlways never fills, not even while hovered or pressed.
  if (FTransparentMode == tmAlways) {
    fill.reset();
  }
  if (fill) {
    canvas.fillRect(rect(), ToQColor(*fill));
  }

  // Frame.
  switch (FState) {
    case StateDisabled:
      DrawBevelFrame(canvas, rect(), FColorBorder, FColorBorder, 1);
      break;
    case StateDown:
    case StateExclusive:
      // Pressed states draw the bevel with the highlight and shadow colours in the reverse order
      // of the hovered up state.
      DrawBevelFrame(canvas, rect(), FColorShadow, FColorHighLight, 1);
      break;
    case StateUp:
      if (FMouseInControl) {
        DrawBevelFrame(canvas, rect(), FColorHighLight, FColorShadow, 1);
      } else {
        DrawBevelFrame(canvas, rect(), FColorBorder, FColorBorder, 1);
      }
      break;
  }

  if (!FGlyph.isNull()) {
    canvas.drawImage(layout.GlyphPos, GlyphImage());
  }

  const int flags = Qt::TextSingleLine | Qt::AlignCenter | Qt::TextShowMnemonic;
  // Disabled text is embossed: highlight offset by (1, 1), then shadow drawn over it.
  if (FState == StateDisabled) {
    canvas.setPen(ToQColor(clBtnHighlight));
    DrawTextBlock(canvas, layout.TextBounds.translated(1, 1), flags, FCaption);
    canvas.setPen(ToQColor(clBtnShadow));
  } else {
    canvas.setPen(palette().color(QPalette::ButtonText));
  }
  DrawTextBlock(canvas, layout.TextBounds, flags, FCaption);
}
