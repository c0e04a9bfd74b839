#include "TempFolder.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

TempFolder::TempFolder()
{
    std::string strTemplate = (std::filesystem::temp_directory_path() / "tavro-test.XXXXXX").string();
    if (mkdtemp(strTemplate.data()) != nullptr)
        m_strPath = strTemplate;
}

TempFolder::~TempFolder()
{
    if (m_strPath.empty())
        return;
    namespace fs = std::filesystem;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(m_strPath, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_directory(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(m_strPath, ec);
}

bool PathExists(const std::string& strPath)
{
    struct stat st {};
    return lstat(strPath.c_str(), &st) == 0;
}
