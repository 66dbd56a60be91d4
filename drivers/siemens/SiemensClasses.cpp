/*
 * Ties each Siemens server class to its table row, its worker type and its place in the program
 * description. A row of kClasses and the collector of the same index go into the CSiemensLink
 * constructor, and the link later opens through that collector. Two S5 classes also cap the block
 * number, and the AS511 class can switch its connection to simulation and back. The program
 * functions copy the same rows into the class list for the shell and supply the strings that the
 * rows name by id.
 */
#include "drivers/siemens/SiemensClasses.h"

#include <memory>
#include <mutex>

#include "driverkit/TheApp.h"
#include "driverkit/XCollector.h"
#include "driverkit/sps/SpsResources.h"
#include "drivers/siemens/AS511Worker.h"
#include "drivers/siemens/RK512_3964RWorker.h"
#include "drivers/siemens/S5H1Worker.h"
#include "drivers/siemens/S5Lan.h"
#include "drivers/siemens/S5LanWorker.h"
#include "drivers/siemens/S5TCPIPWorker.h"
#include "drivers/siemens/S5Tcp.h"
#include "drivers/siemens/S7H1Worker.h"
#include "drivers/siemens/S7MPIWorker.h"
#include "drivers/siemens/S7Tcp.h"
#include "drivers/siemens/SerialSettings.h"
#include "platform/resources/Resources.h"
#include "xtarvo/ServerObject.h"

namespace siemens {

using driverkit::SpsFamily;
using platform::CLSID;

// Rows are picked by SiemensClassIndex, so their order must follow that enum; with a row left out,
// the last one would be zeroed instead of failing to compile. CSiemensLink tells classes apart by
// protocol code, so the codes must differ between rows.
const SiemensClassInfo kClasses[kClassCount] = {
    {"CAS511", CLSID{0xF30CEAD5, 0xC4D1, 0x43E3, {0x9F, 0x77, 0x41, 0xE6, 0xBA, 0x06, 0x7A, 0x76}},
     "AS511", "Tarvo AS511 Object", 3065, 1, -1, SpsFamily::kS5, 201},
    {"CS5H1", CLSID{0xA7920B69, 0xE7FC, 0x401F, {0x86, 0x63, 0x6A, 0xAB, 0x5A, 0xAF, 0xB3, 0x86}},
     "S5H1", "S5H1 Class", 3060, 2, -1, SpsFamily::kS5, 147},
    {"CS7MPI", CLSID{0x0A1F56D4, 0x7035, 0x4579, {0x8F, 0x48, 0xA1, 0x1F, 0x7E, 0xCC, 0xBD, 0xDB}},
     "S7MPI", "S7MPI Class", 3059, 3, -1, SpsFamily::kS7Mpi, 148},
    {"CS7H1", CLSID{0x7B080D72, 0x898E, 0x4DCC, {0xB5, 0x49, 0x10, 0xC4, 0xB0, 0x7D, 0x41, 0xF6}},
     "S7H1", "S7H1 Class", 3058, 4, -1, SpsFamily::kS7Tcp, 118},
    {"CRK512_3964R",
     CLSID{0x9E6AF838, 0xA552, 0x479B, {0x99, 0x52, 0x30, 0x6C, 0xE2, 0x31, 0xB4, 0x68}},
     "RK512_3964R", "RK512_3964R Class", 3061, 14, -1, SpsFamily::kRk512, 122},
    {"CS5TCPIP",
     CLSID{0xA6F15207, 0xC517, 0x4AE5, {0x9C, 0x37, 0x44, 0x02, 0x6A, 0x2D, 0xF0, 0x6C}}, "S5TCPIP",
     "S5TCPIP Class", 3062, 23, -1, SpsFamily::kS5, 128},
    {"CS5Lan", CLSID{0x44542E1F, 0x823A, 0x4753, {0x8F, 0xAA, 0xA2, 0x70, 0xD5, 0xA8, 0xD9, 0x1C}},
     "S5Lan", "S5Lan Class", 3063, 25, 25, SpsFamily::kS5, 134},
    {"CS7Lan", CLSID{0x3D91DF14, 0x2342, 0x4225, {0x8B, 0xD5, 0xC5, 0x37, 0x2A, 0x89, 0x68, 0x60}},
     "S7Lan", "S7Lan Class", 3064, 26, 26, SpsFamily::kS7Lan, 118},
    {"CS7MPILite",
     CLSID{0x017E6B02, 0x4693, 0x407C, {0xBB, 0xC8, 0x4B, 0xCC, 0xBA, 0xCE, 0x79, 0x58}},
     "S7MPILite", "S7MPILite Class", 3068, 27, 27, SpsFamily::kS7Mpi, 148},
};

// The first call, for whichever index, builds the collectors of all classes; later calls only look
// one up. The index must name a class: kClassCount lies past the array.
driverkit::CXCollector& CollectorOf(SiemensClassIndex index) {
    // Never destroyed before the links: made on first use and kept to the end.
    static driverkit::CXCollector* collectors[kClassCount] = {};
    // When threads race here, call_once makes the others wait until the whole array is filled, so
    // none reads a null entry.
    static std::once_flag once;
    std::call_once(once, [] {
        for (std::size_t i = 0; i < kClassCount; ++i) {
            // The default stays for kS7MPI and kS7MPILite, and a class added to the enum without a
            // branch below would silently get it too. Classes with the same worker type, such as
            // kS7H1 and kS7Lan, still get a collector each.
            const platform::CRuntimeClass* worker = QUORVIX_CLASS(CS7MPIWorker);
            if (i == kS7H1 || i == kS7Lan)
                worker = QUORVIX_CLASS(CS7H1Worker);
            else if (i == kS5TCPIP)
                worker = QUORVIX_CLASS(CS5TCPIPWorker);
            else if (i == kS5Lan)
                worker = QUORVIX_CLASS(CS5LanWorker);
            else if (i == kS5H1)
                worker = QUORVIX_CLASS(CS5H1Worker);
            else if (i == kAS511)
                worker = QUORVIX_CLASS(CAS511Worker);
            else if (i == kRK512_3964R)
                worker = QUORVIX_CLASS(CRK512_3964RWorker);
            collectors[i] = new driverkit::CXCollector(worker);
        }
    });
    return *collectors[index];
}

// The base keeps both arguments by reference, so they must outlive the link. Both must come from
// the same index, or the link would read its texts as one protocol and run the worker of another.
CS5TCPIP::CS5TCPIP() : CSiemensLink(kClasses[kS5TCPIP], CollectorOf(kS5TCPIP)) {}

int32_t CS5TCPIP::GetMaxBlockNumber(int32_t area) {
    // The telegram carries the block number in one byte.
    int32_t max = CSiemensLink::GetMaxBlockNumber(area);
    // The cap only lowers the limit: a smaller answer from the base for this area passes through
    // unchanged.
    return max > kS5MaxBlock ? kS5MaxBlock : max;
}

CAS511::CAS511() : CSiemensLink(kClasses[kAS511], CollectorOf(kAS511)) {}

int32_t CAS511::GetMaxBlockNumber(int32_t area) {
    // The protocol carries the block number in one byte.
    int32_t max = CSiemensLink::GetMaxBlockNumber(area);
    return max > CAS511Worker::kMaxBlockNumber ? CAS511Worker::kMaxBlockNumber : max;
}

int CAS511::IsSimulationSupported() {
    return 1;
}

int CAS511::IsSimulationActive() {
    // The cast gives null when there are no settings or they are of another type; both count as
    // not simulated.
    const auto settings = std::dynamic_pointer_cast<const AS511Settings>(GetDeviceSettings());
    return settings && settings->offline ? 1 : 0;
}

// Rebuilds the text from the port alone and hands it back through the parameter: COM1,OFFLINE
// becomes COM1, while COM1 or COM1,ONLINE becomes COM1,OFFLINE. A text without a comma is taken
// whole as the port.
int CAS511::ToggleSimulation(std::string& connection) {
    std::string port = connection.substr(0, connection.find(','));
    std::string problem;
    const auto settings = ReadAS511Text(connection, problem);
    // A text that yields no settings counts as not simulated, so the switch goes to OFFLINE.
    const bool simulated = settings && settings->offline;
    connection = simulated ? port : port + ",OFFLINE";
    // The link answers for the text it now holds and runs by it, or names why it cannot.
    if (!TakeConnection(connection))
        SetConnection(connection);
    return 1;
}

// Ids 3058 to 3065 and 3068 are the displayNameId values of kClasses; 3066 and 3067 are captions
// CSiemensLink passes to the settings dialogs. GetTypeNameText loads its name once and keeps the
// result, so the strings must be added before its first call.
void AddSiemensStrings() {
    static const platform::StringEntry kStrings[] = {
        {1110, "TarvoSiemens"},
        {3058, "Siemens S7 TCP/IP"},
        {3059, "Siemens S7 MPI Bus + PPI"},
        {3060, "Siemens S5 H1"},
        {3061, "Siemens 3964R"},
        {3062, "Siemens S5 H1 over TCP/IP"},
        {3063, "S5-Lan (S5-LanLink)  Lite"},
        {3064, "S7-Lan (Lite)"},
        {3065, "Siemens S5 AS511"},
        {3066, "Settings - S7 MPI - PPI Lite"},
        {3067, "Settings - S7-Lan (Lite)"},
        {3068, "PC/MPI + PPI Lite"},
    };
    platform::ProgramResources().AddStrings(kStrings, sizeof kStrings / sizeof kStrings[0]);
    // The built-in item names and the driver error texts.
    driverkit::AddSpsResources();
}

const driverkit::ServerProgram& SiemensProgram() {
    using xtarvo::CServerClassObject;
    // The index and the class in Create must agree within a row, or a client asking for one class
    // id would get an object of another class.
    static const driverkit::ServerClass classes[kClassCount] = {
        {kClasses[kAS511].clsid, kClasses[kAS511].coclass, kClasses[kAS511].registrationText,
         kClasses[kAS511].displayNameId, &CServerClassObject<CAS511>::Create},
        {kClasses[kS5H1].clsid, kClasses[kS5H1].coclass, kClasses[kS5H1].registrationText,
         kClasses[kS5H1].displayNameId, &CServerClassObject<CS5H1>::Create},
        {kClasses[kS7MPI].clsid, kClasses[kS7MPI].coclass, kClasses[kS7MPI].registrationText,
         kClasses[kS7MPI].displayNameId, &CServerClassObject<CS7MPI>::Create},
        {kClasses[kS7H1].clsid, kClasses[kS7H1].coclass, kClasses[kS7H1].registrationText,
         kClasses[kS7H1].displayNameId, &CServerClassObject<CS7H1>::Create},
        {kClasses[kRK512_3964R].clsid, kClasses[kRK512_3964R].coclass,
         kClasses[kRK512_3964R].registrationText, kClasses[kRK512_3964R].displayNameId,
         &CServerClassObject<CRK512_3964R>::Create},
        {kClasses[kS5TCPIP].clsid, kClasses[kS5TCPIP].coclass, kClasses[kS5TCPIP].registrationText,
         kClasses[kS5TCPIP].displayNameId, &CServerClassObject<CS5TCPIP>::Create},
        {kClasses[kS5Lan].clsid, kClasses[kS5Lan].coclass, kClasses[kS5Lan].registrationText,
         kClasses[kS5Lan].displayNameId, &CServerClassObject<CS5Lan>::Create},
        {kClasses[kS7Lan].clsid, kClasses[kS7Lan].coclass, kClasses[kS7Lan].registrationText,
         kClasses[kS7Lan].displayNameId, &CServerClassObject<CS7Lan>::Create},
        {kClasses[kS7MPILite].clsid, kClasses[kS7MPILite].coclass,
         kClasses[kS7MPILite].registrationText, kClasses[kS7MPILite].displayNameId,
         &CServerClassObject<CS7MPILite>::Create},
    };
    // Like the class table, this is built once on the first call and lasts until the program ends,
    // so the returned reference stays valid.
    static const driverkit::ServerProgram program{
        "TarvoSiemens",
        platform::GUID{
            0x3C7551F8, 0x7917, 0x4047, {0x87, 0xE6, 0x67, 0x3F, 0x70, 0xBC, 0xFC, 0x63}},
        platform::GUID{
            0x3B3B4663, 0xDBDB, 0x4D8C, {0xAC, 0xC8, 0xF6, 0x18, 0xBB, 0xDC, 0xED, 0x6F}},
        "TarvoSiemens 1.0 Type Library",
        classes,
        kClassCount,
        {"TarvoSiemens", "1, 0, 0, 0", "Copyright (C) Quorvix"},
    };
    return program;
}

void InitProtocolLibraries() {
    InitS7TcpLibrary();
    InitS5LanLibrary();
    InitS5TcpLibrary();
}

void ExitProtocolLibraries() {
    ExitS5LanLibrary();
    ExitS5TcpLibrary();
}

}  // namespace siemens
