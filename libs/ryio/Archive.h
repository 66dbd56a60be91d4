#pragma once
// The archive projects as far as the dialling needs them: their call texts and dial jobs.
// Callers hold the library lock.

#include <string>
#include <vector>

namespace ryio {

struct ArchiveProjectInfo {
    std::string name;
    std::string folder;
    std::string phone;
    std::string callBack;
    std::string code;
    int dialJob = 0;
    int port = 0;
    int busType = 0;
    int categories = 0;
    int interval = 0;                   // minutes between fetches, 0 never
    int pointCount = -1;                // -1: the point file has no "[LZDat]" line
    std::vector<std::string> dayFiles;  // sorted names of the valid day files
};

// The date of a day-file name ("YYYYMMDD.lzb"); false for a year before 1998 or no date.
bool DayFileDate(const std::string& name, int* year, int* month, int* day);

// Project number 1.. of the table; null when there is none.
const ArchiveProjectInfo* ArchiveProjectAt(int project);
// The last project with that dial job, 0 when none.
int ArchiveProjectOfDialJob(int job);
// At login: the last project with a dial job and the installation's name becomes the port's.
void ChooseArchiveProject(int port, const std::string& stationName);
void ClearArchiveFlags(int port);
// A "[Projekt]" value of the configuration.
void AddArchiveProject(const std::string& value);
void ClearArchiveProjects();
void StartDialJob(int port, int project, bool archiveCall);

}  // namespace ryio
