// A flat tool-bar style button with an optional glyph strip and caption,
// hover highlighting, a pressed look and grouped latching.
//
// Hover is watched by one process-wide 100 ms timer shared by all speed
// buttons: the button under the pointer becomes the tracked one, and the
// timer notices when the pointer has left it. The timer exists while at least
// one speed button does. GUI thread only.
#pragma once

#include <QImage>
#include <QWidget>
#include <functional>

#include "controls/hvControlUtilities.h"

class QTimer;

using TSpeedNotifyEvent = std::function<void(QObject* Sender)>;
using TSpeedMouseEvent =
    std::function<void(QObject* Sender, Qt::MouseButton Button, const QPoint& Pos)>;

class ThvSpeedButton : public QWidget {
  Q_OBJECT

 public:
  enum TButtonState { StateUp = 0, StateDisabled = 1, StateDown = 2, StateExclusive = 3 };

  explicit ThvSpeedButton(QWidget* parent = nullptr);
  ~ThvSpeedButton() override;

  QString Caption() const { return FCaption; }
  void SetCaption(const QString& caption);
  // Face colour; follows the parent's background while ParentColor.
  TColor Color() const;
  void SetColor(TColor color);
  bool ParentColor() const { return FParentColor; }
  void SetParentColor(bool value);
  TColor ColorFocused() const { return FColorFocused; }
  void SetColorFocused(TColor color);
  TColor ColorDown() const { return FColorDown; }
  void SetColorDown(TColor color);
  TColor ColorBorder() const { return FColorBorder; }
  void SetColorBorder(TColor color);
  TColor ColorHighLight() const { return FColorHighLight; }
  void SetColorHighLight(TColor color);
  TColor ColorShadow() const { return FColorShadow; }
  void SetColorShadow(TColor color);
  TAdvColors AdvColorFocused() const { return FAdvColorFocused; }
  void SetAdvColorFocused(TAdvColors value);
  TAdvColors AdvColorDown() const { return FAdvColorDown; }
  void SetAdvColorDown(TAdvColors value);
  TAdvColors AdvColorBorder() const { return FAdvColorBorder; }
  void SetAdvColorBorder(TAdvColors value);
  bool UseAdvColors() const { return FUseAdvColors; }
  void SetUseAdvColors(bool value);
  TTransparentMode TransparentMode() const { return FTransparentMode; }
  void SetTransparentMode(TTransparentMode value);

  // The glyph strip: NumGlyphs images side by side. Setting it derives
  // NumGlyphs from a strip whose width is a multiple of its height.
  const QImage& Glyph() const { return FGlyph; }
  void SetGlyph(const QImage& glyph);
  TNumGlyphs NumGlyphs() const { return FNumGlyphs; }
  void SetNumGlyphs(TNumGlyphs value);
  TFlatButtonLayout Layout() const { return FLayout; }
  void SetLayout(TFlatButtonLayout value);
  int Spacing() const { return FSpacing; }
  void SetSpacing(int value);
  // Gap between edge and glyph; -1 centres. Values below -1 are refused.
  int Margin() const { return FMargin; }
  void SetMargin(int value);

  int GroupIndex() const { return FGroupIndex; }
  void SetGroupIndex(int value);
  bool Down() const { return FDown; }
  void SetDown(bool value);
  bool AllowAllUp() const { return FAllowAllUp; }
  void SetAllowAllUp(bool value);
  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult value) { FModalResult = value; }

  // State, for painting and inspection.
  TButtonState State() const { return FState; }
  bool MouseInControl() const { return FMouseInControl; }
  bool Dragging() const { return FDragging; }
  // Where the caption and the glyph image go, from the current properties.
  QRect TextBounds() const;
  QPoint GlyphPos() const;

  // Hands ModalResult to the dialog, then raises OnClick.
  virtual void Click();

  // Another button of the same parent went down or changed its group settings.
  void ButtonPressed(int groupIndex, ThvSpeedButton* sender);

  // The button whose hover is being watched, or none; the shared timer.
  static ThvSpeedButton* TrackedButton();
  static QTimer* HoverTimer();

  TSpeedNotifyEvent OnClick;
  TSpeedNotifyEvent OnDblClick;
  TSpeedNotifyEvent OnMouseEnter;
  TSpeedNotifyEvent OnMouseLeave;
  TSpeedMouseEvent OnMouseDown;
  TSpeedMouseEvent OnMouseMove;
  TSpeedMouseEvent OnMouseUp;

 protected:
  void MouseEntered();
  void MouseLeft();
  void StopTracking();
  void UpdateTracking();
  void DeriveColors();
  // Derives the colours and repaints when `changed` or the colours moved.
  void DeriveAndRepaint(bool changed);
  bool IsInside(const QPoint& p) const;
  void SetState(TButtonState state) { FState = state; }

  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void HoverCheck();
  void NotifyGroup();
  QImage GlyphImage() const;
  TButtonLayout CurrentLayout() const;

  QString FCaption;
  TColor FColor = 14805739;
  bool FParentColor = true;
  TColor FColorFocused = 14805739;
  TColor FColorDown = 12965593;
  TColor FColorBorder = 8623776;
  TColor FColorHighLight = clWhite;
  TColor FColorShadow = clBlack;
  TAdvColors FAdvColorFocused = 10;
  TAdvColors FAdvColorDown = 10;
  TAdvColors FAdvColorBorder = 50;
  bool FUseAdvColors = false;
  TTransparentMode FTransparentMode = tmNone;
  QImage FGlyph;
  TNumGlyphs FNumGlyphs = 1;
  TFlatButtonLayout FLayout = fblGlyphTop;
  int FSpacing = 4;
  int FMargin = -1;
  int FGroupIndex = 0;
  bool FDown = false;
  bool FAllowAllUp = false;
  TModalResult FModalResult = mrNone;
  int FShortcutId = 0;

  TButtonState FState = StateUp;
  bool FMouseInControl = false;
  bool FDragging = false;
};
