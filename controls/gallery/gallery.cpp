// A window that shows every owner-drawn control in its states on the admin
// window's grey, for looking at the controls by eye. Not installed.
//
//   gallery [--screenshot FILE]
//
// With --screenshot the window is shown, its states are set up, it is saved
// as a PNG and the program ends (exit code 1 when the file cannot be written).
#include <QApplication>
#include <QCommandLineParser>
#include <QEnterEvent>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "controls/hvButton.h"
#include "controls/hvControlUtilities.h"
#include "controls/hvEditUnit.h"
#include "controls/hvGroupBox.h"
#include "controls/hvSpeedButtonUnit.h"
#include "controls/hvSpinButtonUnit.h"
#include "controls/hvSpinEditUnit.h"
#include "controls/ovButton.h"
#include "controls/ovGroupBox.h"

namespace {

// Speed buttons whose look can be pinned to a state for the picture.
class ShownSpeedButton : public ThvSpeedButton {
 public:
  using ThvSpeedButton::ThvSpeedButton;
  // Runs the base class's own mouse-enter handling, so the hover look shows without a pointer over
  // the button.
  void ShowHover() { MouseEntered(); }
  // Sets the state to StateDown directly and then asks for a repaint, so the new state is drawn.
  void ShowPressed() {
    SetState(StateDown);
    update();
  }
};

// Adds a label in the controls' font at a fixed position. The parent owns it, so the returned
// pointer may be ignored.
QLabel* Label(QWidget* parent, const QString& text, int x, int y) {
  auto* label = new QLabel(text, parent);
  label->setFont(ControlFont());
  label->move(x, y);
  return label;
}

// Creates any button type that has SetCaption at its default size and moves it to (x, y); there is
// no layout.
template <class Button>
Button* MakeButton(QWidget* parent, const QString& caption, int x, int y) {
  auto* b = new Button(parent);
  b->SetCaption(caption);
  b->move(x, y);
  return b;
}

// Sends a synthetic enter event at local point (3, 3), with the matching global point, so the
// widget runs its enter handling as if the pointer had arrived.
void Hover(QWidget* w) {
  QEnterEvent e(QPointF(3, 3), QPointF(3, 3), w->mapToGlobal(QPointF(3, 3)));
  QApplication::sendEvent(w, &e);
}

// Sends a synthetic left-button press at (5, 5) with no release after it, so a button that tracks
// presses stays pressed.
void Press(QWidget* w) {
  QMouseEvent e(QEvent::MouseButtonPress, QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)),
                Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addHelpOption();
  const QCommandLineOption screenshot("screenshot", "Save the window as a PNG and quit.", "file");
  parser.addOption(screenshot);
  // process also handles --help and ends the program on an unknown option.
  parser.process(app);

  QWidget window;
  window.setWindowTitle("Orvella controls");
  QPalette pal = window.palette();
  pal.setColor(QPalette::Window, ToQColor(0xA6A6A6));
  window.setPalette(pal);
  window.setAutoFillBackground(true);
  window.setFont(ControlFont());
  // Fixed size: every control below is placed by absolute coordinates inside 640 by 470.
  window.resize(640, 470);

  // Gradient buttons.
  Label(&window, "ThvButton", 10, 8);
  MakeButton<ThvButton>(&window, "Normal", 10, 26);
  auto* hover = MakeButton<ThvButton>(&window, "Hover", 96, 26);
  auto* pressed = MakeButton<ThvButton>(&window, "Pressed", 182, 26);
  // The ampersand makes F the mnemonic, which ThvButton grabs as a shortcut and draws underlined.
  auto* focused = MakeButton<ThvButton>(&window, "&Focused", 268, 26);
  focused->SetShowFocusRect(true);
  auto* disabled = MakeButton<ThvButton>(&window, "Disabled", 354, 26);
  disabled->setEnabled(false);
  auto* defaulted = MakeButton<ThvButton>(&window, "Default", 440, 26);
  defaulted->SetDefault(true);
  // Moved up and made 36 high so two lines fit while the centre stays at y 38: default buttons
  // span 26 to 50, and this one spans 20 to 56.
  auto* wrapped = MakeButton<ThvButton>(&window, "A caption that wraps", 526, 20);
  wrapped->resize(90, 36);

  Label(&window, "TovButton, grouped", 10, 62);
  MakeButton<TovButton>(&window, "OK", 10, 80)->SetModalResult(mrOk);
  auto* groupA = MakeButton<TovButton>(&window, "Group A", 96, 80);
  auto* groupB = MakeButton<TovButton>(&window, "Group B", 182, 80);
  // Group indexes go on before SetDown, since ThvButton::SetDown refuses a down state while the
  // index is 0.
  groupA->SetGroupIndex(1);
  groupB->SetGroupIndex(1);
  groupB->SetDown(true);
  auto* longOv = MakeButton<TovButton>(&window, "No wrap in this caption", 268, 80);
  longOv->resize(90, 36);

  // Group boxes.
  auto* snmp = new ThvGroupBox(&window);
  snmp->SetCaption("SNMP Agent");
  snmp->setGeometry(10, 125, 185, 105);
  auto* traps = new ThvGroupBox(&window);
  traps->SetCaption("Traps");
  traps->SetColorTop(traps->Color());
  traps->setGeometry(205, 125, 185, 105);
  auto* rtl = new TovGroupBox(&window);
  rtl->SetCaption("Right to left");
  rtl->setLayoutDirection(Qt::RightToLeft);
  rtl->setGeometry(400, 125, 110, 105);
  auto* topLine = new ThvGroupBox(&window);
  topLine->SetCaption("Top line");
  topLine->SetBorder(brOnlyTopLine);
  topLine->setGeometry(520, 125, 110, 50);
  auto* off = new ThvGroupBox(&window);
  off->SetCaption("Disabled");
  off->setEnabled(false);
  off->setGeometry(520, 180, 110, 50);

  // Edits and spin edits inside the first two groups, as in the admin window.
  Label(snmp, "Port", 10, 24);
  auto* port = new ThvSpinEditInteger(snmp);
  port->SetMinValue(1);
  port->SetMaxValue(65535);
  port->SetValue(161);
  port->setGeometry(50, 22, 80, 19);
  auto* percent = new ThvSpinEditInteger(snmp);
  percent->SetPercentage(true);
  percent->SetValue(50);
  percent->setGeometry(50, 48, 80, 21);
  auto* offSpin = new ThvSpinEditInteger(snmp);
  offSpin->SetValue(9875);
  offSpin->setEnabled(false);
  offSpin->setGeometry(50, 76, 80, 19);
  auto* host = new ThvEdit(traps);
  host->setText("localhost");
  host->setGeometry(10, 22, 121, 19);
  auto* tall = new ThvEdit(traps);
  tall->setText("40 high");
  tall->setGeometry(10, 50, 121, 40);

  // Speed buttons and spin buttons.
  Label(&window, "ThvSpeedButton: up, hover, pressed, down, disabled; ThvSpinButton", 10, 240);
  // After the loop x is 170, so the glyph button sits at 170 and the spin button at 230.
  int x = 10;
  ShownSpeedButton* speed[5];
  for (int i = 0; i < 5; ++i, x += 32) {
    speed[i] = new ShownSpeedButton(&window);
    speed[i]->SetCaption(QString::number(i + 1));
    speed[i]->move(x, 258);
  }
  speed[1]->ShowHover();
  speed[2]->ShowPressed();
  speed[3]->SetGroupIndex(1);
  speed[3]->SetDown(true);
  speed[4]->setEnabled(false);
  auto* glyphButton = new ThvSpeedButton(&window);
  // Borrows the spin button's default up glyph as the picture for a captioned speed button.
  glyphButton->SetGlyph(ThvSpinButton::DefaultUpGlyph());
  glyphButton->SetCaption("Glyph");
  glyphButton->setGeometry(x, 258, 50, 32);
  auto* spinButton = new ThvSpinButton(&window);
  spinButton->setGeometry(x + 60, 262, 22, 13);

  // Showing and activating come first, so focus and the synthetic events land on visible widgets
  // in the active window.
  window.show();
  window.activateWindow();
  // Set by hand so Qt treats the button as under the pointer, to match the synthetic enter event.
  hover->setAttribute(Qt::WA_UnderMouse);
  Hover(hover);
  // With FocusEnabled off, mousePressEvent skips setFocus and its hasFocus check, so the press is
  // tracked while Focused keeps the focus.
  pressed->SetFocusEnabled(false);  // held down without taking the focus
  Press(pressed);
  focused->setFocus();

  // Without --screenshot the window stays open until the user closes it.
  if (!parser.isSet(screenshot)) {
    return app.exec();
  }
  const QString file = parser.value(screenshot);
  int result = 0;
  // The grab waits 500 ms inside the event loop. result is captured by reference and read after
  // exec returns.
  QTimer::singleShot(500, &app, [&] {
    // Focus is set again just before the grab, so the picture shows that button's focus frame.
    focused->setFocus();
    // A real screenshot of the window from the display server.
    const QPixmap shot = window.screen()->grabWindow(window.winId());
    // A failed save only changes the exit code to 1; the program still quits through app.quit.
    if (!shot.save(file, "PNG")) {
      result = 1;
    }
    app.quit();
  });
  app.exec();
  return result;
}
