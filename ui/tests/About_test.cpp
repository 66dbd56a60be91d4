/*
 * Checks the version text, picture path and bitmap drawing of the about box without opening a
 * dialog. The text tests compare what ReleaseVersion and ReleaseText make of given version strings
 * and translated formats. The picture test writes bitmaps into a temporary folder, damages copies
 * of their bytes and has Paint draw each one onto an offscreen canvas, where two pixels tell
 * whether it was drawn and whether it stayed inside its area.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <filesystem>
#include <fstream>

#include "testkit/TempRoot.h"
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
    // Three %s, or a %d in place of a %s, do not fit the two string arguments, so the English
    // format is used instead.
    EXPECT_EQ(ReleaseText("%s %s %s", version), "Quorvix Release 5.8");
    EXPECT_EQ(ReleaseText("%d Release %s", version), "Quorvix Release 5.8");
    const platform::VersionInfo none{nullptr, nullptr, nullptr};
    EXPECT_EQ(ReleaseText("%s Release %s", none), " Release .0");
}

TEST(AboutBox, ThePictureIsAFileOfTheInstallFolderOnly) {
    EXPECT_EQ(PictureFile("/opt/q", "OEM.BMP"), std::filesystem::path("/opt/q/OEM.BMP"));
    // A name with either kind of slash, or one that names a folder, gives an empty path, which the
    // drawing must then leave undrawn.
    for (const char* name : {"", "../OEM.BMP", "sub/OEM.BMP", "..\\OEM.BMP", "/etc/OEM.BMP", ".."})
        EXPECT_TRUE(PictureFile("/opt/q", name).empty()) << name;
}

// Pictures are read and drawn without a display: the file checks run in every build.
// A bitmap file of one colour.
void WriteBitmap(const std::filesystem::path& file, int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "BMP"));
}

std::string ReadBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Paints the file into the middle of a white canvas; the colours at the centre and just
// outside the area.
struct Painted {
    QRgb centre;
    QRgb outside;
};
Painted Paint(const std::filesystem::path& file) {
    QImage canvas(300, 200, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    {
        // The painter has to end before the pixels are read, hence the block.
        QPainter painter(&canvas);
        PaintBitmapFile(painter, QRect(100, 50, 100, 100), file);
    }
    // The area spans x 100 to 199, so 95 lies just left of it; a picture 400 wide centred on 150
    // would cover it if it were not clipped.
    return {canvas.pixel(150, 100), canvas.pixel(95, 100)};
}

TEST(AboutBox, PicturesAreDrawnCentredAndClippedOrNotAtAll) {
    testkit::TempRoot root;
    const auto good = root.path() / "good.bmp";
    const auto large = root.path() / "large.bmp";
    WriteBitmap(good, 40, 20, Qt::red);
    WriteBitmap(large, 400, 300, Qt::blue);
    std::string bytes = ReadBytes(good);
    const auto truncated = root.path() / "truncated.bmp";
    WriteBytes(truncated, bytes.substr(0, bytes.size() / 2));
    const auto claims = root.path() / "claims.bmp";
    std::string more = bytes;
    more[4] = '\x10';  // the header's file size: a megabyte more than the file holds
    WriteBytes(claims, more);
    const auto offset = root.path() / "offset.bmp";
    std::string far = bytes;
    // Byte 13 is the top byte of the little-endian offset in bytes 10 to 13, so the offset becomes
    // at least 0x7f000000.
    far[13] = '\x7f';  // the bits far behind the end
    WriteBytes(offset, far);
    const auto tiny = root.path() / "tiny.bmp";
    WriteBytes(tiny, "BM");

    const QRgb white = QColor(Qt::white).rgb();
    EXPECT_EQ(Paint(good).centre, QColor(Qt::red).rgb());
    EXPECT_EQ(Paint(good).outside, white);
    EXPECT_EQ(Paint(large).centre, QColor(Qt::blue).rgb());
    EXPECT_EQ(Paint(large).outside, white);  // clipped to the area
    for (const auto& bad : {truncated, claims, offset, tiny, root.path() / "missing.bmp",
                            PictureFile(root.path(), "../good.bmp")})
        EXPECT_EQ(Paint(bad).centre, white) << bad;
}

}  // namespace
}  // namespace quorvix::ui
