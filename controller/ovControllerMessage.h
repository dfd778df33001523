// How ovMonitorController tells its outcome: a modal Qt message box when a
// display can really be reached, otherwise the text on the terminal
// (information on standard output, errors on standard error).
#pragma once

#include <string>

#include "controller/ovControllerMain.h"

class QMessageBox;

// Whether an X display can be reached: DISPLAY is set, QT_QPA_PLATFORM is
// unset or "xcb", and a connection to the server succeeds. Qt aborts the
// program when it cannot reach the display it was given, and a box on the
// offscreen platform would wait unseen, so only then is Qt started.
bool DisplayReachable();

// Writes the text and a line break to standard output (information) or
// standard error (error).
void ShowOnTerminal(TMessageKind kind, const std::string& text);

// Sets up a box with the kind's icon and caption, the text and one OK button.
void ConfigureMessageBox(QMessageBox& box, TMessageKind kind, const std::string& text);

// Starts Qt on the X display, shows the box and waits until it is closed.
void ShowMessageBox(TMessageKind kind, const std::string& text);
