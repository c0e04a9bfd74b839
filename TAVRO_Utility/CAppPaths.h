#pragma once

#include <string>

// Where the program finds its marker files and keeps its writable folders ("Trace", "Upgrade").
// Beside the program first; where that cannot be written, in the user's data folder
// ($XDG_DATA_HOME, by default ~/.local/share, then "TAVRO_Utility").
class CAppPaths {
public:
    CAppPaths(std::string strProgramFolder, std::string strDataFolder);

    // The folder of the running executable and the user's data folder of the program.
    static CAppPaths FromEnvironment();
    static std::string DefaultDataFolder();

    const std::string& GetProgramFolder() const { return m_strProgramFolder; }

    // The folder (program or data folder) under which strSubFolder exists as a writable folder,
    // creating it when missing; empty when neither place works.
    std::string GetWritableBase(const std::string& strSubFolder) const;

    // A marker file beside the program or in the data folder.
    bool HasMarker(const std::string& strFileName) const;

    // Folder of the firmware image files: the writable "Upgrade" folder, else the program folder.
    std::string GetImageFolder() const;

private:
    std::string m_strProgramFolder;
    std::string m_strDataFolder;
};
