#include "Clock.h"
#include "DebugOutput.h"
#include "FdIo.h"
#include "ProgramPath.h"
#include "UniqueFd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

using tavro::platform::CUniqueFd;

namespace {

TEST(ProgramPath, FolderOfTheRunningExecutable)
{
    std::string file = tavro::platform::GetProgramFile();
    std::string folder = tavro::platform::GetProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(file, folder + "/test_common");
    EXPECT_NE(folder.back(), '/');
    EXPECT_EQ(::access(file.c_str(), X_OK), 0);
}

TEST(Clock, SystemLocalTimeFieldsAreInRange)
{
    tavro::platform::LocalTime lt = tavro::platform::SystemClock().LocalNow();
    EXPECT_GE(lt.wYear, 2024);
    EXPECT_GE(lt.wMonth, 1);
    EXPECT_LE(lt.wMonth, 12);
    EXPECT_GE(lt.wDay, 1);
    EXPECT_LE(lt.wDay, 31);
    EXPECT_LE(lt.wHour, 23);
    EXPECT_LE(lt.wDayOfWeek, 6);
    EXPECT_LT(lt.wMilliseconds, 1000);
    EXPECT_EQ(&tavro::platform::GetClock(), &tavro::platform::SystemClock());
}

TEST(DebugOutput, EachMessageIsOneLineOnStandardError)
{
    testing::internal::CaptureStderr();
    tavro::platform::DebugOutputWrite("one");
    tavro::platform::DebugOutputWrite("two\n");
    tavro::platform::DebugOutputWrite("");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "one\ntwo\n\n");
}

void IgnoreSignal(int) {}

// A signal without SA_RESTART cuts blocked pipe reads and writes short or makes them fail with
// EINTR; every byte must still pass, in order, and the end of the file ends a read early.
TEST(FdIo, WholeWriteAndReadRideOverInterruptions)
{
    int aiPipe[2];
    ASSERT_EQ(::pipe(aiPipe), 0);
    CUniqueFd clsRead(aiPipe[0]);
    CUniqueFd clsWrite(aiPipe[1]);
    struct sigaction stAction {};
    struct sigaction stOldUsr {};
    struct sigaction stOldPipe {};
    stAction.sa_handler = IgnoreSignal;
    sigemptyset(&stAction.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &stAction, &stOldUsr), 0);
    // A reader that gives up closes its end, so a writer left blocked fails instead of hanging.
    stAction.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &stAction, &stOldPipe), 0);

    // Far more than a pipe holds, so both sides block and are interrupted many times.
    std::string strData(1 << 21, '\0');
    for (size_t i = 0; i < strData.size(); ++i)
        strData[i] = static_cast<char>(i * 7 + i / 251);
    std::string strRead(strData.size() + 1, '\0');
    std::atomic<bool> bDone{false};
    std::atomic<size_t> nRead{0};
    const pthread_t writer = ::pthread_self();
    std::thread reader([&] {
        nRead = tavro::platform::ReadUpTo(clsRead.Get(), strRead.data(), strRead.size());
        clsRead.Reset();
        bDone = true;
    });
    const pthread_t readerHandle = reader.native_handle();
    std::thread interrupter([&] {
        while (!bDone) {
            ::pthread_kill(writer, SIGUSR1);
            ::pthread_kill(readerHandle, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const bool bWritten = tavro::platform::WriteAll(clsWrite.Get(), strData.data(), strData.size());
    clsWrite.Reset();
    reader.join();
    interrupter.join();
    EXPECT_TRUE(bWritten);
    EXPECT_EQ(nRead.load(), strData.size());
    strRead.pop_back();
    EXPECT_TRUE(strRead == strData);

    // A write to a pipe without a reader fails.
    ASSERT_EQ(::pipe(aiPipe), 0);
    CUniqueFd clsLonely(aiPipe[1]);
    ::close(aiPipe[0]);
    EXPECT_FALSE(tavro::platform::WriteAll(clsLonely.Get(), "x", 1));
    ::sigaction(SIGPIPE, &stOldPipe, nullptr);
    ::sigaction(SIGUSR1, &stOldUsr, nullptr);
}

// A read that fails is told from the end of the data, so that a file cut short by an error is not
// taken for the whole of it.
TEST(FdIo, ReadUpToTellsAFailedReadFromTheEnd)
{
    int aiPipe[2];
    ASSERT_EQ(::pipe(aiPipe), 0);
    CUniqueFd clsRead(aiPipe[0]);
    {
        CUniqueFd clsWrite(aiPipe[1]);
        ASSERT_TRUE(tavro::platform::WriteAll(clsWrite.Get(), "abc", 3));
    }
    char acBuffer[8] = {};
    size_t nRead = 99;
    EXPECT_TRUE(tavro::platform::ReadUpTo(clsRead.Get(), acBuffer, sizeof acBuffer, nRead));
    EXPECT_EQ(std::string(acBuffer, nRead), "abc");

    CUniqueFd clsFolder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(clsFolder.Valid());
    nRead = 99;
    EXPECT_FALSE(tavro::platform::ReadUpTo(clsFolder.Get(), acBuffer, sizeof acBuffer, nRead));
    EXPECT_EQ(nRead, 0u);
}


// Only a regular file opens; what stands in its place is refused at once, with errno telling why,
// and a link only when the caller does not follow links.
TEST(FdIo, OnlyARegularFileOpens)
{
    using tavro::platform::LinkAtPath;
    char szFolder[] = "/tmp/fdio.XXXXXX";
    ASSERT_NE(::mkdtemp(szFolder), nullptr);
    const std::string strFolder = szFolder;
    const std::string strFile = strFolder + "/file";
    {
        CUniqueFd clsFile(::open(strFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(tavro::platform::WriteAll(clsFile.Get(), "12345", 5));
    }
    ASSERT_EQ(::mkfifo((strFolder + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((strFolder + "/dir").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("file", (strFolder + "/link").c_str()), 0);
    ASSERT_EQ(::symlink("fifo", (strFolder + "/fifolink").c_str()), 0);
    ASSERT_EQ(::symlink("gone", (strFolder + "/dangling").c_str()), 0);

    struct Case {
        const char* szName;
        LinkAtPath eLink;
        int iError;   // 0: opens, with the file's five bytes
    };
    const Case cases[] = {
        {"file", LinkAtPath::Refuse, 0},         {"file", LinkAtPath::Follow, 0},
        {"missing", LinkAtPath::Refuse, ENOENT}, {"dir", LinkAtPath::Refuse, EINVAL},
        {"fifo", LinkAtPath::Refuse, EINVAL},    {"fifo", LinkAtPath::Follow, EINVAL},
        {"link", LinkAtPath::Refuse, ELOOP},     {"link", LinkAtPath::Follow, 0},
        {"fifolink", LinkAtPath::Follow, EINVAL}, {"dangling", LinkAtPath::Follow, ENOENT},
    };
    const CUniqueFd clsFolder(::open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(clsFolder.Valid());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.szName) + (c.eLink == LinkAtPath::Follow ? ", following links" : ""));
        // Located by name in its folder only, as a CA file is handed on.
        struct stat st {};
        errno = 0;
        const CUniqueFd clsLocated =
            tavro::platform::OpenRegularFileAt(clsFolder.Get(), c.szName, O_PATH, 0, &st, c.eLink);
        EXPECT_EQ(clsLocated.Valid(), c.iError == 0);
        // A link located without following it is no regular file (EINVAL), rather than ELOOP.
        if (c.iError == 0)
            EXPECT_EQ(st.st_size, 5);
        else
            EXPECT_NE(errno, 0);
        off_t size = -1;
        errno = 0;
        const CUniqueFd clsFile =
            tavro::platform::OpenRegularFile(strFolder + "/" + c.szName, O_RDONLY, 0, &size, c.eLink);
        const int iError = errno;
        EXPECT_EQ(clsFile.Valid(), c.iError == 0);
        if (c.iError != 0) {
            EXPECT_EQ(iError, c.iError);
            continue;
        }
        EXPECT_EQ(size, 5);
        char acBuffer[8] = {};
        EXPECT_EQ(tavro::platform::ReadUpTo(clsFile.Get(), acBuffer, sizeof acBuffer), 5u);
        EXPECT_EQ(::fcntl(clsFile.Get(), F_GETFL) & O_NONBLOCK, 0) << "reads of the file wait for it";
    }
    std::filesystem::remove_all(strFolder);
}

} // namespace
