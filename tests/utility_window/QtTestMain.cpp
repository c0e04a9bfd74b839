// Tests of the windows run headless with a private runtime folder and simulated devices.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

#include "TempFolder.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Nothing of the user's session is touched: runtime folder, HID devices and update service.
    const TempFolder runtime;
    const TempFolder hid;
    setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    setenv("TAVRO_HID_SIM", hid.Path().c_str(), 1);
    setenv("TAVRO_OTA_HOST", "127.0.0.1:1", 1);
    setenv("LANGUAGE", "en", 1);
    int iResult;
    {
        QApplication app(argc, argv);
        iResult = RUN_ALL_TESTS();
    }
    return iResult;
}
