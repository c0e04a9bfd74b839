/*
 * Creates and removes the private temp folder behind TempFolder, and adds two file helpers for
 * tests: the tail of a possibly long file, and an existence check that does not follow symbolic
 * links.
 */
#include "TempFolder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

TempFolder::TempFolder()
{
    // mkdtemp replaces the trailing XXXXXX inside the buffer, so strTemplate becomes the created
    // path; if it fails, m_strPath stays empty and the destructor removes nothing.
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
        // Owner rights are added to every directory first, because entries in a directory without
        // write or search permission cannot be removed; errors go into ec instead of being thrown.
        if (it->is_directory(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(m_strPath, ec);
}

std::string FileTail(const std::string& strPath, size_t uiMost)
{
    std::ifstream in(strPath, std::ios::binary);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // tellg gives -1 when the file could not be opened, so unreadable and empty files both yield
    // "(nothing)".
    if (size <= 0)
        return "(nothing)";
    const std::streamoff most = static_cast<std::streamoff>(uiMost);
    // For example, with a size of 5000 and uiMost of 3000, reading starts at 2000 and the result
    // is "..." plus the last 3000 bytes.
    in.seekg(std::max<std::streamoff>(0, size - most));
    std::stringstream text;
    text << in.rdbuf();
    return (size > most ? "..." : "") + text.str();
}

bool PathExists(const std::string& strPath)
{
    struct stat st {};
    // lstat counts a symbolic link as present even when its target is missing.
    return lstat(strPath.c_str(), &st) == 0;
}
