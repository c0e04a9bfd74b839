/*
 * Test helpers that read, write and inspect files by path. ReadFile returns the whole content as
 * raw bytes, WriteFile replaces any existing content, and FileExists and FileSize query the file
 * through stat.
 */
#pragma once
// Small file helpers of the common tests.

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

inline bool FileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

inline long long FileSize(const std::string& path)
{
    struct stat st {};
    // A result of -1 tells a missing or unreadable path apart from an empty file, whose size is 0.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}
