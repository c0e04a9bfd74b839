// A FIFO that nobody writes to: a plain open() of it for reading waits for a writer. So that a test
// of code that would wait there still ends, from ReleaseAfter's moment on every waiting reader is
// let go (it reads the end of the file) until the object goes away.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

class CStuckFifo
{
public:
    explicit CStuckFifo(std::string strPath);
    ~CStuckFifo();
    CStuckFifo(const CStuckFifo&) = delete;
    CStuckFifo& operator=(const CStuckFifo&) = delete;

    bool Made() const { return m_bMade; }
    const std::string& Path() const { return m_strPath; }
    void ReleaseAfter(std::chrono::milliseconds clsDelay);

private:
    std::string m_strPath;
    bool m_bMade = false;
    std::atomic<bool> m_bQuit{false};
    std::thread m_clsReleaser;
};
