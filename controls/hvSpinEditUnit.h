// The integer spin field: a flat edit with an up-and-down button pair inside
// its right end. The value changes by typing, the buttons (with repeat), the
// Up and Down keys, the wheel, a vertical drag inside the text, and a double
// click, which restores DefaultValue. The owner may veto every change the
// control makes itself (OnCanChange) and a typed value is put back to
// DefaultValue on leaving when the owner refuses it. GUI thread only.
#pragma once

#include <QPoint>
#include <functional>
#include <memory>

class QMenu;

#include "controls/hvEditUnit.h"
#include "controls/hvSpinButtonUnit.h"

using TCanChangeEvent = std::function<bool(QObject* Sender)>;

class ThvCustomSpinEdit : public ThvCustomEdit {
  Q_OBJECT

 public:
  explicit ThvCustomSpinEdit(QWidget* parent = nullptr);
  ~ThvCustomSpinEdit() override;

  ThvSpinButton* SpinButton() const { return FSpinButton; }
  // OnCanChange, or yes when unassigned.
  bool CanChange();

  bool MouseArmed() const { return FMouseArmed; }
  bool Dragging() const { return FDragging; }
  bool DragCancelled() const { return FDragCancelled; }
  QPoint LastMousePos() const { return FLastMousePos; }

  TCanChangeEvent OnCanChange;

 protected:
  int ExtraRightMargin() const override;
  void AdjustClientArea() override;
  // Holds the pointer at `global` during a value drag; false where the
  // platform cannot move the pointer (the drag then follows a visible one).
  virtual bool HoldPointerAt(const QPoint& global);
  // Ends a value drag: shows the pointer again and clears the drag state.
  void StopDrag();
  // Drops a trailing "%" from the text.
  void RemovePercent();

  // Whether text may be pasted (a middle-button release pastes on X11).
  virtual bool CanPaste() const { return true; }
  // Mouse-drag steps, implemented by the concrete field.
  virtual void DragBy(int pixelsUp) = 0;

  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;

  bool FMouseArmed = false;
  bool FDragCancelled = false;
  bool FDragging = false;
  QPoint FLastMousePos;

 private:
  ThvSpinButton* FSpinButton;
  bool FCursorHidden = false;
};

class ThvSpinEditInteger : public ThvCustomSpinEdit {
  Q_OBJECT

 public:
  explicit ThvSpinEditInteger(QWidget* parent = nullptr);

  // Read from and written to the text. Writing does nothing while the field
  // has the focus, so text being edited is never replaced from code.
  int Value() const { return GetValue(); }
  void SetValue(int value);
  int MinValue() const { return FMinValue; }
  void SetMinValue(int value) { FMinValue = value; }
  int MaxValue() const { return FMaxValue; }
  void SetMaxValue(int value) { FMaxValue = value; }
  int Increment() const { return FIncrement; }
  void SetIncrement(int value) { FIncrement = value; }
  bool EditorEnabled() const { return FEditorEnabled; }
  void SetEditorEnabled(bool value) { FEditorEnabled = value; }
  int DefaultValue() const { return FDefaultValue; }
  void SetDefaultValue(int value) { FDefaultValue = value; }
  bool Percentage() const { return FPercentage; }
  void SetPercentage(bool value);
  bool AutoDefault() const { return FAutoDefault; }
  void SetAutoDefault(bool value) { FAutoDefault = value; }
  bool AutoSelect() const { return FAutoSelect; }
  void SetAutoSelect(bool value) { FAutoSelect = value; }

  // Clamps to MinValue..MaxValue unless both are 0.
  int CheckValue(int value) const;

  virtual bool IsValidChar(QChar key) const;
  virtual void UpClick();
  virtual void DownClick();

 protected:
  int GetValue() const;
  // Writes CheckValue(value), with "%" when Percentage and no drag is armed.
  void SetValueText(int value);
  void Step(int sign);
  void DragBy(int pixelsUp) override;
  bool CanPaste() const override { return EditingAllowed(); }

  // The context menu: its editing actions are offered, and act, only while
  // the field lets the user edit its text.
  std::unique_ptr<QMenu> CreateContextMenu();

  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // Whether the user may change the text directly (typing, pasting, cutting,
  // deleting, undoing); the buttons, keys, wheel and drag step regardless.
  bool EditingAllowed() const { return FEditorEnabled && !isReadOnly(); }
  // Runs the enter or the leave step when the field has become, or stopped
  // being, the focus control of its window: once per real enter and leave,
  // whatever order window and focus events arrive in.
  void FollowFocus();
  void Enter();
  void Leave();

  int FMinValue = 0;
  int FMaxValue = 0;
  int FIncrement = 1;
  bool FEditorEnabled = true;
  int FDefaultValue = 0;
  bool FPercentage = false;
  bool FAutoDefault = true;
  bool FAutoSelect = true;
  bool FEntered = false;    // between entering and leaving the field
  int FWheelRemainder = 0;  // wheel turn not yet stepped, under one notch
};
