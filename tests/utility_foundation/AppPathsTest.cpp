#include "CAppPaths.h"
#include "OtaServer.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

bool IsDir(const std::string& strPath)
{
    struct stat st {};
    return stat(strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

// Beside the program first, then the data folder, and images beside the program when neither works.
// A file named like a folder blocks that folder in its place.
TEST(AppPaths, WritableFolderChoice)
{
    struct Case {
        const char* szName;
        std::vector<std::string> blockers;   // files made under the test root
        const char* szDataFolder;
        const char* szTraceBase;             // "" when no place works
        const char* szImageFolder;
    };
    const Case cases[] = {
        {"beside program", {}, "data/TAVRO_Utility", "bin", "bin/Upgrade"},
        {"data folder", {"bin/Upgrade", "bin/Trace"}, "data/TAVRO_Utility", "data/TAVRO_Utility",
         "data/TAVRO_Utility/Upgrade"},
        {"nowhere", {"bin/Upgrade", "bin/Trace", "blocked"}, "blocked/TAVRO_Utility", "", "bin"},
    };
    for (const Case& c : cases) {
        TempFolder root;
        ASSERT_EQ(mkdir((root / "bin").c_str(), 0755), 0);
        for (const std::string& strBlocker : c.blockers)
            ASSERT_TRUE(WriteTestFile(root / strBlocker, "not a folder"));
        const CAppPaths paths(root / "bin", root / c.szDataFolder);
        const std::string strTraceBase = *c.szTraceBase ? root / c.szTraceBase : std::string();

        EXPECT_EQ(paths.GetWritableBase("Trace"), strTraceBase) << c.szName;
        if (!strTraceBase.empty()) {
            EXPECT_TRUE(IsDir(strTraceBase + "/Trace")) << c.szName;
        }
        EXPECT_EQ(paths.GetImageFolder(), root / c.szImageFolder) << c.szName;
        EXPECT_TRUE(IsDir(root / c.szImageFolder)) << c.szName;
        for (const std::string& strBlocker : c.blockers)
            EXPECT_EQ(ReadTestFile(root / strBlocker), "not a folder") << c.szName;
        if (c.blockers.empty()) {
            EXPECT_FALSE(PathExists(root / "data")) << c.szName;
        }
    }
}

// The image paths keep the program folder's bytes, whether or not they are UTF-8 text.
TEST(AppPaths, ImageFolderKeepsTheProgramFoldersBytes)
{
    TempFolder root;
    const std::string strProgram = root / "pr\xf6g";
    ASSERT_EQ(mkdir(strProgram.c_str(), 0755), 0);
    const CAppPaths paths(strProgram, root / "data");
    EXPECT_EQ(paths.GetImageFolder(), strProgram + "/Upgrade");
    EXPECT_TRUE(IsDir(strProgram + "/Upgrade"));
}

TEST(AppPaths, MarkersInEitherPlace)
{
    TempFolder root;
    ASSERT_EQ(mkdir((root / "bin").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root / "data").c_str(), 0755), 0);
    const CAppPaths paths(root / "bin", root / "data");
    EXPECT_FALSE(paths.HasMarker("enabledebug.txt"));
    ASSERT_TRUE(WriteTestFile(root / "data/enabledebugrt.txt", ""));
    ASSERT_TRUE(WriteTestFile(root / "bin/enabledebug.txt", ""));
    ASSERT_EQ(mkdir((root / "data/enabledebug2.txt").c_str(), 0755), 0);
    EXPECT_TRUE(paths.HasMarker("enabledebugrt.txt"));
    EXPECT_TRUE(paths.HasMarker("enabledebug.txt"));
    EXPECT_FALSE(paths.HasMarker("enabledebug2.txt"));   // a folder is no marker
    EXPECT_FALSE(CAppPaths("", "").HasMarker("enabledebug.txt"));
}

TEST(AppPaths, DataFolderFromEnvironment)
{
    std::optional<std::string> savedData, savedHome;
    if (const char* v = std::getenv("XDG_DATA_HOME"))
        savedData = v;
    if (const char* v = std::getenv("HOME"))
        savedHome = v;

    setenv("HOME", "/home/pad", 1);
    setenv("XDG_DATA_HOME", "/srv/share", 1);
    EXPECT_EQ(CAppPaths::DefaultDataFolder(), "/srv/share/TAVRO_Utility");
    setenv("XDG_DATA_HOME", "relative/share", 1);   // not absolute: ignored
    EXPECT_EQ(CAppPaths::DefaultDataFolder(), "/home/pad/.local/share/TAVRO_Utility");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(CAppPaths::DefaultDataFolder(), "/home/pad/.local/share/TAVRO_Utility");
    unsetenv("HOME");
    EXPECT_EQ(CAppPaths::DefaultDataFolder(), "");

    savedData ? (void)setenv("XDG_DATA_HOME", savedData->c_str(), 1) : (void)unsetenv("XDG_DATA_HOME");
    savedHome ? (void)setenv("HOME", savedHome->c_str(), 1) : (void)unsetenv("HOME");
    EXPECT_FALSE(CAppPaths::FromEnvironment().GetProgramFolder().empty());
}
