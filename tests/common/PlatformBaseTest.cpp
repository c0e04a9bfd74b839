#include "Clock.h"
#include "DebugOutput.h"
#include "ProgramPath.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace {

TEST(ProgramPath, FolderOfTheRunningExecutable)
{
    std::string file = platform::GetProgramFile();
    std::string folder = platform::GetProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(file, folder + "/test_common");
    EXPECT_NE(folder.back(), '/');
    EXPECT_EQ(::access(file.c_str(), X_OK), 0);
}

TEST(Clock, SystemLocalTimeFieldsAreInRange)
{
    platform::LocalTime lt = platform::SystemClock().LocalNow();
    EXPECT_GE(lt.wYear, 2024);
    EXPECT_GE(lt.wMonth, 1);
    EXPECT_LE(lt.wMonth, 12);
    EXPECT_GE(lt.wDay, 1);
    EXPECT_LE(lt.wDay, 31);
    EXPECT_LE(lt.wHour, 23);
    EXPECT_LE(lt.wDayOfWeek, 6);
    EXPECT_LT(lt.wMilliseconds, 1000);
    EXPECT_EQ(&platform::GetClock(), &platform::SystemClock());
}

TEST(DebugOutput, EachMessageIsOneLineOnStandardError)
{
    testing::internal::CaptureStderr();
    platform::DebugOutputWrite("one");
    platform::DebugOutputWrite("two\n");
    platform::DebugOutputWrite("");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "one\ntwo\n\n");
}

} // namespace
