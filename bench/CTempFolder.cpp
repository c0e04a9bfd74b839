/*
 * Creates a uniquely named folder with mkdtemp and keeps its path only if creation succeeded. The
 * destructor removes the whole tree, and Sub makes named subfolders inside it.
 */
#include "CTempFolder.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

CTempFolder::CTempFolder(const std::string& strPrefix)
{
    std::error_code ec;
    // For example "/tmp/tavro_bench.XXXXXX"; mkdtemp replaces the six X characters in place. /tmp
    // is used when the system's temporary path cannot be found.
    std::string strTemplate = (fs::temp_directory_path(ec) / (strPrefix + ".XXXXXX")).string();
    if (ec)
        strTemplate = "/tmp/" + strPrefix + ".XXXXXX";
    if (::mkdtemp(strTemplate.data()) != nullptr)  // mode 0700
        m_strPath = strTemplate;
}

CTempFolder::~CTempFolder()
{
    if (m_strPath.empty())
        return;
    std::error_code ec;
    fs::remove_all(m_strPath, ec);
}

std::string CTempFolder::Sub(const std::string& strName) const
{
    fs::path path = fs::path(m_strPath) / strName;
    std::error_code ec;
    fs::create_directories(path, ec);
    // Errors are ignored here and the path is returned regardless. owner_all replaces any
    // permissions the folder had with owner-only access.
    fs::permissions(path, fs::perms::owner_all, ec);
    return path.string();
}
