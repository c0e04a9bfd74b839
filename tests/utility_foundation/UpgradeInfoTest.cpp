/*
 * Checks how CUpgradeInfo reads the header of an image file: eight bytes, where the first two are
 * a code that selects a device id and feature and the last six are decimal digits giving the
 * version. The tests expect LoadFromFile to succeed on any code, known or not, and to fail on
 * short or non-digit headers. On failure the device id and feature are cleared, while the version
 * keeps its earlier value. Further tests cover paths that cannot be opened, a FIFO, a link, a
 * folder name that is not UTF-8, and the trace lines written for each kind of failure.
 */
#include "CDebugTrace.h"
#include "CUpgradeInfo.h"
#include "OtaServer.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

TEST(UpgradeInfo, HeaderTable)
{
    struct Case {
        std::string strBytes;
        bool bResult;
        unsigned char ucDeviceID;
        unsigned char ucFeature;
        int iVersion;   // expected version afterwards; the reader starts at 4242 each time
    };
    // The two-letter code is compared byte for byte: a lowercase code, or one holding a zero byte,
    // gives device id 0 and feature 0 yet still succeeds. The six version bytes must all be
    // digits, so a space, a sign or a zero byte makes the load fail. Bytes past the eighth are
    // ignored, as the case with the image body after the header shows.
    const Case cases[] = {
        {"HV190000", true, 2, 0, 190000},
        {"HV189999", true, 1, 0, 189999},
        {"HV999999", true, 2, 0, 999999},
        {"HP190001", true, 17, 0, 190001},
        {"IV200000", true, 5, 4, 200000},
        {"IL200010", true, 18, 4, 200010},
        {"JV000001", true, 3, 4, 1},
        {"JD123456", true, 19, 4, 123456},
        {"KV100000", true, 4, 0, 100000},
        {"LV100001", true, 6, 4, 100001},
        {"IS100002", true, 5, 1, 100002},
        {"IB100003", true, 5, 0, 100003},
        {"LB100004", true, 6, 0, 100004},
        {"JB100005", true, 3, 0, 100005},
        {"NB100006", true, 8, 0, 100006},
        {"NV100007", true, 8, 4, 100007},
        {"NV100007 and the image body follows", true, 8, 4, 100007},
        {"hv190000", true, 0, 0, 190000},               // codes are case-sensitive
        {"ZZ000123", true, 0, 0, 123},
        {std::string("H\0", 2) + "190000", true, 0, 0, 190000},   // a zero byte ends the code
        {"HV19000", false, 0, 0, 4242},                 // 7 bytes
        {"", false, 0, 0, 4242},
        {"HV19a000", false, 0, 0, 4242},                // digits only
        {"HV 19000", false, 0, 0, 4242},
        {"HV+19000", false, 0, 0, 4242},
        {"HV-19000", false, 0, 0, 4242},
        {std::string("HV\0\0\0\0\0\0", 8), false, 0, 0, 4242},
    };
    TempFolder folder;
    const std::string strPath = folder / "image.dat";
    // The seed file gives every case a known starting version, 4242, so a failing case can be seen
    // to leave the version untouched rather than reset it to 0.
    ASSERT_TRUE(WriteTestFile(folder / "seed.dat", "ZZ004242"));
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteTestFile(strPath, c.strBytes));
        CUpgradeInfo info;
        ASSERT_TRUE(info.LoadFromFile(folder / "seed.dat"));
        ASSERT_EQ(info.GetVersion(), 4242);

        // For a rejected header such as "HV19000", which is seven bytes, the expected result is
        // false, with device id and feature 0 and the version still 4242.
        EXPECT_EQ(info.LoadFromFile(strPath), c.bResult) << c.strBytes;
        EXPECT_EQ(info.GetDeviceID(), c.ucDeviceID) << c.strBytes;
        EXPECT_EQ(info.GetFeature(), c.ucFeature) << c.strBytes;
        EXPECT_EQ(info.GetVersion(), c.iVersion) << c.strBytes;
        // The path is expected to be recorded even when the header is rejected.
        EXPECT_EQ(info.GetFilePath(), strPath);
    }
}

TEST(UpgradeInfo, FailedReadClearsModelAndKeepsVersion)
{
    TempFolder folder;
    ASSERT_TRUE(WriteTestFile(folder / "good.dat", "IL200010"));
    ASSERT_TRUE(mkdir((folder / "dir.dat").c_str(), 0700) == 0);
    CUpgradeInfo info;
    EXPECT_EQ(info.GetDeviceID(), 0);
    EXPECT_EQ(info.GetVersion(), 0);
    EXPECT_TRUE(info.GetFilePath().empty());

    // Each bad path follows a successful load, so every check starts from device id 18 and version
    // 200010. The bad paths are a short name, an empty name, a missing file, a directory and a
    // path that runs through a regular file.
    const std::string bad[] = {"a.d", "", folder / "missing.dat", folder / "dir.dat", folder / "good.dat/x"};
    for (const std::string& strBad : bad) {
        ASSERT_TRUE(info.LoadFromFile(folder / "good.dat"));
        ASSERT_EQ(info.GetDeviceID(), 18);
        EXPECT_FALSE(info.LoadFromFile(strBad));
        EXPECT_EQ(info.GetDeviceID(), 0);
        EXPECT_EQ(info.GetFeature(), 0);
        EXPECT_EQ(info.GetVersion(), 200010);
    }
}

// Folder names are bytes: one that is no UTF-8 text is opened as it stands.
TEST(UpgradeInfo, PathThatIsNoTextIsOpenedByItsBytes)
{
    // The folder name ends in a byte that is not valid UTF-8 on its own. The load is expected to
    // work and GetFilePath to return the same bytes.
    TempFolder folder;
    const std::string strFolder = folder / "Caf\xe9";
    ASSERT_EQ(mkdir(strFolder.c_str(), 0700), 0);
    const std::string strPath = strFolder + "/R7x_GamepadImage.dat";
    ASSERT_TRUE(WriteTestFile(strPath, "IV200010"));
    CUpgradeInfo info;
    ASSERT_TRUE(info.LoadFromFile(strPath));
    EXPECT_EQ(info.GetDeviceID(), 5);
    EXPECT_EQ(info.GetVersion(), 200010);
    EXPECT_EQ(info.GetFilePath(), strPath);
}

TEST(UpgradeInfo, FifoInPlaceOfImageDoesNotBlock)
{
    TempFolder folder;
    const std::string strFifo = folder / "fifo.dat";
    // A blocking open of a FIFO for reading waits for a writer. The test expects LoadFromFile to
    // return false instead; if the load blocked, the test would hang rather than fail.
    ASSERT_EQ(mkfifo(strFifo.c_str(), 0600), 0);
    CUpgradeInfo info;
    EXPECT_FALSE(info.LoadFromFile(strFifo));
}

TEST(UpgradeInfo, ImageReachedThroughALinkIsRead)
{
    TempFolder folder;
    ASSERT_TRUE(WriteTestFile(folder / "kept.dat", "JV300014"));
    const std::string strLink = folder / "R8x_GamepadImage.dat";
    // The link target is relative, so it resolves against the folder holding the link. The load is
    // expected to follow the link and read kept.dat's header.
    ASSERT_EQ(symlink("kept.dat", strLink.c_str()), 0);
    CUpgradeInfo info;
    ASSERT_TRUE(info.LoadFromFile(strLink));
    EXPECT_EQ(info.GetDeviceID(), 3);
    EXPECT_EQ(info.GetFeature(), 4);
    EXPECT_EQ(info.GetVersion(), 300014);
}

// The failure lines name the operation and the file; the path is a wide text in a wide format.
TEST(UpgradeInfo, FailuresAreTraced)
{
    TempFolder folder;
    ASSERT_TRUE(WriteTestFile(folder / "short.dat", "HV19000"));
    ASSERT_EQ(mkfifo((folder / "fifo.dat").c_str(), 0600), 0);
    std::string strLog;
    {
        CDebugTrace trace("TEST", folder.Path(), "Trace", "TEST", "", "0.0.1");
        trace.SetTraceLevel(TRACE_LEVEL_DETAIL);
        trace.SetOutput(TRACE_OUTPUT_NONE, 0, 0, nullptr, nullptr);
        ASSERT_TRUE(trace.Start());
        CUpgradeInfo info;
        info.SetDebugTrace(&trace);
        EXPECT_FALSE(info.LoadFromFile("a.d"));
        EXPECT_FALSE(info.LoadFromFile(folder / "missing.dat"));
        EXPECT_FALSE(info.LoadFromFile(folder / "fifo.dat"));
        EXPECT_FALSE(info.LoadFromFile(folder / "short.dat"));
        // StopAndWait comes before the log is read, so the lines traced by the four loads are
        // handled before the file is opened.
        trace.StopAndWait();
        strLog = ReadTestFile(trace.GetLogFilePath());
    }
    // Each failure is expected to name the function and the path. The number in parentheses is the
    // error code expected for that open, and a short header is traced as a read failure rather
    // than an open failure.
    EXPECT_NE(strLog.find("CUpgradeInfo::GetUpgradeInfoFromFile:"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("Invalid File Name : a.d"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("File 1 Open Error (2) : " + folder / "missing.dat"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("File 1 Open Error (22) : " + folder / "fifo.dat"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("Read File Header Fail " + folder / "short.dat"), std::string::npos) << strLog;
}
