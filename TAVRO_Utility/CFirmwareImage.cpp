/*
 * Static image-file helpers: existence through stat, and a model read from a freshly loaded, local
 * CUpgradeInfo.
 */
#include "CFirmwareImage.h"

#include <sys/stat.h>

bool CFirmwareImage::FileExists(const std::string& strPath)
{
    struct stat st {};
    return ::stat(strPath.c_str(), &st) == 0;
}

bool CFirmwareImage::ReadModelOf(const std::string& strPath, GamepadModel& model)
{
    CUpgradeInfo header;
    const bool bRead = header.LoadFromFile(strPath);
    // The model is set even when loading fails, so callers must check the result.
    model = {header.GetDeviceID(), header.GetFeature()};
    return bRead;
}
