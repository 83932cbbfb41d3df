// Start-up of the Windows program: the language first, the common controls,
// then the main window, run until it closes; the window and everything it
// holds go before the program ends.
#pragma once

#include <windows.h>

namespace pellor {

class CPellorApp {
public:
    explicit CPellorApp(HINSTANCE instance) : Instance(instance) {}

    // Runs the whole program; false, as there is no message loop of the
    // program's own to enter afterwards.
    bool InitInstance();

private:
    HINSTANCE Instance;
};

}  // namespace pellor
