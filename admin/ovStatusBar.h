// The admin window's status bar: a line along its top edge and three flat
// panes, from left to right the text pane (the rest of the bar), an empty
// icon pane and a clock pane that shows the current time in the user's
// locale format, updated every second. No size grip. GUI thread only.
#pragma once

#include <QTimer>
#include <QWidget>

class TStatusBar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 19;
  static constexpr int kIconPaneWidth = 23;
  static constexpr int kClockPaneWidth = 113;
  static constexpr int kRightMargin = 20;
  static constexpr int kPaneGap = 1;

  explicit TStatusBar(QWidget* parent = nullptr);

  QString Text() const { return Text_; }
  void SetText(const QString& text);
  QString ClockText() const { return Clock_; }

  // Pane rectangles in the bar's coordinates.
  QRect TextPaneRect() const;
  QRect IconPaneRect() const;
  QRect ClockPaneRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void Tick();

  QString Text_;
  QString Clock_;
  QTimer ClockTimer_;
};
