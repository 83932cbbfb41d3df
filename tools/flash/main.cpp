// pellor-flash: the production line's command. Loads one firmware image into
// many antenna units at once, on the same engine as the window.
#include <iostream>

#include "flash_options.h"
#include "flash_run.h"
#include "platform.h"
#include "text_table.h"

int main(int argc, char** argv) {
    using namespace pellor::flash;
    pellor::SetLanguageInForce(pellor::SelectLanguage(pellor::ReadLocaleEnvironment()));

    const ParseOutcome parsed = ParseFlashOptions(argc, argv);
    if (!parsed.Options) {
        std::cout << parsed.Output << std::flush;
        if (!parsed.Error.empty()) std::cerr << "pellor-flash: " << parsed.Error << std::endl;
        return parsed.Status;
    }

    Console console{
        std::cout,        std::cerr, std::cin, StandardOutputIsTerminal(), StandardInputIsTerminal(),
        TerminalColumns()};
    FlashRun run(*parsed.Options, console);
    // Until here Ctrl-C simply ends the program: no port has been touched.
    if (const std::optional<int> refused = run.Prepare()) return *refused;
    const StopSignals signals([&run](int) { run.RequestStop(); });
    return run.Execute();
}
