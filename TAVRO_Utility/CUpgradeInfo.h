#pragma once

#include "CTraceInterface.h"

#include <string>

// Reads the 8-byte header of a firmware image file: two code letters naming the gamepad model,
// then six decimal digits of the firmware version.
class CUpgradeInfo : public CTraceInterface {
public:
    static constexpr std::size_t HEADER_SIZE = 8;

    CUpgradeInfo() = default;

    // The path as the file system takes it (UTF-8).
    bool LoadFromFile(std::string strFilePath);
    bool GetUpgradeInfoFromFile();

    unsigned char GetDeviceID() const { return m_ucDeviceID; }
    unsigned char GetFeature() const { return m_ucFeature; }
    int GetVersion() const { return m_iVersion; }
    const std::string& GetFilePath() const { return m_strFilePath; }
    // A header read elsewhere of the same file.
    void SetHeader(unsigned char ucDeviceID, unsigned char ucFeature, int iVersion)
    {
        m_ucDeviceID = ucDeviceID;
        m_ucFeature = ucFeature;
        m_iVersion = iVersion;
    }

private:
    std::string m_strFilePath;
    unsigned char m_ucDeviceID = 0;
    unsigned char m_ucFeature = 0;
    int m_iVersion = 0;
};
