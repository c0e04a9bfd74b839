/*
 * Pairs each model row's firmware image file with that row's update-service client. Before any
 * check, SetImageFolder, InitUpdateClients and StartChecks run. StartChecks gives each client a
 * copy of its image's header, and TakeResult later copies the header the check went by back into
 * the row's image. TakeProgramOffer lets the program row offer a newer utility once, and
 * RequestStop followed by Stop ends the clients before their trace pointers are cleared.
 * UpgradeImage and ImageModels read the rows' headers for the slot rules.
 */
#include "CUpdateFlow.h"

#include "CDebugTrace.h"
#include "CTextTable.h"
#include "StringUtil.h"

namespace {

// An image path as text in a trace line; the file system gets the bytes themselves.
std::wstring ShownPath(const std::string& strPath) { return UTF8ToWideLossy(strPath); }

}  // namespace

CUpdateFlow::CUpdateFlow(const CTextTable& texts) : m_TextTable(texts)
{
    // Until SetImageFolder runs, every row points at IMAGE_FOLDER_NAME.
    for (CFirmwareImage& image : m_FirmwareImage)
        image.SetPath(IMAGE_FOLDER_NAME);
}

void CUpdateFlow::SetImageFolder(const std::string& strImageFolder)
{
    const std::array<std::string, MODEL_COUNT> paths = BuildImagePaths(strImageFolder);
    for (int iRow = 0; iRow < MODEL_COUNT; ++iRow)
        m_FirmwareImage[iRow].SetPath(paths[iRow]);
}

void CUpdateFlow::InitUpdateClients()
{
    for (int iRow = 0; iRow < MODEL_COUNT; ++iRow) {
        m_OtaClient[iRow].SetModel(GamepadModelTable[iRow].ucDeviceID, GamepadModelTable[iRow].ucFeature);
        m_OtaClient[iRow].SetCurrentVersion(0);
    }
}

void CUpdateFlow::StartChecks(const CTavroOTA::ResultPoster& poster, bool bStart)
{
    // Rows are visited in UpdateCheckOrder's order, not in row order, so the checks start in that
    // order.
    for (int iRow : UpdateCheckOrder()) {
        CTavroOTA& client = m_OtaClient[iRow];
        CFirmwareImage& image = m_FirmwareImage[iRow];
        client.SetHwnd(poster);
        // The header read here is the one the check goes by: the client gets a copy, as its check
        // runs on a thread of its own.
        CTavroOTA::LocalImage local;
        local.bPresent = image.Exists();
        if (local.bPresent) {
            local.bHeaderRead = ReadImageHeader(image);
            // Without a file, the client keeps the version it had, 0 after InitUpdateClients.
            client.SetCurrentVersion(image.Header().GetVersion());
        }
        // With no file, local still takes whatever model and version the image's header holds;
        // bPresent false marks it.
        const CUpgradeInfo& info = image.Header();
        local.model = {info.GetDeviceID(), info.GetFeature()};
        local.iVersion = info.GetVersion();
        client.SetDebugTrace(GetDebugTrace());
        client.SetLocalImage(image.GetPath(), local);
        if (bStart)
            client.Start();
    }
}

bool CUpdateFlow::ReadImageHeader(CFirmwareImage& image) const
{
    if (image.ReadHeader())
        return true;
    TraceUnreadableImage(image);
    return false;
}

void CUpdateFlow::TraceUnreadableImage(const CFirmwareImage& image) const
{
    if (CDebugTrace* pTrace = GetDebugTrace())
        pTrace->PrintString(TRACE_LEVEL_DEBUG, m_TextTable[TextId::ImageVersionUnreadable] + ShownPath(image.GetPath()));
}

int CUpdateFlow::TakeResult(unsigned char ucDeviceID, unsigned char ucFeature, bool& bHeaderRead)
{
    bHeaderRead = false;
    const int iRow = FindGamepadModelRow(ucDeviceID, ucFeature);
    // A model of no row changes nothing, and bHeaderRead stays false.
    if (iRow == MODEL_NONE)
        return MODEL_NONE;

    // The header the check went by, the downloaded image's after a download: the file is not read again.
    const CTavroOTA::LocalImage checked = m_OtaClient[iRow].GetCheckedImage();
    m_FirmwareImage[iRow].TakeHeader(checked.model, checked.iVersion);
    bHeaderRead = checked.bHeaderRead;
    if (!bHeaderRead)
        TraceUnreadableImage(m_FirmwareImage[iRow]);
    return iRow;
}

const CTavroOTA* CUpdateFlow::TakeProgramOffer(const unsigned char* pucOwnVersion)
{
    CTavroOTA& client = m_OtaClient[PROGRAM_UPDATE_ROW];
    // The once-per-run flag is cleared only when an offer is actually returned, so a check that
    // finds no newer version does not use up the offer.
    if (!client.HasProgramInfo() || !m_bFirstUpdateOffer || !client.IsNewProgramVersion(pucOwnVersion))
        return nullptr;
    m_bFirstUpdateOffer = false;
    return &client;
}

void CUpdateFlow::RequestStop()
{
    for (CTavroOTA& client : m_OtaClient)
        client.RequestStop();
}

void CUpdateFlow::Stop()
{
    // Each client is stopped before its trace pointer is cleared, so a running check never reaches
    // a trace that is gone.
    for (CTavroOTA& client : m_OtaClient) {
        client.Stop();
        client.SetDebugTrace(nullptr);
    }
    for (CFirmwareImage& image : m_FirmwareImage)
        image.SetDebugTrace(nullptr);
    SetDebugTrace(nullptr);
}

bool CUpdateFlow::UpgradeImage(unsigned char ucDeviceID, unsigned char ucFeature, std::string& strPath) const
{
    // Only an image that exists and was made for this gamepad's model is ever sent to it.
    const int iRow = CSlotRules::UpgradeRow(ucDeviceID, ucFeature);
    GamepadModel model;
    strPath.clear();
    if (iRow != MODEL_NONE)
        strPath = m_FirmwareImage[iRow].GetPath();
    return iRow != MODEL_NONE && m_FirmwareImage[iRow].ReadModel(model) &&
           CSlotRules::UpgradeRow(model.ucDeviceID, model.ucFeature) == iRow;
}

CSlotRules::ImageModels CUpdateFlow::ImageModels() const
{
    CSlotRules::ImageModels rows;
    // Each row reports the device id, feature and version its current header holds.
    for (int i = 0; i < MODEL_COUNT; ++i) {
        const CUpgradeInfo& header = m_FirmwareImage[i].Header();
        rows[i] = {header.GetDeviceID(), header.GetFeature(), header.GetVersion()};
    }
    return rows;
}
