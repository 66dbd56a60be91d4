#pragma once
// The workbooks the demo and the road's tests and benchmarks serve: TarvoSiemens devices, a
// TarvoModbus device, a TarvoSAIA device and a TarvoWAGO coupler in simulation ("OFFLINE"), so
// every written value echoes back without a PLC, and a TarvoDrovex device on a data file that
// the server creates.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace demo {

// One item of the demo's groups, as the workbook stores it.
struct DemoItem {
    const char* group;
    const char* name;
    const char* address;
    int dataType;
    int conversion;
    // The type a client reads ("xsd:short", "ArrayOfShort", "xsd:base64Binary", ...) and a
    // value to write in it, as a reply shows it (array elements joined by ",").
    const char* xsdType;
    const char* write;
};

// The items of every demo device (every data type a Siemens address yields, in groups).
const std::vector<DemoItem>& DemoItems();
// The demo's device names.
const std::vector<std::string>& DemoDevices();
// The demo's Modbus device (TarvoModbus) and its items, in one group.
inline constexpr const char* kDemoPump = "Pump";
const std::vector<DemoItem>& DemoPumpItems();
// The demo's SAIA PCD (TarvoSAIA, needing no S-Comm library) and its items, in one group.
inline constexpr const char* kDemoPcd = "Pcd";
const std::vector<DemoItem>& DemoPcdItems();

// Beside them a WAGO coupler of TarvoWAGO in simulation: its flags, registers and analog
// outputs echo what is written.
inline constexpr const char* kDemoCoupler = "Coupler";
const std::vector<DemoItem>& DemoCouplerItems();
// The demo's data-file device (TarvoDrovex) on "Tank.dat" in the data root, and its items.
inline constexpr const char* kDemoTank = "Tank";
inline constexpr const char* kDemoTankFile = "Tank.dat";
const std::vector<DemoItem>& DemoTankItems();
// The demo's read rate of every item, milliseconds.
constexpr int kDemoReadRate = 500;

// The demo workbook as text (the data file's path in the current data root).
std::string DemoWorkbookText();

// A load workbook: `devices` devices "Plc1".. of `itemsPerDevice` read/write 16-bit words each
// ("Plc1.Words.W00000" ...), all at `readRate` ms.
std::string LoadWorkbookText(int devices, int itemsPerDevice, int readRate);

// Writes `text` to `path`; false with a message in `error`.
bool WriteWorkbook(const std::filesystem::path& path, const std::string& text, std::string& error);

// Prepares the data root to serve `workbook` as a service: "ServiceFile.txt" names it and the
// XML-DA endpoint is `address`:`port` in the registry store. False with a message in `error`.
bool PrepareService(const std::filesystem::path& workbook, const std::string& address,
                    std::uint16_t port, std::string& error);

}  // namespace demo
