#include "libs/ryio/Archive.h"

#include <algorithm>
#include <fstream>
#include <vector>

#include "libs/ryio/Com.h"
#include "libs/ryio/Helpers.h"
#include "libs/ryio/Library.h"
#include "libs/ryio/Modem.h"
#include "libs/ryio/StatusBlock.h"

namespace ryio {

namespace {

constexpr std::size_t kMaxProjects = 50;

std::vector<ArchiveProjectInfo>& Projects() {
    static std::vector<ArchiveProjectInfo> projects;
    return projects;
}

bool FileThere(const std::string& path) {
    std::ifstream in(path);
    return in.good();
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The point file: "[LZDat]" with the interval, then one line per point whose second number
// names a station.
void LoadPointFile(ArchiveProjectInfo& a) {
    std::ifstream in(a.folder + "/" + a.name + ".lzc");
    std::string line;
    bool header = false;
    int points = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!header) {
            if (line.rfind("[LZDat]", 0) == 0) {
                header = true;
                std::string fields = line;
                a.interval = TextToValue(NextField(fields, 255));
            }
            continue;
        }
        std::string fields = line;
        NextField(fields, 255);
        const int station = TextToValue(NextField(fields, 255)) & 0x3F;
        if (station != 0 && points < 251)
            ++points;
    }
    a.pointCount = header ? points : -1;
}

}  // namespace

bool DayFileDate(const std::string& name, int* year, int* month, int* day) {
    if (name.size() != 12 || name.substr(8) != ".lzb")
        return false;
    for (int i = 0; i < 8; ++i)
        if (name[static_cast<std::size_t>(i)] < '0' || name[static_cast<std::size_t>(i)] > '9')
            return false;
    const int y = std::stoi(name.substr(0, 4)), m = std::stoi(name.substr(4, 2)),
              d = std::stoi(name.substr(6, 2));
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1998 || m < 1 || m > 12 || d < 1)
        return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (d > days[m - 1] + (m == 2 && leap ? 1 : 0))
        return false;
    *year = y, *month = m, *day = d;
    return true;
}

const ArchiveProjectInfo* ArchiveProjectAt(int project) {
    auto& list = Projects();
    return project >= 1 && project <= static_cast<int>(list.size())
               ? &list[static_cast<std::size_t>(project - 1)]
               : nullptr;
}

int ArchiveProjectOfDialJob(int job) {
    auto& list = Projects();
    if (job == 0)
        return 0;
    for (int i = static_cast<int>(list.size()); i >= 1; --i)
        if (list[static_cast<std::size_t>(i - 1)].dialJob == job)
            return i;
    return 0;
}

void ChooseArchiveProject(int port, const std::string& stationName) {
    TComPort* p = Lib().ports[port];
    auto& list = Projects();
    const std::string name = Lower(ToFileName(stationName));
    for (int i = static_cast<int>(list.size()); i >= 1; --i) {
        const ArchiveProjectInfo& a = list[static_cast<std::size_t>(i - 1)];
        if (a.dialJob == 0 || a.name != name)
            continue;
        p->archiveProject = static_cast<std::uint16_t>(i);
        ToShort(std::string_view(a.folder).substr(0, 150), p->archiveFolder);
        ToShort(a.code, p->accessCode);
        return;
    }
}

void ClearArchiveFlags(int port) {
    if (TComPort* p = Lib().ports[port])
        p->archiveFlags = 0;
}

void ClearArchiveProjects() {
    Projects().clear();
}

void AddArchiveProject(const std::string& value) {
    Library& lib = Lib();
    auto& list = Projects();
    int port = TextToValue(value);
    if (port < 1 || port > kMaxPort || list.size() >= kMaxProjects)
        return;
    std::size_t slash = value.find('/');
    std::string fields = slash == std::string::npos ? std::string() : value.substr(slash);
    ArchiveProjectInfo a;
    a.port = port;
    a.name = Lower(ToFileName(NextField(fields, 255)));
    a.dialJob = TextToValue(NextField(fields, 255));
    std::string flags = NextField(fields, 255);
    a.folder = lib.settings.workFolder + "/" + a.name;
    std::string file = a.folder + "/" + a.name + ".apr";
    int busType = 1;
    if (!FileThere(file)) {
        file = a.folder + "/" + a.name + ".bpr";
        busType = 2;
    }
    if (!FileThere(file))
        return;  // no project file: no project
    CreatePort(port);
    TComPort* p = lib.ports[port];
    ToShort(std::string_view(a.folder).substr(0, 150), p->archiveFolder);
    p->busType = static_cast<std::uint8_t>(busType);
    p->archiveFlags |= 4;
    if (p->modemPort) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            std::size_t at = line.find("[TelNr]");
            if (at == std::string::npos)
                continue;
            std::string rest = at + 10 <= line.size() ? line.substr(at + 10) : std::string();
            if (!rest.empty() && rest.back() == '\r')
                rest.pop_back();
            rest = "/" + rest;
            std::string phone = NextField(rest, 255);
            std::string code = NextField(rest, 255);
            std::string callBack = NextField(rest, 255);
            NextField(rest, 255);
            std::string prefix = NextField(rest, 255);
            phone = prefix + phone;
            if (!IsDialText(phone) || !IsDialText(callBack)) {
                phone.clear();
                callBack.clear();
            }
            a.phone = phone;
            a.callBack = callBack;
            a.code = CodeScramble(code.substr(0, 4)).substr(0, 4);
        }
        if (a.phone.empty())
            a.dialJob = 0;
    } else {
        SetLineParams(port, lib.cfg[busType].line);
        a.dialJob = 0;
    }
    if (std::size_t at = flags.find("D="); at != std::string::npos) {
        const std::string bits = flags.substr(at + 2, 16);
        for (std::size_t k = 0; k < bits.size(); ++k)
            if (bits[k] == '1')
                a.categories |= 1 << k;
    }
    if (a.categories != 0 && lib.block) {
        const std::size_t at = StatusBlock::Port(port) + sh::kCategories;
        lib.block->Set16(at, static_cast<std::uint16_t>(lib.block->Get16(at) | a.categories));
    }
    a.busType = busType;
    for (const std::string& entry : ListFiles(a.folder + "/*.lzb")) {
        int y = 0, m = 0, d = 0;
        if (entry.rfind("-:", 0) == 0 && DayFileDate(entry.substr(2), &y, &m, &d))
            a.dayFiles.push_back(entry.substr(2));
    }
    std::sort(a.dayFiles.begin(), a.dayFiles.end());
    LoadPointFile(a);
    list.push_back(a);
    if (!p->modemPort)
        p->archiveProject = static_cast<std::uint16_t>(list.size());
}

}  // namespace ryio
