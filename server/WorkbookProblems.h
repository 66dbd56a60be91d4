#pragma once
// What reading a workbook refused or corrected, entry by entry, for the log, the service's
// standard error, the window and `Quorvix --check`.

#include <string>
#include <vector>

namespace quorvix {

struct WorkbookProblem {
    int line = 0;    // of the entry's start tag; 0 when unknown
    int column = 0;  // only for an XML error
    std::string device;
    std::string group;  // dotted below the device, empty for none
    std::string item;
    std::string reason;
};

// "line 12: device 'Plc1', group 'Line', item 'Temp': reason" (the parts that are known).
std::string DescribeProblem(const WorkbookProblem& problem);

// Each problem on a line of its own, at most `limit` of them, then how many more there are.
std::string DescribeProblems(const std::vector<WorkbookProblem>& problems, std::size_t limit);

// `Quorvix --check WORKBOOK`: loads the workbook with every device's server checking its items'
// addresses and prints each refused or corrected entry with its line. The exit code:
constexpr int kCheckClean = 0;     // nothing to name
constexpr int kCheckProblems = 1;  // entries named, or the workbook does not load
constexpr int kCheckUsage = 2;     // no workbook named
int CheckWorkbook(const std::string& path);

}  // namespace quorvix
