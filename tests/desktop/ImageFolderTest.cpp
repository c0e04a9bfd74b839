// Where the program keeps its firmware images: a folder whose name is not UTF-8 works like any other.
// The real binary on an X server with a window manager, real clicks, an emulated gamepad.
#include "CDesktopFixture.h"

#include <filesystem>
#include <fstream>

using namespace std::chrono_literals;

namespace {

class ImageFolderTest : public CDesktopFixture
{
protected:
    TempFolder m_Program;   // the program's own folder; gone after TearDown
};

// A home folder made under a Latin-1 locale: "café" with its "é" one byte, 0xE9. The program may not
// write beside itself, so its images are in the data folder under that home.
TEST_F(ImageFolderTest, AnImageFolderWhoseNameIsNotUtf8TakesTheUpgradeToTheGamepad)
{
    ASSERT_TRUE(UseProgramIn(m_Program.Path()));
    std::ofstream(m_Program / "Upgrade") << "not a folder";
    const std::string strDataHome = m_Data.Path() + "/caf\xe9/.local/share";
    const std::string strImages = strDataHome + "/TAVRO_Utility/Upgrade";
    ASSERT_TRUE(std::filesystem::create_directories(strImages));
    std::string strImage = "HV190020";
    for (int i = 0; i < 3000; ++i)
        strImage.push_back(static_cast<char>(i * 7));
    std::ofstream(strImages + "/R7_GamepadImage.dat", std::ios::binary) << strImage;

    padsim::CPadSim& pad = AddPad("TAVRO R7 01", 0x001122334455ULL, "190010");
    pad.SetBattery(5200);   // charging
    CChildProcess& process = StartProgram({{"XDG_DATA_HOME", strDataHome}});
    const unsigned long ulMain = m_Desktop.WaitForWindow("^TAVRO Utility [0-9]", 30s);
    ASSERT_NE(ulMain, 0u);
    const int slot = ShownSlot(process);
    ASSERT_GE(slot, 0);

    Click(ulMain, CentreOf(MainLayout::SlotUpgrade(slot), MainLayout::kClient));
    const unsigned long ulUpgrade = m_Desktop.WaitForWindow("^Upgrade Gamepad$", 30s);
    ASSERT_NE(ulUpgrade, 0u) << "no upgrade offered from the image";
    Click(ulUpgrade, CentreOf(UpgradeLayout::kStart, UpgradeLayout::kClient));
    ASSERT_TRUE(pad.WaitForImages(1, 30s)) << "the image never reached the gamepad";
    const padsim::Bytes image = pad.Image();
    EXPECT_EQ(std::string(image.begin(), image.end()), strImage);
    EXPECT_TRUE(process.IsRunning());
}

}  // namespace
