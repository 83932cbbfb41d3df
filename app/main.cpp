// The pellor program: loads firmware into antenna units over a serial line.
#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

#include "pellor_app.h"
#include "pellor_version.h"

namespace {

// The help text in main states this number too, so the two change together.
constexpr int ExitUsage = 2;

// Converts the raw arguments itself, since QApplication::arguments() needs an application object
// and the first parse in main runs before there is one.
QStringList ArgumentsOf(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// Returns the status instead of exiting, so that main unwinds and its QApplication is destroyed.
int BadCommandLine(const QString& error) {
    std::fprintf(stderr, "pellor: %s\nTry 'pellor --help'.\n", qPrintable(error));
    return ExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    // Both setters are static and work without an application object. --version prints the two
    // values, so they are set before any parsing.
    QCoreApplication::setApplicationName(QStringLiteral("pellor"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PELLOR_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Loads new firmware into flat-panel antenna units over a serial line.\n"
                       "\n"
                       "The window takes no arguments. It lists the ports COM1 to COM255 that\n"
                       "open: the COM<n> links in the folder named by PELLOR_PORTS_DIR first,\n"
                       "then /dev/ttyS*, /dev/ttyUSB* and /dev/ttyACM*. Opening a port needs\n"
                       "membership of the dialout group. Its texts are in Simplified Chinese\n"
                       "when the locale says zh_CN, in US English otherwise.\n"
                       "\n"
                       "Exit status: 0 when the window is closed, 2 for a bad command line."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();

    // --help and --version answer on a terminal without a display.
    if (parser.parse(ArgumentsOf(argc, argv)) && (parser.isSet(help) || parser.isSet(version))) {
        // process() needs an application object, and a QCoreApplication opens no display.
        QCoreApplication terminal(argc, argv);
        parser.process(terminal);  // prints and exits
    }

    // Takes Qt's own switches (-platform, -style, ...) out of the arguments.
    QApplication application(argc, argv);
    // Only this second parse reports errors: the first one still sees Qt's own switches, so a
    // valid "-platform offscreen" fails there.
    if (!parser.parse(QApplication::arguments())) return BadCommandLine(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return BadCommandLine(
            QStringLiteral("takes no arguments, not '%1'").arg(parser.positionalArguments().first()));
    parser.process(application);  // --help-all, or --help beside Qt's switches: prints and exits

    QApplication::setDesktopFileName(QStringLiteral("pellor"));
    // Declared after application, so it is destroyed first.
    pellor::CPellorApp app;
    return app.InitInstance();
}
