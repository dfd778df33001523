// Test support of the controls: a control that counts its paint events, and
// a check that property setters repaint only when a value changes.
#pragma once

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QTest>
#include <QWidget>
#include <functional>
#include <vector>

template <class Control>
class TPaintCounted : public Control {
 public:
  using Control::Control;
  int paints = 0;

 protected:
  void paintEvent(QPaintEvent* event) override {
    ++paints;
    Control::paintEvent(event);
  }
};

// One property: set(false) gives it its first value, set(true) another.
struct TSetterCase {
  const char* name;
  std::function<void(bool changed)> set;
};

// Shows the control's window, then for each property sets the first value
// twice (the second time may not repaint) and then the other value (which
// must repaint).
template <class Control>
void ExpectRepaintOnlyOnChange(TPaintCounted<Control>& control,
                               const std::vector<TSetterCase>& setters) {
  QWidget* window = control.window();
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  for (const TSetterCase& s : setters) {
    s.set(false);
    QCoreApplication::processEvents();
    control.paints = 0;
    s.set(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(control.paints, 0) << s.name << " unchanged";
    s.set(true);
    QCoreApplication::processEvents();
    EXPECT_GT(control.paints, 0) << s.name << " changed";
    s.set(false);
  }
}
