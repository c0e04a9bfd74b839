/*
 * Implements the window test fixture: a window subclass that logs every message it handles before
 * the real handler runs, and helpers that start emulated gamepads in the fixture's private folder,
 * open and close the window and poll its four slots. SetUp points TAVRO_BT_SIM at that folder and
 * creates the UI recorders; TearDown undoes this in reverse order.
 */
#include "WindowTestFixture.h"

#include <QApplication>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <cstdlib>

size_t CRecordingUtilityDlg::Count(unsigned uMsg) const
{
    return static_cast<size_t>(std::count(m_Handled.begin(), m_Handled.end(), uMsg));
}

intptr_t CRecordingUtilityDlg::OnMessage(unsigned uMsg, uintptr_t wParam, intptr_t lParam)
{
    // Logged before the base handler runs, so Count already includes a message whose handling is
    // still in progress.
    m_Handled.push_back(uMsg);
    return CTAVROUtilityDlg::OnMessage(uMsg, wParam, lParam);
}

void WindowTest::SetUp()
{
    setenv("TAVRO_BT_SIM", m_Sim.Path().c_str(), 1);
    m_pRec = std::make_unique<UiTest::CScopedUiRecorders>();
}

void WindowTest::TearDown()
{
    // The window is closed first, then the pads are stopped, and the recorders are dropped only
    // after both.
    CloseWindow();
    for (auto& pPad : m_Pads)
        pPad->Stop();
    m_Pads.clear();
    m_pRec.reset();
}

padsim::CPadSim& WindowTest::AddPad(const PadSetup& setup)
{
    auto pPad = std::make_unique<padsim::CPadSim>(setup.strName, setup.ullAddress);
    pPad->SetVersion(setup.strVersion);
    pPad->SetBattery(setup.usBattery);
    pPad->SetModel(setup.ucDeviceID, setup.ucFeature);
    pPad->SetMode(setup.ucMode);
    std::string strError;
    // A failed start is only an EXPECT: the pad is still stored and returned.
    EXPECT_TRUE(pPad->Start(m_Sim.Path(), &strError)) << strError;
    m_Pads.push_back(std::move(pPad));
    return *m_Pads.back();
}

void WindowTest::OpenWindow()
{
    m_pDlg = std::make_unique<CRecordingUtilityDlg>();
    m_pDlg->SetAppPaths(CAppPaths(m_Program.Path(), m_Data.Path()));
    m_pDlg->show();
    UiTest::PumpEvents();
}

void WindowTest::CloseWindow()
{
    if (!m_pDlg)
        return;
    m_pDlg->DestroyWindow();
    // Pumping between DestroyWindow and reset lets events queued during shutdown run while the
    // window object still exists.
    UiTest::PumpEvents();
    m_pDlg.reset();
}

bool WindowTest::WaitForConnected(int iCount, int iTimeoutMs)
{
    return UiTest::PumpUntil(
        [&] {
            int n = 0;
            for (unsigned char s = 0; s < 4; ++s)
                n += m_pDlg->Slot(s).IsConnected() && !m_pDlg->Slot(s).VersionText().isEmpty() ? 1 : 0;
            return n >= iCount;
        },
        iTimeoutMs);
}

int WindowTest::OpenAndFindSlot(const char* pszVersion)
{
    OpenWindow();
    if (!WaitForConnected(1))
        return -1;
    return SlotOf(pszVersion);
}

int WindowTest::OpenWithR7AndImage(size_t nImageBody)
{
    // mkdir fails if the folder already exists, so this returns -1 before any pad is added.
    if (mkdir(ImageFolder().c_str(), 0755) != 0)
        return -1;
    // For example, nImageBody 500 gives a 508-byte file: the 8-byte header "HV190020" followed by
    // 500 'x'.
    std::ofstream(ImageFolder() + "/R7_GamepadImage.dat", std::ios::binary) << "HV190020" << std::string(nImageBody, 'x');
    // A battery of 5200 is above 5000, which makes the gamepad report that it is charging.
    AddPad({"TAVRO R7 01", 0x001122334455ULL, "190010", 5200, 2, 0});
    return OpenAndFindSlot("190010");
}

int WindowTest::SlotOf(const char* pszVersion) const
{
    for (unsigned char s = 0; s < 4; ++s)
        if (m_pDlg->Slot(s).VersionText() == QLatin1String(pszVersion))
            return s;
    return -1;
}

bool WindowTest::HasPacket(const padsim::CPadSim& pad, const std::vector<uint8_t>& bytes)
{
    // Only a whole packet that matches byte for byte counts.
    for (const padsim::PadPacket& packet : pad.Packets())
        if (packet.bytes == bytes)
            return true;
    return false;
}
