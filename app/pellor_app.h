// Start-up of the program: the language first, then the main window, run
// until it closes; the window and everything it holds go before the program
// ends.
#pragma once

namespace pellor {

class CPellorApp {
public:
    // Needs a QApplication. Returns the program's exit status.
    int InitInstance();
};

}  // namespace pellor
