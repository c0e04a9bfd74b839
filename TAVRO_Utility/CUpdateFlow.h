#pragma once

#include "CFirmwareImage.h"
#include "CSlotRules.h"
#include "CTavroOTA.h"
#include "CTraceInterface.h"
#include "GamepadModel.h"

#include <array>
#include <cstdint>
#include <string>

class CTextTable;

// The update checks of the model rows around the main window: each row's image file with the header
// the slot display compares gamepads with, and the row's update-service client. Each check's end
// hands its row the header the check went by; row 0's end may offer a newer utility once per run.
class CUpdateFlow : public CTraceInterface
{
public:
    explicit CUpdateFlow(const CTextTable& texts);

    // Each row's image file in the image folder; an empty folder names no files.
    void SetImageFolder(const std::string& strImageFolder);
    // Each client's model, once.
    void InitUpdateClients();
    // Reads the header of each row's image there is and hands it to the row's client, in the order
    // of the checks at start; with bStart the checks start, their ends posted through poster.
    void StartChecks(const CTavroOTA::ResultPoster& poster, bool bStart);
    // A check's end, with the model its result names: the row, which takes the header the check went
    // by, and whether that header could be read; MODEL_NONE for a model of no row.
    int TakeResult(unsigned char ucDeviceID, unsigned char ucFeature, bool& bHeaderRead);
    // The client whose newer utility is to be offered, once per run: the program row's, after its
    // check found a version newer than pucOwnVersion; nullptr otherwise.
    const CTavroOTA* TakeProgramOffer(const unsigned char* pucOwnVersion);
    // Ends every check's transfers at once; returns at once.
    void RequestStop();
    // Ends every check and waits for it; nothing traces from then on.
    void Stop();

    // The image file for an upgrade of a gamepad of this model, in strPath: false unless the file
    // holds an image made for the model (strPath empty for a model with no image file).
    bool UpgradeImage(unsigned char ucDeviceID, unsigned char ucFeature, std::string& strPath) const;

    const CFirmwareImage& Image(int iRow) const { return m_FirmwareImage[iRow]; }
    CTavroOTA& OtaClient(int iRow) { return m_OtaClient[iRow]; }
    CSlotRules::ImageModels ImageModels() const;

private:
    // Reads a row's image header again; a failure leaves a trace line naming the file.
    bool ReadImageHeader(CFirmwareImage& image) const;
    void TraceUnreadableImage(const CFirmwareImage& image) const;

    const CTextTable& m_TextTable;
    bool m_bFirstUpdateOffer = true;
    // Each row's image path and the header read from it.
    std::array<CFirmwareImage, MODEL_COUNT> m_FirmwareImage;
    // Last: the checks stop and are joined before anything they use goes away.
    std::array<CTavroOTA, MODEL_COUNT> m_OtaClient;
};
