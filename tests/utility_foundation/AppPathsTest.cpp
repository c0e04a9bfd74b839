/*
 * Checks CAppPaths against real folders under a TempFolder: where it puts writable folders such as
 * Trace and the image folder Upgrade, when it counts the program as installed, where it looks for
 * marker files and how it builds the default data folder from the environment. Each CAppPaths is
 * built from a program folder and a data folder. The tests check that the writable folders it
 * reports exist afterwards, and that it leaves alone the files and folders it does not use.
 */
#include "CAppPaths.h"
#include "OtaServer.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

// True only when the path exists and is a folder. A failing stat, as for a missing path, gives
// false.
bool IsDir(const std::string& strPath)
{
    struct stat st {};
    return stat(strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

// Beside the program first, then the data folder, and no image folder when neither works.
// A file named like a folder blocks that folder in its place.
TEST(AppPaths, WritableFolderChoice)
{
    // One setup per row: the names taken by plain files, the data folder given, and the trace base
    // and image folder expected, all relative to the test root.
    struct Case {
        const char* szName;
        std::vector<std::string> blockers;   // files made under the test root
        const char* szDataFolder;
        const char* szTraceBase;             // "" when no place works
        const char* szImageFolder;
    };
    // With no blockers, both folders go beside the program in bin. Files named bin/Upgrade and
    // bin/Trace push both folders to the data folder. When a file also takes the name blocked, the
    // data folder blocked/TAVRO_Utility cannot be made, so no base is found.
    const Case cases[] = {
        {"beside program", {}, "data/TAVRO_Utility", "bin", "bin/Upgrade"},
        {"data folder", {"bin/Upgrade", "bin/Trace"}, "data/TAVRO_Utility", "data/TAVRO_Utility",
         "data/TAVRO_Utility/Upgrade"},
        {"nowhere", {"bin/Upgrade", "bin/Trace", "blocked"}, "blocked/TAVRO_Utility", "", ""},
    };
    for (const Case& c : cases) {
        TempFolder root;
        ASSERT_EQ(mkdir((root / "bin").c_str(), 0755), 0);
        for (const std::string& strBlocker : c.blockers)
            ASSERT_TRUE(WriteTestFile(root / strBlocker, "not a folder"));
        const CAppPaths paths(root / "bin", root / c.szDataFolder);
        // An empty expected base stays an empty string rather than being joined to the root.
        const std::string strTraceBase = *c.szTraceBase ? root / c.szTraceBase : std::string();

        EXPECT_EQ(paths.GetWritableBase("Trace"), strTraceBase) << c.szName;
        if (!strTraceBase.empty()) {
            EXPECT_TRUE(IsDir(strTraceBase + "/Trace")) << c.szName;
        }
        if (*c.szImageFolder) {
            EXPECT_EQ(paths.GetImageFolder(), root / c.szImageFolder) << c.szName;
            EXPECT_TRUE(IsDir(root / c.szImageFolder)) << c.szName;
        } else {
            EXPECT_EQ(paths.GetImageFolder(), "") << c.szName;
            // When nothing works, bin still holds only the two blocker files, so nothing else was
            // made beside the program.
            EXPECT_EQ(FolderEntries(root / "bin"), (std::set<std::string>{"Upgrade", "Trace"})) << c.szName;
        }
        // The blocking files are read back to show they were neither replaced nor removed.
        for (const std::string& strBlocker : c.blockers)
            EXPECT_EQ(ReadTestFile(root / strBlocker), "not a folder") << c.szName;
        // When the program folder works, the data folder is never created.
        if (c.blockers.empty()) {
            EXPECT_FALSE(PathExists(root / "data")) << c.szName;
        }
    }
}

// An installed program keeps its data in the user's data folder, even where it could write beside
// itself (as root in /usr/bin); one run from its build tree keeps it beside itself.
TEST(AppPaths, InstalledProgramKeepsItsDataInTheDataFolder)
{
    TempFolder root;
    ASSERT_TRUE(std::filesystem::create_directories(root / "prefix/bin"));
    // The prefix gets a real desktop entry file at DESKTOP_ENTRY beneath it. The build tree gets
    // only a folder named after the entry's file name under share/applications.
    ASSERT_TRUE(std::filesystem::create_directories(root / "prefix/share/applications"));
    ASSERT_TRUE(WriteTestFile(root / "prefix" + "/" + CAppPaths::DESKTOP_ENTRY, "[Desktop Entry]\n"));
    ASSERT_TRUE(std::filesystem::create_directories(root / "build/bin"));
    ASSERT_TRUE(std::filesystem::create_directories(root / "build/share/applications/" +
                                                    std::filesystem::path(CAppPaths::DESKTOP_ENTRY).filename().string()));

    struct Case {
        std::string strProgram;
        bool bInstalled;
    };
    const Case cases[] = {
        {"/usr/bin", true},
        {"/usr/local/bin", true},
        {root / "prefix/bin", true},
        {root / "build/bin", false},   // a folder named like the desktop entry is none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strProgram);
        const std::string strData = root / "data/TAVRO_Utility";
        // The test notes whether Upgrade and Trace already existed in the program folder. This
        // lets it check that an installed program made neither, and lets it remove below only the
        // folders this run made.
        const bool bUpgradeWas = PathExists(c.strProgram + "/Upgrade");
        const bool bTraceWas = PathExists(c.strProgram + "/Trace");
        const CAppPaths paths(c.strProgram, strData);
        EXPECT_EQ(paths.IsInstalled(), c.bInstalled);
        // An installed program's base is the data folder, and a build tree's base is its own
        // folder. In both cases the image folder is Upgrade under that base.
        const std::string strBase = c.bInstalled ? strData : c.strProgram;
        EXPECT_EQ(paths.GetWritableBase("Trace"), strBase);
        EXPECT_EQ(paths.GetImageFolder(), strBase + "/Upgrade");
        if (c.bInstalled) {
            EXPECT_EQ(PathExists(c.strProgram + "/Upgrade"), bUpgradeWas);
            EXPECT_EQ(PathExists(c.strProgram + "/Trace"), bTraceWas);
        }
        // Should a faulty build have made them in the system's folders, they go again.
        if (c.strProgram.compare(0, root.Path().size(), root.Path()) != 0) {
            if (!bUpgradeWas)
                rmdir((c.strProgram + "/Upgrade").c_str());
            if (!bTraceWas)
                rmdir((c.strProgram + "/Trace").c_str());
        }
        // The data folder is removed so that each case starts without it.
        std::filesystem::remove_all(root / "data");
    }
}

// The image paths keep the program folder's bytes, whether or not they are UTF-8 text.
TEST(AppPaths, ImageFolderKeepsTheProgramFoldersBytes)
{
    TempFolder root;
    // The folder name holds a byte outside ASCII. The image folder must be made and reported with
    // that byte unchanged.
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
    // Before any marker exists, none is found.
    EXPECT_FALSE(paths.HasMarker("enabledebug.txt"));
    ASSERT_TRUE(WriteTestFile(root / "data/enabledebugrt.txt", ""));
    ASSERT_TRUE(WriteTestFile(root / "bin/enabledebug.txt", ""));
    ASSERT_EQ(mkdir((root / "data/enabledebug2.txt").c_str(), 0755), 0);
    EXPECT_TRUE(paths.HasMarker("enabledebugrt.txt"));
    EXPECT_TRUE(paths.HasMarker("enabledebug.txt"));
    EXPECT_FALSE(paths.HasMarker("enabledebug2.txt"));   // a folder is no marker
    // Empty program and data folders find no marker.
    EXPECT_FALSE(CAppPaths("", "").HasMarker("enabledebug.txt"));
}

TEST(AppPaths, DataFolderFromEnvironment)
{
    // HOME and XDG_DATA_HOME are saved first and put back after the checks, or left unset if they
    // were unset, so that later tests see the environment they started with.
    std::optional<std::string> savedData, savedHome;
    if (const char* v = std::getenv("XDG_DATA_HOME"))
        savedData = v;
    if (const char* v = std::getenv("HOME"))
        savedHome = v;

    setenv("HOME", "/home/pad", 1);
    setenv("XDG_DATA_HOME", "/srv/share", 1);
    // An absolute XDG_DATA_HOME is taken as it is. A relative or missing one falls back to
    // HOME/.local/share, and with no HOME there is no default at all.
    EXPECT_EQ(CAppPaths::DefaultDataFolder(), "/srv/share/TAVRO_Utility");
    setenv("XDG_DATA_HOME", "relative/share", 1);   // not absolute: ignored
    EXPECT_EQ(CAppPaths::DefaultDataFolder(), "/home/pad/.local/share/TAVRO_Utility");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(CAppPaths::DefaultDataFolder(), "/home/pad/.local/share/TAVRO_Utility");
    unsetenv("HOME");
    EXPECT_EQ(CAppPaths::DefaultDataFolder(), "");

    savedData ? (void)setenv("XDG_DATA_HOME", savedData->c_str(), 1) : (void)unsetenv("XDG_DATA_HOME");
    savedHome ? (void)setenv("HOME", savedHome->c_str(), 1) : (void)unsetenv("HOME");
    // With the environment restored, the program folder that FromEnvironment reports is not empty.
    EXPECT_FALSE(CAppPaths::FromEnvironment().GetProgramFolder().empty());
}
