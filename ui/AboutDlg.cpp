#include "ui/AboutDlg.h"

#include <QApplication>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <fstream>
#include <vector>

#include "base/Format.h"
#include "server/QuorvixDoc.h"

namespace quorvix::ui {

namespace {

const char* const kReleaseFormat = "%s Release %s";

// Puts four bytes together, the least significant first, whatever the byte order of the machine:
// the hex bytes 36 01 00 00 give 0x136, which is 310. The caller must make sure that at + 3 is
// still inside the vector.
uint32_t Le32(const std::vector<char>& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Frame 4022: the picture is drawn whenever the frame is painted, the frame over it.
class CPictureFrame : public QFrame {
public:
    CPictureFrame(QWidget* parent, const CAboutDlg& dialog) : QFrame(parent), m_dialog(dialog) {
        setObjectName("4022");
        setFrameStyle(QFrame::Box | QFrame::Sunken);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        {
            // The painter has to be gone before the base class paints, because a widget takes only
            // one active painter at a time; the inner block ends it.
            QPainter painter(this);
            PaintBitmapFile(painter, contentsRect(), m_dialog.Picture());
        }
        QFrame::paintEvent(event);
    }

private:
    const CAboutDlg& m_dialog;
};

// Dialog units of the box's font in pixels.
QRect Units(int x, int y, int width, int height) {
    // Multiplying before dividing keeps the fraction until the end, and the rest is cut off: the
    // dialog's 257 by 235 units become 385 by 381 pixels.
    return QRect(x * 3 / 2, y * 13 / 8, width * 3 / 2, height * 13 / 8);
}

}  // namespace

const platform::VersionInfo& QuorvixVersion() {
    static const platform::VersionInfo version{"Quorvix", "1, 0, 0, 1", "Copyright (C) Quorvix"};
    return version;
}

std::string ReleaseVersion(const std::string& productVersion) {
    std::string v;
    for (char c : productVersion) {
        if (c == ',')
            v += '.';
        else if (c != ' ')
            v += c;
    }
    // Only a group that is exactly "0" goes: "5.8.0.05" keeps its last group.
    for (size_t dot = v.rfind('.');
         dot != std::string::npos && v.compare(dot, std::string::npos, ".0") == 0;
         dot = v.rfind('.'))
        v.erase(dot);
    // Cutting can remove the last full stop: "5, 0, 0, 0" shrinks to "5" and leaves here as "5.0",
    // while "1, 0, 0, 1" keeps all its groups because the last one is not zero.
    if (v.find('.') == std::string::npos)
        v += ".0";
    return v;
}

std::string ReleaseText(const std::string& translatedFormat, const platform::VersionInfo& version) {
    const std::string format = xbase::CheckedFormat(translatedFormat, kReleaseFormat);
    // The version data may hold null pointers, from which no std::string can be built; they count
    // as empty texts.
    const std::string name = version.productName ? version.productName : "";
    const std::string release =
        ReleaseVersion(version.productVersion ? version.productVersion : "");
    return xbase::Format(format.c_str(), name.c_str(), release.c_str());
}

std::filesystem::path PictureFile(const std::filesystem::path& folder, const std::string& name) {
    if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." ||
        name == "..")
        return {};
    return folder / name;
}

bool ReadBitmapFile(const std::filesystem::path& file, QImage& image) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    // The one byte beyond the limit tells a file of exactly the allowed size from a larger one,
    // without asking the file system for the size.
    std::vector<char> bytes(kMaxPictureBytes + 1);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the buffer puts the stream into a failed state, so the count decides and
    // not the stream. Fourteen bytes are the least that the two header reads need: the second one
    // takes bytes 10 to 13.
    const size_t read = static_cast<size_t>(in.gcount());
    if (read < 14 || read > kMaxPictureBytes)
        return false;
    // The header's sizes must lie inside what was read before anything is taken from them.
    const uint32_t fileSize = Le32(bytes, 2);
    const uint32_t bitsOffset = Le32(bytes, 10);
    if (fileSize < 14 || fileSize > read || bitsOffset < 14 || bitsOffset >= fileSize)
        return false;
    // Only the bytes that the header claims are decoded, so data after them is ignored. Decoding
    // goes into a local image so that a failure cannot touch the caller's.
    QImage loaded;
    if (!loaded.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                             static_cast<int>(fileSize), "BMP") ||
        loaded.isNull())
        return false;
    image = std::move(loaded);
    return true;
}

void PaintBitmapFile(QPainter& painter, const QRect& area, const std::filesystem::path& file) {
    QImage image;
    if (file.empty() || !ReadBitmapFile(file, image))
        return;
    painter.save();
    painter.setClipRect(area);
    // A picture larger than the area gets a negative offset and loses the same amount on both
    // sides: 300 pixels in a width of 200 start 50 to the left.
    const QPoint at(area.x() + (area.width() - image.width()) / 2,
                    area.y() + (area.height() - image.height()) / 2);
    painter.drawImage(at, image);
    painter.restore();
}

CAboutDlg::CAboutDlg(QWidget* parent, CQuorvixDoc* document, std::filesystem::path installFolder,
                     const platform::VersionInfo& version)
    : QDialog(parent), m_info(version), m_folder(std::move(installFolder)) {
    SetTypeName("About");
    SetDocument(document);
    setObjectName("100");
    setWindowTitle("About Quorvix");
    setFixedSize(Units(0, 0, 257, 235).size());
    auto* icon = new QLabel(this);
    icon->setPixmap(QApplication::style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));
    icon->setGeometry(Units(7, 7, 20, 20));
    m_version = new QLabel("VERSION", this);
    m_version->setObjectName("1002");
    m_version->setGeometry(Units(34, 8, 156, 8));
    m_copyright = new QLabel("COPYRIGHT", this);
    m_copyright->setObjectName("1001");
    m_copyright->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Right-aligned on the resource's right edge, wide enough for the font drawn here.
    m_copyright->setGeometry(Units(110, 212, 138, 8));
    auto* ok = new QPushButton("OK", this);
    ok->setDefault(true);
    ok->setGeometry(Units(200, 7, 50, 14));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    m_picture = new CPictureFrame(this, *this);
    m_picture->setGeometry(Units(7, 158, 135, 70));
    auto* rights = new QLabel("all rights reserved", this);
    rights->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    rights->setGeometry(Units(162, 220, 88, 8));
    // This comes last because it writes into the labels and translates, which needs the type name
    // and the document set above.
    OnInitDialog();
}

bool CAboutDlg::OnInitDialog() {
    m_version->setText(QString::fromStdString(ReleaseText(Translate(kReleaseFormat), m_info)));
    m_copyright->setText(QString::fromUtf8(m_info.legalCopyright ? m_info.legalCopyright : ""));
    return true;
}

std::filesystem::path CAboutDlg::Picture() const {
    // A translation may name another file, but only one in the install folder.
    return PictureFile(m_folder, const_cast<CAboutDlg*>(this)->Translate("OEM.BMP"));
}

}  // namespace quorvix::ui
