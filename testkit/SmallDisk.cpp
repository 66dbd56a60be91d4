#include "testkit/SmallDisk.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstdio>

namespace testkit {

SmallDisk::SmallDisk(const std::filesystem::path& dir) : m_dir(dir) {
    std::filesystem::create_directories(dir);
    m_mounted = ::mount("quorvix-test", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                        "size=128k,mode=0700") == 0;
}

SmallDisk::~SmallDisk() {
    if (m_mounted)
        ::umount2(m_dir.c_str(), MNT_DETACH);
}

bool SmallDisk::Fill() {
    std::FILE* f = std::fopen(Path("filler").c_str(), "wb");
    if (!f)
        return false;
    std::setvbuf(f, nullptr, _IONBF, 0);
    const std::string block(4096, 'x');
    errno = 0;
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
    }
    const bool full = errno == ENOSPC;
    std::fclose(f);
    return full;
}

void SmallDisk::MakeRoom() {
    std::filesystem::remove(Path("filler"));
}

}  // namespace testkit
