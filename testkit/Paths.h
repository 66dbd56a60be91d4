#pragma once
// Where the tree and its build lie, for tests that read data files or start built programs.
// The build hands the test programs paths relative to the build folder (see quorvix_test_path
// in cmake/Modules.cmake): their compiles then do not depend on where a clone lies, and ccache
// serves a fresh clone in another folder.

#include <filesystem>

namespace testkit {

std::filesystem::path SourceDir();
std::filesystem::path BinaryDir();
// The absolute path of a built file given relative to the build folder; the text lives as long
// as the process.
const char* BuiltFile(const char* relative);

}  // namespace testkit
