#pragma once

#include <string>

// Where the program finds its marker files and keeps its writable folders ("Trace", "Upgrade").
// A program run from where it was built keeps them beside itself first and, where that cannot be
// written, in the user's data folder ($XDG_DATA_HOME, by default ~/.local/share, then
// "TAVRO_Utility"). An installed program (in a system bin folder such as /usr/bin, or in the bin
// folder of a prefix that holds its desktop entry) never writes beside itself, even as root: a
// package's folders are no place for a user's data.
class CAppPaths {
public:
    CAppPaths(std::string strProgramFolder, std::string strDataFolder);

    static constexpr const char* DESKTOP_ENTRY = "share/applications/com.tavro.utility.desktop";

    // The folder of the running executable and the user's data folder of the program.
    static CAppPaths FromEnvironment();
    static std::string DefaultDataFolder();

    const std::string& GetProgramFolder() const { return m_strProgramFolder; }
    bool IsInstalled() const { return m_bInstalled; }

    // The folder (program or data folder) under which strSubFolder exists as a writable folder,
    // creating it when missing; empty when neither place works.
    std::string GetWritableBase(const std::string& strSubFolder) const;

    // A marker file beside the program or in the data folder.
    bool HasMarker(const std::string& strFileName) const;

    // Folder of the firmware image files, the writable "Upgrade" folder; empty when there is none,
    // and then no image file is kept anywhere.
    std::string GetImageFolder() const;

private:
    std::string m_strProgramFolder;
    std::string m_strDataFolder;
    bool m_bInstalled = false;
};
