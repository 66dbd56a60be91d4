/*
 * Describes the server program to the framework through tables that are built on first use and
 * live until the process ends. VistrelProgram points to the class list and to the shell table from
 * VistrelShell.
 */
#include "drivers/vistrel/VistrelProgram.h"

#include "drivers/vistrel/Vistrel.h"
#include "xtarvo/ServerObject.h"

namespace vistrel {

const driverkit::ShellTable& VistrelShell() {
    // The lambda lets the table be const: it copies the first-generation shell and switches on the
    // observer header before the result is fixed.
    static const driverkit::ShellTable table = [] {
        driverkit::ShellTable t = driverkit::FirstGenerationShell();
        t.observerHeader = true;
        return t;
    }();
    return table;
}

const driverkit::ServerProgram& VistrelProgram() {
    // Static because the program table refers to it after this function returns. The class id
    // repeats kVistrelClassId from Vistrel.h in binary form, so the two must change together.
    static const driverkit::ServerClass classes[] = {
        // {CFB7F16D-946F-46E4-A76F-5FDB6050CB5A}
        {platform::CLSID{
             0xCFB7F16D, 0x946F, 0x46E4, {0xA7, 0x6F, 0x5F, 0xDB, 0x60, 0x50, 0xCB, 0x5A}},
         "Vistrel", kVistrelDisplayName, 1000, &xtarvo::CServerClassObject<CVistrel>::Create},
    };
    static const driverkit::ServerProgram program{
        "TarvoVistrel",
        // {975B954B-B0F0-4C53-921F-B4FB4133DD8D}
        platform::GUID{
            0x975B954B, 0xB0F0, 0x4C53, {0x92, 0x1F, 0xB4, 0xFB, 0x41, 0x33, 0xDD, 0x8D}},
        // {E9465020-A804-4962-B058-807F42A6EA4C}
        platform::GUID{
            0xE9465020, 0xA804, 0x4962, {0xB0, 0x58, 0x80, 0x7F, 0x42, 0xA6, 0xEA, 0x4C}},
        "TarvoVistrel 1.0 Type Library",
        classes,
        1,
        {"TarvoVistrel Module", "3, 0, 0, 45", "Copyright (C) Quorvix", "TarvoVistrel Module"},
        &VistrelShell(),
    };
    return program;
}

}  // namespace vistrel
