#pragma once
// The Qt application object of every program with windows. Making it sets the C library's
// locale from the environment; numbers in workbooks, XML-DA replies and protocol texts must
// not follow it, so LC_NUMERIC goes back to "C" at once. No program makes its own.

#include <memory>

class QApplication;

namespace uikit {

// argc/argv are the program's own and must outlive the object; Qt may take its own switches
// out of them.
std::unique_ptr<QApplication> MakeApplication(int& argc, char** argv);

}  // namespace uikit
