/*
 * Sets up the world each desktop test runs in and turns layout coordinates into click positions.
 * SetUp starts the private desktop and checks that the silent update service listens. StartProgram
 * then launches the program with an environment that points its paths at the fixture's temporary
 * folders. TearDown ends programs before it stops the pads. The dialog-unit helpers give a
 * control's place as a fraction of the client area, which CDesktopSession later scales by the
 * window's real pixel size. Pads and programs are owned through unique_ptr in the fixture's
 * vectors, so the references these methods return stay valid while the vectors hold them.
 */
#include "CDesktopFixture.h"

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>

using namespace std::chrono_literals;

// Divides by the client's size in template units, so a point 50 units across a client 200 units
// wide gives 0.25, a quarter of whatever the window's pixel width turns out to be.
DialogPoint InDialog(double dDluX, double dDluY, const DlgRect& client) { return {dDluX / client.cx, dDluY / client.cy}; }
DialogPoint CentreOf(const DlgRect& control, const DlgRect& client) { return InDialog(control.CentreX(), control.CentreY(), client); }
// Four units in from the control's left edge lands on the box itself rather than its label, while
// the height stays centred.
DialogPoint BoxOf(const DlgRect& control, const DlgRect& client) { return InDialog(control.x + 4, control.CentreY(), client); }
DialogPoint SlotPicture(int s) { return CentreOf(MainLayout::SlotPicture(s), MainLayout::kClient); }

WindowRect OnScreen(const WindowRect& window, const DlgRect& control, const DlgRect& client)
{
    // Multiplying before dividing, in double, truncates only once: control.x 50 in a client 200
    // units wide, with a window 400 pixels wide, gives 100 pixels, which is then added to
    // window.x.
    auto scale = [](double d, int iPixels, double dUnits) { return static_cast<int>(d * iPixels / dUnits); };
    return {window.x + scale(control.x, window.width, client.cx), window.y + scale(control.y, window.height, client.cy),
            scale(control.cx, window.width, client.cx), scale(control.cy, window.height, client.cy)};
}

void CDesktopFixture::SetUp()
{
    std::string strError;
    ASSERT_TRUE(m_Desktop.Start(&strError)) << strError;
    ASSERT_TRUE(m_Service.IsListening());
    // The XDG base directory rules ask for a runtime directory that only its owner can use.
    chmod(m_Runtime.Path().c_str(), 0700);
}

void CDesktopFixture::TearDown()
{
    // A test that failed because its desktop went says so.
    if (HasFailure()) {
        // WhatEnded is empty while the X server and openbox both still run, so failures that have
        // nothing to do with the desktop print nothing here.
        const std::string strEnded = m_Desktop.WhatEnded();
        if (!strEnded.empty())
            std::cerr << "The desktop under this test: " << strEnded << "\n";
    }
    // Each program gets SIGTERM and up to 10 s to exit, one after another, and all of this happens
    // while the pads are still up.
    for (auto& pProgram : m_Programs) {
        pProgram->Signal(SIGTERM);
        pProgram->WaitExit(10s);
    }
    m_Programs.clear();
    // Pads are stopped but kept in m_Pads, so references from AddPad stay valid until the fixture
    // itself goes.
    for (auto& pPad : m_Pads)
        pPad->Stop();
}

padsim::CPadSim& CDesktopFixture::AddPad(const std::string& strName, uint64_t ullAddress, const std::string& strVersion,
                                         uint8_t ucMode, uint8_t ucDeviceID, uint8_t ucFeature)
{
    auto pPad = std::make_unique<padsim::CPadSim>(strName, ullAddress);
    pPad->SetVersion(strVersion);
    pPad->SetMode(ucMode);
    pPad->SetModel(ucDeviceID, ucFeature);
    std::string strError;
    // A failed start is only an EXPECT, so the pad is still kept and returned.
    EXPECT_TRUE(pPad->Start(m_Sim.Path(), &strError)) << strError;
    m_Pads.push_back(std::move(pPad));
    return *m_Pads.back();
}

CChildProcess& CDesktopFixture::StartProgram(const CChildProcess::Environment& env)
{
    // libxkbcommon copies length-delimited key names with strndup, which the strict string checks of
    // a sanitizer build take for an overflow.
    const char* pszAsan = std::getenv("ASAN_OPTIONS");
    // The sanitizer option is appended to any value already set; when none is set, the value
    // starts with ':'.
    CChildProcess::Environment all = {{"DISPLAY", m_Desktop.Display()},
                                      {"QT_QPA_PLATFORM", "xcb"},
                                      {"XDG_RUNTIME_DIR", m_Runtime.Path()},
                                      {"XDG_DATA_HOME", m_Data.Path()},
                                      {"TAVRO_BT_SIM", m_Sim.Path()},
                                      {"TAVRO_HID_SIM", m_Hid.Path()},
                                      {"TAVRO_OTA_HOST", m_Service.HostAndPort()},
                                      {"LANGUAGE", "en"},
                                      {"TAVRO_SLOT_NOTES", "1"},
                                      {"ASAN_OPTIONS", std::string(pszAsan ? pszAsan : "") + ":strict_string_checks=0"}};
    // Entries of env overwrite those above under the same name, so passing LANGUAGE changes the
    // program's language.
    for (const auto& [strName, strValue] : env)
        all[strName] = strValue;
    // The process is stored before it is started, so TearDown signals it even when Start failed.
    m_Programs.push_back(std::make_unique<CChildProcess>());
    EXPECT_TRUE(m_Programs.back()->Start({m_strProgram}, all));
    return *m_Programs.back();
}

bool CDesktopFixture::UseProgramIn(const std::string& strFolder)
{
    // The program knows its folder from the path it was started by; a symbolic link would lead back.
    const std::filesystem::path target = std::filesystem::path(strFolder) / "TAVRO_Utility";
    std::error_code error;
    std::filesystem::create_directories(strFolder, error);
    // A hard link keeps the started path inside strFolder. When linking fails, for example across
    // file systems, a copy is made instead, and false is returned only when that copy also fails.
    std::filesystem::create_hard_link(TAVRO_UTILITY_EXE, target, error);
    if (error && !std::filesystem::copy_file(TAVRO_UTILITY_EXE, target, error))
        return false;
    m_strProgram = target.string();
    return true;
}

int CDesktopFixture::ShownSlot(CChildProcess& program)
{
    // Only the first " shown\n" counts; the character just before it is the slot counted from 1,
    // so "slot 2 shown\n" gives 1.
    if (!program.WaitForOutput(" shown\n", 30s))
        return -1;
    const std::string& strOut = program.Output();
    return strOut[strOut.find(" shown\n") - 1] - '1';
}

int CDesktopFixture::ShownCount(CChildProcess& program)
{
    const std::string& strOut = program.Output();
    int n = 0;
    // Counts what has been printed so far, without waiting; each search restarts one past the last
    // match.
    for (size_t pos = strOut.find(" shown\n"); pos != std::string::npos; pos = strOut.find(" shown\n", pos + 1))
        ++n;
    return n;
}

size_t CDesktopFixture::CountFirstBytes(const padsim::CPadSim& pad, std::initializer_list<uint8_t> codes)
{
    size_t n = 0;
    // A packet is counted once for each entry of codes it matches, so a code listed twice counts
    // it twice.
    for (const padsim::PadPacket& packet : pad.Packets())
        for (uint8_t code : codes)
            n += packet.bytes[0] == code ? 1 : 0;
    return n;
}
