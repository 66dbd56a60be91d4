#pragma once
// A small filesystem of a test's own (a tmpfs of 128 KiB) that it fills and empties again;
// only where mounting is permitted (as root). Unmounted on destruction.

#include <filesystem>
#include <string>

namespace testkit {

class SmallDisk {
public:
    explicit SmallDisk(const std::filesystem::path& dir);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return m_mounted; }
    std::string Path(const char* name) const { return (m_dir / name).string(); }
    // Takes all room that is left; false when the disk did not fill.
    bool Fill();
    void MakeRoom();

private:
    std::filesystem::path m_dir;
    bool m_mounted = false;
};

}  // namespace testkit
