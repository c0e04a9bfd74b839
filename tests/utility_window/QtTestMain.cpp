// Tests of the windows run headless with a private runtime folder and simulated devices.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::string MakeTempFolder(const char* pszPattern)
{
    std::string strTemplate = std::string("/tmp/") + pszPattern;
    if (!mkdtemp(strTemplate.data()))
        return std::string();
    chmod(strTemplate.c_str(), 0700);
    return strTemplate;
}

void RemoveTree(const std::string& strPath)
{
    if (strPath.empty())
        return;
    const std::string strCommand = "rm -rf '" + strPath + "'";
    if (std::system(strCommand.c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", strPath.c_str());
}
}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Nothing of the user's session is touched: runtime folder, HID devices and update service.
    const std::string strRuntime = MakeTempFolder("tavro-win-rt.XXXXXX");
    const std::string strHid = MakeTempFolder("tavro-win-hid.XXXXXX");
    setenv("XDG_RUNTIME_DIR", strRuntime.c_str(), 1);
    setenv("TAVRO_HID_SIM", strHid.c_str(), 1);
    setenv("TAVRO_OTA_HOST", "127.0.0.1:1", 1);
    setenv("LANGUAGE", "en", 1);
    int iResult;
    {
        QApplication app(argc, argv);
        iResult = RUN_ALL_TESTS();
    }
    RemoveTree(strRuntime);
    RemoveTree(strHid);
    return iResult;
}
