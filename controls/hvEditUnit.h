// The flat single-line text field: no sunken frame but a one-pixel border
// with rounded corners, drawn by the control itself around a client area
// inset by 3 pixels at the sides and by VertInset at top and bottom (which
// centres the text vertically). Adds a change notification that can wait
// until typing pauses (Delay), a commit notification for subclasses, and
// select-all on the click that focuses the field. GUI thread only.
#pragma once

#include <QLineEdit>
#include <functional>
#include <memory>

#include "controls/hvControlUtilities.h"

class QTimer;

using TEditNotifyEvent = std::function<void(QObject* Sender)>;

class ThvCustomEdit : public QLineEdit {
  Q_OBJECT

 public:
  enum TAlignment { taLeftJustify, taRightJustify, taCenter };

  explicit ThvCustomEdit(QWidget* parent = nullptr);
  ~ThvCustomEdit() override;

  // Colours. ColorFlat is the field's background and inner rings; setting it
  // drops ParentColor. ColorFocused is kept (and derived) but not drawn.
  TColor ColorFlat() const { return FColorFlat; }
  void SetColorFlat(TColor color);
  TColor ColorBorder() const { return FColorBorder; }
  void SetColorBorder(TColor color);
  TColor ColorFocused() const { return FColorFocused; }
  void SetColorFocused(TColor color);
  // The colour of the four outer corner pixels: the parent's while ParentColor.
  TColor ParentBackColor() const;
  bool ParentColor() const { return FParentColor; }
  void SetParentColor(bool value);
  bool UseAdvColors() const { return FUseAdvColors; }
  void SetUseAdvColors(bool value);
  TAdvColors AdvColorFocused() const { return FAdvColorFocused; }
  void SetAdvColorFocused(TAdvColors value);
  TAdvColors AdvColorBorder() const { return FAdvColorBorder; }
  void SetAdvColorBorder(TAdvColors value);
  bool DrawBorder() const { return FDrawBorder; }
  void SetDrawBorder(bool value);

  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment value);
  // Quiet time in milliseconds before OnChange fires; 0 fires at once.
  int Delay() const { return FDelay; }
  void SetDelay(int ms) { FDelay = ms; }
  bool SelectOnEnter() const { return FSelectOnEnter; }
  void SetSelectOnEnter(bool value) { FSelectOnEnter = value; }
  bool ActivatedByClick() const { return FActivatedByClick; }

  // Top and bottom inset of the client area: (height - 13) / 2, at least 1.
  int VertInset() const { return FVertInset; }
  // The area inside the border and its rings, in widget coordinates.
  QRect ClientRect() const;
  // The pending delayed notification, if any.
  QTimer* ChangeTimer() const { return FChangeTimer.get(); }

  // Clears the text, but only when the field can take the focus.
  void Clear();
  // Raises OnCommitChange.
  void CommitChange();

  TEditNotifyEvent OnChange;
  TEditNotifyEvent OnCommitChange;
  TEditNotifyEvent OnClick;

 protected:
  // Right margin of the text beyond the side inset (room for inner controls).
  virtual int ExtraRightMargin() const { return 0; }
  // Lays out the insets; subclasses place their inner controls here too.
  virtual void AdjustClientArea();
  virtual void Change();

  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void DeriveColors();
  // Derives the colours (with UseAdvColors) and repaints when `changed` or
  // a colour moved.
  void DeriveAndRepaint(bool changed);
  void ApplyColors();
  void ChangeTimerExpired();

  TColor FColorFlat = 14408667;
  TColor FColorBorder = 5592405;
  TColor FColorFocused = 14408667;
  TColor FParentBackColor = 11711154;
  bool FParentColor = true;
  bool FUseAdvColors = false;
  TAdvColors FAdvColorFocused = 10;
  TAdvColors FAdvColorBorder = 50;
  bool FDrawBorder = true;
  TAlignment FAlignment = taLeftJustify;
  int FDelay = 0;
  bool FSelectOnEnter = false;
  bool FActivatedByClick = false;
  bool FFocusedByClick = false;  // the focus came with a click not yet delivered
  int FVertInset = 3;
  bool FConstructed = false;
  std::unique_ptr<QTimer> FChangeTimer;
};

// The published form of the flat edit.
class ThvEdit : public ThvCustomEdit {
  Q_OBJECT

 public:
  explicit ThvEdit(QWidget* parent = nullptr) : ThvCustomEdit(parent) {}
};
