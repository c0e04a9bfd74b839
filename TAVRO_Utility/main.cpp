#include "CDisplayOpenCheck.h"
#include "TAVRO_Utility.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

bool IsSet(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// The platform Qt would load: "-platform NAME" wins over QT_QPA_PLATFORM; empty means Qt's default.
const char* PlatformName(int argc, char* argv[])
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return argv[i + 1];
    }
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    return platform != nullptr ? platform : "";
}

// Qt's X11 and Wayland platforms abort the process when they find no display; the others
// (offscreen, vnc, eglfs ...) need none.
bool NeedsDisplay(const char* platform)
{
    return *platform == '\0' || std::strncmp(platform, "xcb", 3) == 0 || std::strncmp(platform, "wayland", 7) == 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (NeedsDisplay(PlatformName(argc, argv)) && !IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "TAVRO_Utility needs a graphical session: neither DISPLAY nor WAYLAND_DISPLAY is set.\n");
        return 1;
    }
    auto pDisplayCheck = std::make_unique<CDisplayOpenCheck>();
    QApplication app(argc, argv);
    pDisplayCheck.reset();
    QApplication::setApplicationName(QStringLiteral("TAVRO_Utility"));
    // Lets a Wayland desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.tavro.utility"));
    CTAVROUtilityApp theApp;
    theApp.InitInstance();
    return theApp.ExitCode();
}
