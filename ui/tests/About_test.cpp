#include <gtest/gtest.h>

#include "ui/AboutDlg.h"

namespace quorvix::ui {
namespace {

TEST(AboutBox, ReleaseVersionCutsOnlyGroupsThatAreExactlyZero) {
    const struct {
        const char* version;
        const char* release;
    } cases[] = {
        {"5, 8, 3, 92", "5.8.3.92"}, {"5.8.0.0", "5.8"},       {"5.0.0.0", "5.0"},     {"7", "7.0"},
        {"10.8.0.56", "10.8.0.56"},  {"5.8.0.05", "5.8.0.05"}, {"5, 8, 00", "5.8.00"}, {"", ".0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReleaseVersion(c.version), c.release) << c.version;
}

TEST(AboutBox, ReleaseTextTrustsOnlyATranslationWithTheKeysConversions) {
    const platform::VersionInfo version{"Quorvix", "5, 8, 0, 0", "(C)"};
    EXPECT_EQ(ReleaseText("%s Release %s", version), "Quorvix Release 5.8");
    EXPECT_EQ(ReleaseText("%s Version %s", version), "Quorvix Version 5.8");
    EXPECT_EQ(ReleaseText("%s %s %s", version), "Quorvix Release 5.8");
    EXPECT_EQ(ReleaseText("%d Release %s", version), "Quorvix Release 5.8");
    const platform::VersionInfo none{nullptr, nullptr, nullptr};
    EXPECT_EQ(ReleaseText("%s Release %s", none), " Release .0");
}

TEST(AboutBox, ThePictureIsAFileOfTheInstallFolderOnly) {
    EXPECT_EQ(PictureFile("/opt/q", "OEM.BMP"), std::filesystem::path("/opt/q/OEM.BMP"));
    for (const char* name : {"", "../OEM.BMP", "sub/OEM.BMP", "..\\OEM.BMP", "/etc/OEM.BMP", ".."})
        EXPECT_TRUE(PictureFile("/opt/q", name).empty()) << name;
}

}  // namespace
}  // namespace quorvix::ui
