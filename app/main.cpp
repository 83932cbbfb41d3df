// The pellor program: loads firmware into antenna units over a serial line.
#include <QApplication>

#include "pellor_app.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pellor"));
    QApplication::setApplicationVersion(QStringLiteral(PELLOR_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("pellor"));
    pellor::CPellorApp app;
    return app.InitInstance();
}
