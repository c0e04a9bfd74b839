#pragma once

#include <filesystem>
#include <string>

// A private folder under the temp directory, removed with everything in it (read-only parts too).
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return m_strPath; }
    std::filesystem::path FsPath() const { return m_strPath; }
    std::string operator/(const std::string& strName) const { return m_strPath + "/" + strName; }

private:
    std::string m_strPath;
};

bool PathExists(const std::string& strPath);
// The last part of a file, at most uiMost bytes, marked where more came before; "(nothing)" for an
// empty file or one that cannot be read.
std::string FileTail(const std::string& strPath, size_t uiMost = 3000);
