// The gradient push button: a vertical two-colour face in a one-pixel border
// with cut corners, hot tracking, a focus frame, default and cancel keys,
// modal results and an optional radio-group ("down") behaviour.
//
// State (Pressed, Tracking, MouseInside, SpacePressed, State, IsDefault) is
// changed only by the input handlers and property setters, which then
// schedule a repaint; paintEvent only reads it. GUI thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

#include "controls/hvControlUtilities.h"

class QAction;

enum TAlignmentVertical { avTop, avCenter, avBottom };
enum TAlignment { taLeftJustify, taRightJustify, taCenter };

// Event callbacks receive the control that raised them; unassigned ones are
// skipped.
using TNotifyEvent = std::function<void(QObject* Sender)>;

class ThvCustomButton : public QWidget {
  Q_OBJECT

 public:
  explicit ThvCustomButton(QWidget* parent = nullptr);
  ~ThvCustomButton() override;

  // Face and caption.
  QString Caption() const { return FCaption; }
  void SetCaption(const QString& caption);
  TColor Color() const { return FColor; }
  void SetColor(TColor color);
  bool ParentColor() const { return FParentColor; }
  void SetParentColor(bool value);
  TColor BorderColor() const { return FBorderColor; }
  void SetBorderColor(TColor color);
  TColor GradientTop() const { return FGradientTop; }
  void SetGradientTop(TColor color);
  TColor GradientBottom() const { return FGradientBottom; }
  void SetGradientBottom(TColor color);
  TColor DownGradientTop() const { return FDownGradientTop; }
  void SetDownGradientTop(TColor color);
  TColor DownGradientBottom() const { return FDownGradientBottom; }
  void SetDownGradientBottom(TColor color);
  bool UseDownGradient() const { return FUseDownGradient; }
  void SetUseDownGradient(bool value);
  TColor DownFontColor() const { return FDownFontColor; }
  void SetDownFontColor(TColor color);
  TAlignmentVertical AlignmentVertical() const { return FAlignmentVertical; }
  virtual void SetAlignmentVertical(TAlignmentVertical value);
  bool HotTrack() const { return FHotTrack; }
  virtual void SetHotTrack(bool value);
  // Stored only; they change no drawing.
  bool LightTextStyle() const { return FLightTextStyle; }
  virtual void SetLightTextStyle(bool value);
  TColor TextHighlightColor() const { return FTextHighlightColor; }
  virtual void SetTextHighlightColor(TColor color);
  TColor TextShadowColor() const { return FTextShadowColor; }
  virtual void SetTextShadowColor(TColor color);
  // Shift of right-aligned captions to the left.
  int TextShadowDepth() const { return FTextShadowDepth; }
  virtual void SetTextShadowDepth(int value);
  bool FlatFlag() const { return FFlatFlag; }
  virtual void SetFlatFlag(bool value);
  // Reads a stored "FrameFlat" value of an older form.
  void ReadFrameFlat(bool value) { SetHotTrack(value); }

  // Behaviour.
  bool FocusEnabled() const { return FFocusEnabled; }
  void SetFocusEnabled(bool value) { FFocusEnabled = value; }
  bool TabStop() const { return focusPolicy() != Qt::NoFocus; }
  void SetTabStop(bool value);
  bool Cancel() const { return FCancel; }
  void SetCancel(bool value) { FCancel = value; }
  bool DropDownOnEnter() const { return FDropDownOnEnter; }
  void SetDropDownOnEnter(bool value) { FDropDownOnEnter = value; }
  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult value) { FModalResult = value; }
  // The action run on a click when no OnClick is assigned; the button
  // follows its text and enabled state. Not owned.
  QAction* Action() const { return FAction; }
  void SetAction(QAction* action);

  // State, for painting and inspection.
  bool Pressed() const { return FPressed; }
  bool Tracking() const { return FTracking; }
  bool MouseInside() const { return FMouseInside; }
  bool SpacePressed() const { return FSpacePressed; }
  int State() const { return FState; }  // 0 up, 3 down; 2 counts as down
  bool IsDefault() const { return FIsDefault; }
  // The colour of the four corner pixels: the parent's background while
  // ParentColor, else Color.
  TColor CornerColor() const;

  // The click itself: hands ModalResult to the dialog, then OnClick or the
  // action.
  void Click();

  TNotifyEvent OnClick;
  TNotifyEvent OnMouseEnter;
  TNotifyEvent OnMouseLeave;

 protected:
  virtual void Redraw() {}
  virtual void RepaintNow() { repaint(); }
  virtual QRect GetHotRect() const { return rect(); }
  // What a completed press (mouse released inside, Space released) does.
  virtual void Clicked() = 0;
  // Whether Space presses the button.
  virtual bool SpaceClicks() const { return true; }

  bool IsDown() const { return FState == 2 || FState == 3; }
  void SetState(int state) { FState = state; }
  void SetIsDefault(bool value);
  // Whether the button can take the focus now (visible and enabled).
  bool CanFocus() const { return isVisible() && isEnabled(); }

  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void ChangeAndRedraw(bool changed);
  void UpdateShortcut();
  void ActionChanged();

  QString FCaption;
  TColor FColor = clBtnFace;
  bool FParentColor = true;
  TColor FBorderColor = 0x575757;
  TColor FGradientTop = 0xD1D1D1;
  TColor FGradientBottom = 0x929292;
  TColor FDownGradientTop = 0x929292;
  TColor FDownGradientBottom = 0xD1D1D1;
  bool FUseDownGradient = false;
  TColor FDownFontColor = clBlack;
  TAlignmentVertical FAlignmentVertical = avCenter;
  bool FHotTrack = true;
  bool FLightTextStyle = false;
  TColor FTextHighlightColor = clBtnHighlight;
  TColor FTextShadowColor = clBtnShadow;
  int FTextShadowDepth = 2;
  bool FFlatFlag = true;
  bool FFocusEnabled = true;
  bool FCancel = false;
  bool FDropDownOnEnter = true;
  TModalResult FModalResult = mrNone;
  QPointer<QAction> FAction;
  int FShortcutId = 0;

  bool FPressed = false;
  bool FTracking = false;
  bool FMouseInside = false;
  bool FSpacePressed = false;
  int FState = 0;
  bool FIsDefault = false;
};

class ThvButton : public ThvCustomButton {
  Q_OBJECT

 public:
  explicit ThvButton(QWidget* parent = nullptr);
  ~ThvButton() override;

  TAlignment Alignment() const { return FAlignment; }
  virtual void SetAlignment(TAlignment value);
  // Enter clicks the button while no other button has the focus.
  bool Default() const { return FDefault; }
  virtual void SetDefault(bool value);
  bool AllowAllUp() const { return FAllowAllUp; }
  virtual void SetAllowAllUp(bool value);
  // Down state of a grouped button; a button without a group is never down.
  bool Down() const { return FDown; }
  virtual void SetDown(bool value);
  int GroupIndex() const { return FGroupIndex; }
  virtual void SetGroupIndex(int value);
  bool ShowDownPattern() const { return FShowDownPattern; }
  virtual void SetShowDownPattern(bool value) { FShowDownPattern = value; }
  bool ShowFocusRect() const { return FShowFocusRect; }
  virtual void SetShowFocusRect(bool value);

  // The rectangle the caption is drawn into.
  virtual QRect GetCaptionRect() const;
  // Where the caption is placed: the caption rectangle with the measured
  // text height and the vertical alignment applied.
  QRect CaptionTextRect() const;
  // An 8 x 8 dither of Color and grey; the button itself does not use it.
  virtual QImage MakeDownPattern() const;

  // Another button of the same parent went down or changed its group settings.
  void GroupButtonPressed(int groupIndex, ThvButton* sender);

 protected:
  // Which family of buttons a button belongs to, for the default-button rule.
  virtual int Variant() const { return 0; }
  // Text flags for measuring and for drawing the caption.
  virtual int MeasureFlags() const;
  virtual int DrawFlags() const;
  virtual void DrawCaption(QPainter& canvas);

  void Redraw() override { update(); }
  void Clicked() override;

  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

  bool FShowFocusRect = false;

 private:
  void PaintFace(QPainter& canvas, TColor top, TColor bottom);
  void BroadcastGroup();
  void WatchWindow();
  void FocusChanged(QWidget* now);
  void RecomputeDefault();

  TAlignment FAlignment = taCenter;
  bool FDefault = false;
  bool FAllowAllUp = false;
  bool FDown = false;
  int FGroupIndex = 0;
  bool FShowDownPattern = true;
  QPointer<QWidget> FWatchedWindow;
  QMetaObject::Connection FFocusConnection;
};
