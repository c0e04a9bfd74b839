#include "TAVRO_Utility.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TAVRO_Utility"));
    CTAVROUtilityApp theApp;
    theApp.InitInstance();
    return theApp.ExitCode();
}
