#pragma once

#include "CUpgradeInfo.h"
#include "GamepadModel.h"

#include <string>

// The firmware image file of one model row: its path (UTF-8 bytes, as the file system takes them)
// and the header read from it when the update check starts (which the check goes by), replaced by
// the one the row's check hands back when it ends, which the slot display compares gamepads with.
// A transfer reads the file's model once more first, leaving that header as it was. An empty path
// (no image folder) names no file at all.
class CFirmwareImage {
public:
    CFirmwareImage() = default;

    void SetPath(std::string strPath) { m_strImagePath = std::move(strPath); }
    const std::string& GetPath() const { return m_strImagePath; }
    bool Exists() const { return FileExists(m_strImagePath); }

    // Reads the header anew: a download may have replaced the file since.
    bool ReadHeader() { return m_UpgradeInfo.LoadFromFile(m_strImagePath); }
    const CUpgradeInfo& Header() const { return m_UpgradeInfo; }
    // The header that the update check went by: the file is not read again.
    void TakeHeader(const GamepadModel& model, int iVersion)
    {
        m_UpgradeInfo.SetHeader(model.ucDeviceID, model.ucFeature, iVersion);
    }
    void SetDebugTrace(CDebugTrace* pTrace) { m_UpgradeInfo.SetDebugTrace(pTrace); }

    // The model the file holds an image for now, without touching the kept header; false when it
    // cannot be read.
    bool ReadModel(GamepadModel& model) const { return ReadModelOf(m_strImagePath, model); }

    static bool FileExists(const std::string& strPath);
    // The model an image file's header names; (0, 0) with false when the header cannot be read.
    static bool ReadModelOf(const std::string& strPath, GamepadModel& model);

private:
    std::string m_strImagePath;
    CUpgradeInfo m_UpgradeInfo;
};
