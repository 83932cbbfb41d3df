// pellor-flash: the production line's command. Loads one firmware image into
// many antenna units at once, on the same engine as the window.
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "flash_options.h"
#include "flash_run.h"
#include "flash_texts.h"
#include "platform.h"
#include "text_ids.h"
#include "text_table.h"

int main(int argc, char** argv) {
    using namespace pellor::flash;
    pellor::SetLanguageInForce(pellor::SelectLanguage(pellor::ReadLocaleEnvironment()));

    // UTF-8 from here on, whatever the platform hands main().
    const std::vector<std::string> arguments = CommandLineArguments(argc, argv);
    std::vector<const char*> argumentTexts;
    for (const std::string& argument : arguments) argumentTexts.push_back(argument.c_str());
    const ParseOutcome parsed =
        ParseFlashOptions(static_cast<int>(argumentTexts.size()), argumentTexts.data());
    if (!parsed.Options) {
        std::cout << parsed.Output << std::flush;
        if (!parsed.Error.empty()) std::cerr << "pellor-flash: " << parsed.Error << std::endl;
        return parsed.Status;
    }

    Console console{
        std::cout,        std::cerr, std::cin, StandardOutputIsTerminal(), StandardInputIsTerminal(),
        TerminalColumns()};
    FlashRun run(*parsed.Options, console);
    // From here on a signal is honoured in every phase: the first one stops
    // the check of the file, the prompt or every unit in order; a second one,
    // should that ever hang, ends the program at once (the system then
    // releases the ports).
    std::atomic<int> signalsSeen{0};
    const StopSignals signals([&run, &signalsSeen](int) {
        if (signalsSeen.fetch_add(1) == 0) {
            run.RequestStop();
            return;
        }
        std::cerr << "pellor-flash: " << FlashText(TextFlashInterrupted) << std::endl;
        std::_Exit(ExitInterrupted);
    });
    if (const std::optional<int> refused = run.Prepare()) return *refused;
    return run.Execute();
}
