#include "TAVRO_Utility.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TAVRO_Utility"));
    // Lets a Wayland desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.tavro.utility"));
    CTAVROUtilityApp theApp;
    theApp.InitInstance();
    return theApp.ExitCode();
}
