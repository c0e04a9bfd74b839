/*
 * Decides where the program reads marker files and creates its writable subfolders, using POSIX
 * calls. The constructor classifies the program folder once as installed or not. GetWritableBase
 * tries the program folder (only when not installed) and then the data folder. In each place it
 * creates the subfolder and proves it writable with a real temporary file. HasMarker looks for a
 * plain file in either folder, and GetImageFolder applies GetWritableBase to IMAGE_FOLDER_NAME.
 */
#include "CAppPaths.h"

#include "GamepadModel.h"
#include "ProgramPath.h"
#include "StringUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace {

bool IsDirectory(const std::string& strPath)
{
    struct stat st {};
    return stat(strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p; true when the folder exists afterwards.
bool MakeFolders(const std::string& strPath)
{
    if (strPath.empty())
        return false;
    if (IsDirectory(strPath))
        return true;
    const std::string::size_type slash = strPath.find_last_of('/');
    // Parents are made first by recursing on the part before the last slash. slash > 0 stops at
    // the root, so "/a/b" makes "/a" and then "/a/b".
    if (slash != std::string::npos && slash > 0 && !MakeFolders(strPath.substr(0, slash)))
        return false;
    // EEXIST counts as success only if the path is now a directory, as when another process
    // created it between the checks. EEXIST for a plain file still fails.
    return mkdir(strPath.c_str(), 0755) == 0 || (errno == EEXIST && IsDirectory(strPath));
}

// Permission bits do not tell (root ignores them, read-only mounts do not show): try a file.
bool CanWriteIn(const std::string& strFolder)
{
    std::string strProbe = strFolder + "/.tavro-probe.XXXXXX";
    // mkstemp rewrites the six X's in place, hence data() on a non-const string. The probe file is
    // removed at once.
    const int fd = mkstemp(strProbe.data());
    if (fd < 0)
        return false;
    close(fd);
    unlink(strProbe.c_str());
    return true;
}

bool UsableFolder(const std::string& strBase, const std::string& strSubFolder)
{
    if (strBase.empty())
        return false;
    const std::string strFolder = strBase + "/" + strSubFolder;
    return MakeFolders(strFolder) && CanWriteIn(strFolder);
}

bool FileExists(const std::string& strPath)
{
    struct stat st {};
    return stat(strPath.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The system's bin folders, or the bin folder of a prefix that the program was installed into
// (its desktop entry lies in the prefix's share folder, which a build tree never holds).
bool IsInstalledFolder(const std::string& strFolder)
{
    static const char* const kSystemBinFolders[] = {"/bin", "/sbin", "/usr/bin", "/usr/sbin", "/usr/games",
                                                    "/usr/local/bin", "/usr/local/sbin", "/usr/local/games"};
    for (const char* pszSystem : kSystemBinFolders) {
        if (strFolder == pszSystem)
            return true;
    }
    const std::string::size_type slash = strFolder.find_last_of('/');
    // Only a folder whose last component is exactly "bin" can be a prefix's bin folder. For
    // example, "/opt/tavro/bin" checks "/opt/tavro/" + DESKTOP_ENTRY, which must be a regular
    // file.
    if (slash == std::string::npos || strFolder.compare(slash, std::string::npos, "/bin") != 0)
        return false;
    struct stat st {};
    const std::string strEntry = strFolder.substr(0, slash + 1) + CAppPaths::DESKTOP_ENTRY;
    return stat(strEntry.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

// m_bInstalled is computed from the member, not the moved-from parameter. This works because
// m_strProgramFolder is declared before m_bInstalled.
CAppPaths::CAppPaths(std::string strProgramFolder, std::string strDataFolder)
    : m_strProgramFolder(std::move(strProgramFolder)),
      m_strDataFolder(std::move(strDataFolder)),
      m_bInstalled(IsInstalledFolder(m_strProgramFolder))
{
}

CAppPaths CAppPaths::FromEnvironment()
{
    return CAppPaths(tavro::platform::GetProgramFolder(), DefaultDataFolder());
}

std::string CAppPaths::DefaultDataFolder()
{
    const char* szData = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is invalid and must be ignored.
    if (szData != nullptr && szData[0] == '/')
        return std::string(szData) + "/TAVRO_Utility";
    const char* szHome = std::getenv("HOME");
    if (szHome != nullptr && szHome[0] == '/')
        return std::string(szHome) + "/.local/share/TAVRO_Utility";
    // Empty when neither variable holds an absolute path. UsableFolder and HasMarker then skip the
    // data folder.
    return std::string();
}

std::string CAppPaths::GetWritableBase(const std::string& strSubFolder) const
{
    // An installed program never tries its own folder. If the data folder also fails, the result
    // is an empty string.
    if (!m_bInstalled && UsableFolder(m_strProgramFolder, strSubFolder))
        return m_strProgramFolder;
    if (UsableFolder(m_strDataFolder, strSubFolder))
        return m_strDataFolder;
    return std::string();
}

bool CAppPaths::HasMarker(const std::string& strFileName) const
{
    for (const std::string* pBase : {&m_strProgramFolder, &m_strDataFolder}) {
        if (!pBase->empty() && FileExists(*pBase + "/" + strFileName))
            return true;
    }
    return false;
}

std::string CAppPaths::GetImageFolder() const
{
    // The subfolder itself was created and written to, so the returned path is ready for use.
    const std::string strBase = GetWritableBase(IMAGE_FOLDER_NAME);
    if (strBase.empty())
        return std::string();
    return strBase + "/" + IMAGE_FOLDER_NAME;
}
