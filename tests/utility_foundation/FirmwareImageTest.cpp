#include "CFirmwareImage.h"
#include "OtaServer.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <string>

// The look an upgrade takes at the file sees what lies there now; the header the slots compare
// gamepads with changes only when it is read again.
TEST(FirmwareImage, ModelReadForATransferLeavesTheKeptHeader)
{
    TempFolder folder;
    CFirmwareImage image;
    image.SetPath(folder / "R7x_GamepadImage.dat");
    GamepadModel model{9, 9};
    EXPECT_FALSE(image.Exists());
    EXPECT_FALSE(image.ReadModel(model));
    EXPECT_EQ(model.ucDeviceID, 0);
    EXPECT_EQ(model.ucFeature, 0);

    ASSERT_TRUE(WriteTestFile(image.GetPath(), "IV200010"));
    ASSERT_TRUE(image.ReadHeader());
    ASSERT_TRUE(WriteTestFile(image.GetPath(), "JV300014"));
    EXPECT_TRUE(image.Exists());
    ASSERT_TRUE(image.ReadModel(model));
    EXPECT_EQ(model.ucDeviceID, 3);
    EXPECT_EQ(model.ucFeature, 4);
    EXPECT_EQ(image.Header().GetDeviceID(), 5);
    EXPECT_EQ(image.Header().GetVersion(), 200010);

    ASSERT_TRUE(image.ReadHeader());
    EXPECT_EQ(image.Header().GetDeviceID(), 3);
    EXPECT_EQ(image.Header().GetVersion(), 300014);
}

// Without an image folder a row's path is empty: it names no file, whatever lies in the working folder.
TEST(FirmwareImage, EmptyPathNamesNoFile)
{
    CFirmwareImage image;
    GamepadModel model;
    EXPECT_FALSE(image.Exists());
    EXPECT_FALSE(image.ReadModel(model));
    EXPECT_FALSE(image.ReadHeader());
    EXPECT_EQ(image.Header().GetDeviceID(), 0);
}
