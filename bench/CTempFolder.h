#pragma once

#include <string>

// A private folder under the system's temporary folder, removed with everything in it.
class CTempFolder {
public:
    explicit CTempFolder(const std::string& strPrefix);
    ~CTempFolder();
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    bool Valid() const { return !m_strPath.empty(); }
    const std::string& Path() const { return m_strPath; }
    std::string Sub(const std::string& strName) const;  // created when missing

private:
    std::string m_strPath;
};
