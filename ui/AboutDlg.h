#pragma once
// CAboutDlg: Quorvix's About box (dialog 100): product name and release from the version data
// compiled into the program, its copyright line, and a picture from a bitmap file in the install
// folder. The servers' About box is another one (driverkit), with its own version rule.

#include <QDialog>
#include <filesystem>
#include <string>

#include "base/XCore.h"
#include "platform/resources/VersionInfo.h"

class QFrame;
class QImage;
class QLabel;
class QPainter;

namespace quorvix {
class CQuorvixDoc;
}

namespace quorvix::ui {

// Quorvix's version data.
const platform::VersionInfo& QuorvixVersion();

// Commas become full stops, blanks go, trailing groups that are exactly "0" are cut, and ".0" is
// added when no full stop is left: "5, 8, 0, 0" gives "5.8", "7" gives "7.0".
std::string ReleaseVersion(const std::string& productVersion);
// The translated "%s Release %s" with the product name and the release version; a translation
// with other conversions than the key's is not used.
std::string ReleaseText(const std::string& translatedFormat, const platform::VersionInfo& version);

// The picture file: the name (a translation) in the install folder; empty for a name with a
// folder part, which could leave the folder.
std::filesystem::path PictureFile(const std::filesystem::path& folder, const std::string& name);
// Reads a bitmap file of at most kMaxPictureBytes whose header's file size and bits offset agree
// with what the file holds; false (the image untouched) otherwise.
constexpr std::uintmax_t kMaxPictureBytes = 16u << 20;
bool ReadBitmapFile(const std::filesystem::path& file, QImage& image);
// Draws the file centred into the rectangle, clipped to it; nothing for a file that does not read.
void PaintBitmapFile(QPainter& painter, const QRect& area, const std::filesystem::path& file);

class CAboutDlg : public QDialog, public xbase::CXCore {
public:
    // The texts are translated in the document's catalogue (context "About"); the picture comes
    // from the install folder.
    CAboutDlg(QWidget* parent, CQuorvixDoc* document, std::filesystem::path installFolder,
              const platform::VersionInfo& version = QuorvixVersion());

    // Fills the two texts before the controls show them.
    bool OnInitDialog();

    QLabel* CopyrightText() const { return m_copyright; }
    QLabel* VersionText() const { return m_version; }
    QFrame* PictureFrame() const { return m_picture; }
    std::filesystem::path Picture() const;

private:
    platform::VersionInfo m_info;
    std::filesystem::path m_folder;
    QLabel* m_copyright;
    QLabel* m_version;
    QFrame* m_picture;
};

}  // namespace quorvix::ui
