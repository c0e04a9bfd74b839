// Counting this process's threads by the names the library gives them.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

// Threads of this process whose name (as the kernel keeps it) matches.
inline int CountThreads(const std::function<bool(const std::string&)>& match)
{
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        std::getline(comm, line);
        count += match(line);
    }
    return count;
}

// Threads named so (the kernel keeps 15 bytes).
inline int ThreadsNamed(const std::string& name)
{
    return CountThreads([&](const std::string& comm) { return comm == name.substr(0, 15); });
}

// Threads whose name begins with prefix.
inline int ThreadsBeginning(const std::string& prefix)
{
    return CountThreads([&](const std::string& comm) { return comm.compare(0, prefix.size(), prefix) == 0; });
}
