/*
 * Lays out and paints the status bar: the pane rectangles are computed from the right edge
 * leftwards, so the text pane takes whatever width remains, and a one-second timer refreshes the
 * clock. SetText and Tick repaint only their own pane and only when its text actually changed,
 * while paintEvent redraws the whole bar.
 */
#include "admin/ovStatusBar.h"

#include <QLocale>
#include <QPainter>
#include <QTime>

#include "controls/hvControlUtilities.h"

namespace {

constexpr TColor kBarBackground = 0xA3A3A3;
constexpr TColor kBarTopLine = 0x727272;
constexpr TColor kPaneFlat = 0xB7B7B7;
constexpr int kTextMargin = 3;

// The locale's long time format without its time-zone part.
QString TimeFormat() {
  QString format = QLocale::system().timeFormat(QLocale::LongFormat);
  // In Qt's time format syntax 't' is the time-zone field; trimming then drops the space left
  // beside it.
  format.remove(QLatin1Char('t'));
  return format.trimmed();
}

}  // namespace

TStatusBar::TStatusBar(QWidget* parent) : QWidget(parent) {
  setFont(ControlFont());
  ClockTimer_.setInterval(1000);
  connect(&ClockTimer_, &QTimer::timeout, this, [this] { Tick(); });
  ClockTimer_.start();
  // Ticking at once fills the clock before the timer's first timeout, a second later.
  Tick();
}

void TStatusBar::SetText(const QString& text) {
  if (text != Text_) {
    Text_ = text;
    update(TextPaneRect());
  }
}

QRect TStatusBar::ClockPaneRect() const {
  // Example: width 400 gives left 400 - 20 - 113 = 267; the icon pane then starts at 267 - 1 - 23
  // = 243 and the text pane is 242 wide. Top 1 keeps the top line clear.
  return QRect(width() - kRightMargin - kClockPaneWidth, 1, kClockPaneWidth, height() - 1);
}

QRect TStatusBar::IconPaneRect() const {
  return QRect(ClockPaneRect().left() - kPaneGap - kIconPaneWidth, 1, kIconPaneWidth, height() - 1);
}

QRect TStatusBar::TextPaneRect() const {
  return QRect(0, 1, IconPaneRect().left() - kPaneGap, height() - 1);
}

void TStatusBar::Tick() {
  const QString clock = QLocale::system().toString(QTime::currentTime(), TimeFormat());
  if (clock != Clock_) {
    Clock_ = clock;
    update(ClockPaneRect());
  }
}

void TStatusBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), ToQColor(kBarBackground));
  painter.setPen(ToQColor(kBarTopLine));
  painter.drawLine(0, 0, width() - 1, 0);
  painter.setFont(font());
  const QFontMetrics metrics(font());
  auto pane = [&](const QRect& area, const QString& text) {
    painter.setPen(ToQColor(kPaneFlat));
    // With a one-pixel pen drawRect covers one pixel past width and height, so shrinking by one
    // keeps the outline inside the pane.
    painter.drawRect(area.adjusted(0, 0, -1, -1));
    painter.setPen(Qt::black);
    const QRect inner = area.adjusted(kTextMargin, 1, -kTextMargin, -1);
    painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     metrics.elidedText(text, Qt::ElideRight, inner.width()));
  };
  pane(TextPaneRect(), Text_);
  pane(IconPaneRect(), QString());
  pane(ClockPaneRect(), Clock_);
}
