// Loading a whole file for the parser, and saving the written tree to a file.

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "base/ErrorText.h"
#include "base/TextCodec.h"
#include "base/XParser.h"
#include "platform/log/ProgramLog.h"
#include "platform/os/ErrorCode.h"

namespace xbase {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Win32 codes for what an open on Windows reports: ERROR_ACCESS_DENIED for a folder,
// ERROR_FILE_TOO_LARGE for a file beyond what LoadFile reads.
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorFileTooLarge = 223;

void LogLoadFailure(const std::string& path, std::uint32_t code) {
    std::string text;
    FormatErrorCode(text, code, true);
    platform::LogError("Loading file '%s' fails. 0x%08lx: %s", path.c_str(),
                       static_cast<unsigned long>(code), text.c_str());
}

// The file that a save replaces: a symbolic link is followed, so the link stays.
std::filesystem::path SaveTarget(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_symlink(path, ec)) {
        std::filesystem::path target = std::filesystem::canonical(path, ec);
        if (!ec)
            return target;
    }
    return path;
}

}  // namespace

std::optional<std::string> LoadFile(const std::string& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        LogLoadFailure(path, kErrorAccessDenied);  // a folder or a device is no document
        return std::nullopt;
    }
    errno = 0;
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        LogLoadFailure(path, platform::Win32FromErrno(errno));
        return std::nullopt;
    }
    if (std::filesystem::file_size(path, ec) > kMaxLoadFileSize && !ec) {
        LogLoadFailure(path, kErrorFileTooLarge);
        return std::nullopt;
    }
    std::string text;
    char buffer[65536];
    while (true) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
        if (text.size() + n > kMaxLoadFileSize) {
            LogLoadFailure(path, kErrorFileTooLarge);
            return std::nullopt;
        }
        text.append(buffer, n);
        if (n < sizeof buffer)
            break;
    }
    if (std::ferror(file.get()))
        return std::nullopt;
    if (text.starts_with(kByteOrderMark))
        text.erase(0, kByteOrderMark.size());
    // Files are UTF-8; older workbooks that are not were written in Windows-1252.
    if (!IsValidUtf8(text))
        text = Windows1252ToUtf8(text);
    return text;
}

// The file is written under a temporary name beside it and renamed over the old one only
// when every byte is written, so a failed save never leaves a half-written workbook.
bool CXParser::SaveToFile(const std::string& path) const {
    std::string text;
    if (!SaveToString(text))
        return false;

    const std::filesystem::path target = SaveTarget(path);
    std::filesystem::path temp = target;
    temp += ".saving";
    std::error_code ec;
    std::filesystem::remove(temp, ec);  // left over from an interrupted save
    File file(std::fopen(temp.c_str(), "wbx"));
    if (!file)
        return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    ok = std::fflush(file.get()) == 0 && ok;
    ok = std::fclose(file.release()) == 0 && ok;
    if (ok) {
        // Keep the permissions of the workbook being replaced.
        const auto status = std::filesystem::status(target, ec);
        if (!ec && std::filesystem::exists(status)) {
            std::filesystem::permissions(temp, status.permissions(), ec);
        }
        std::filesystem::rename(temp, target, ec);
        ok = !ec;
    }
    if (!ok)
        std::filesystem::remove(temp, ec);
    return ok;
}

}  // namespace xbase
