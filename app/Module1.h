#pragma once

// The program's start: shows the splash window, which hands over to the main window, and ends
// the program when the last of its windows has closed.

#include "Services.h"

#include <functional>

class QWidget;
class frmSplash;

namespace Module1 {

// Makes the main window, not yet shown; the caller takes it over.
using MainWindowFactory = std::function<QWidget *()>;

// Shows the splash window, not modal, and returns it; the program then runs its windows. Both
// windows delete themselves when closed; onLastWindowClosed runs once, when the splash and the
// main window (if it was ever made) are both gone. platform must outlive the windows.
frmSplash *Main(tkv::Platform &platform, MainWindowFactory makeMainWindow,
                std::function<void()> onLastWindowClosed);

} // namespace Module1
