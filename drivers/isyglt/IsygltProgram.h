#pragma once
// TarvoISYGLT for the shell: its class, identifiers, strings, version data and the shell's
// table (TarvoWAGO's shell without the exit command; the observer only once a worker allowed
// it, listing the workers that record, with the meaning of each frame).

#include "platform/com/Guid.h"

namespace driverkit {
struct ServerProgram;
struct ShellTable;
}  // namespace driverkit

namespace isyglt {

inline constexpr platform::CLSID kISYGLTClsid{
    0x104C4200, 0x3C7D, 0x4230, {0xA7, 0x1F, 0x80, 0xF3, 0xD4, 0xBE, 0xBB, 0xCC}};

// The program's string table: the shell's texts and the class's display name.
void AddIsygltProgramStrings();

const driverkit::ShellTable& IsygltShell();
const driverkit::ServerProgram& IsygltProgram();

}  // namespace isyglt
