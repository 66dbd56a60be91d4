/*
 * Keeps the texts of the Siemens servers in one constant table and copies them into the program's
 * resources, where other code finds them by id alone. CSpsLink walks the item names upward from
 * 2000 and takes a name's position as the item kind, so 2003 is kind 4. The worker's GetErrorText
 * turns a driver error code into an id from 5000 upward and loads the text. Ids are therefore a
 * contract with both: moving a row changes which item or error it stands for.
 */
#include "driverkit/sps/SpsResources.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

#include "platform/resources/Resources.h"
#include "xtarvo/Outcome.h"

namespace driverkit {

namespace {

// The built-in items are read until an id is missing: keep the ids contiguous.
constexpr platform::StringEntry kStrings[] = {
    {2000, "PLC-Status"},
    {2001, "PLC-Info"},
    {2002, "SetMode (0=Offline, 1=Online)"},
    {2003, "LogWriteJobs (0=NO, 1=YES)"},
    {2004, "LogReadJobs (0=NO, 1=YES)"},
    {2005, "LogCommunication (0=NO, 1=YES)"},
    {2006, "LogLowLevelAPI (0=NO, 1=YES)"},

    {5000, "OK"},
    {5001, "Failed to create connection. Could not establish connection to PLC."},
    {5002, "General communication problems occured."},
    {5003,
     "During the reception of a PLC data package errors like parity, overrun, etc. have "
     "occured. Please check the settings of the PLC interface and the cable."},
    {5004, "Selected data block does not exist."},
    {5005, "Some problems with selected COM port occured."},
    {5006, "Selected data block is too short in PLC."},
    {5007, "Connected device is busy."},
    {5008, "Failed to create connection. Selected COM port is not supported."},
    {5009, "Failed to create connection. Connection string has too less parameters."},
    {5010, "Failed to create connection. Selected baud rate is not supported by the device."},
    {5011, "Failed to create connection. Wrong MPI Address for destination."},
    {5012, "Failed to create connection. Wrong MPI Address for source."},
    {5013, "Selected data block is incorrect."},
    {5014, "Failed to create connection. Missing network- or packet driver."},
    {5015, "Failed to create connection.Partner or TSAP not available."},
    {5016, "Connection is not established up to now."},
    {5017, "Failed to transmit data to device. Perhaps the connection-cable is disconnected."},
    {5018, "Some synchronization errors occured."},
    {5019, "The requested data does not exist."},
    {5020, "PLC sends too much data. Receivebuffer of device driver is too small."},
    {5021, "PLC sends too less data."},
    {5022, "Failed to create connection. Connection string has too much parameters."},
    {5023, "Failed to create connection. Selected TimeOut is not supported."},
    {5024, "Failed to create connection. Selected SleepTime is not supported."},
    {5025, "Failed to create connection. Specified IP-Address is wrong."},
    {5026, "Failed to create connection. Specified destination RxTSAP is wrong"},
    {5027, "Failed to create connection. Specified source RxTSAP is wrong."},
    {5028, "Failed to create connection. Specified destination TxTSAP is wrong."},
    {5029, "Failed to create connection. Specified source TxTSAP is wrong."},
    {5030, "Some timeout errors occured. Could not establish connection to PLC."},
    {5031, "No more connection points available. Could not establish connection to PLC."},
    {5032, "Wrong device handle. Could not establish connection to PLC."},
    {5033, "Selected datatype not supported."},
    {5034, "Wrong slot or rack number. Could not establish connection to PLC."},
    {5035, "IP-Socket errors occurs."},
    {5036, "Failed to create connection. Specified Baudrate is not supported."},
    {5037, "Failed to create connection. Specified PLC type is not supported."},
    {5038,
     "Internal PC interface error. The specified interface has been found, but cannot "
     "initialized with the necessary parameters.."},
    {5039, "The specified com port is being used by another Windows application."},
    {5040, "At least one of the specified parameters is not valid for the specified PLC type."},
    {5041,
     "A general write error has occured. Possible reasons are: - the PLC is turned off - "
     "the PLC is not connected - the cable is faulty - the interface is faulty"},
    {5042,
     "A general read error has occured. Possible reasons are: - the PLC is turned off - "
     "the PLC is not connected - the cable is faulty - the interface is faulty"},
    {5043, "Error reading PLC. Possibly the connected device is not a Moeller PLC"},
    {5044,
     "Timeout reading the PLC. Possible reasons are: - bad or no PLC connection - wrong "
     "PLC interface parameters - wrong or faulty cable - PC interface faulty (device "
     "conflicts)"},
    {5045,
     "A timeout during a data send operation has occured. Possible reasons are: - faulty "
     "PC COM interface - COM port device conflicts"},
    {5046, "The necessary SUCOMA32.DLL couldn`t be found."},
    {5047, "The KS-Functiongroupnumber couldn`t be found."},
    {5048, "The subfunctionnumber couldn`t be found."},
    {5049, "The acknowledgenumber is unknown."},
    {5050, "The partnernumber is unknown."},
    {5051, "The operandtyp is wrong."},
    {5052, "An allocation error has occured."},
    {5053, "The length of a response was wrong."},
    {5054, "The length of a acknowledge was wrong."},
    {5055, "Can't get a free acknowledge number."},
    {5056, "A communication error has occured. A received block has a bad checksum."},
    {5057, "A communication error has occured. A received header was wrong."},
    {5058, "A synchronisation error has occured. Received the NAK character during sending."},
    {5059, "A synchronisation error has occured. Missing the syncing ETX character."},
    {5060, "A synchronisation error has occured. Missing the syncing DLE character."},
    {5061, "Failed to create connection. Internal problem: T3964 is already used."},
    {5062, "Failed to create connection. Internal problem: T3964 is not initialized."},
    {5063, "Failed to create connection. The requested CPU Number is not supported."},
    {5064, "Failed to create connection. Unknown variablename."},
};

}  // namespace

// Has to run before the texts are needed: until then the list of built-in items is empty,
// FindSpecialItem returns 0, and GetErrorText falls back to "Unknown Error code". The row count is
// taken from the table, so a new row needs no change here. A further outcome code needs an entry
// in this loop and a case in GetErrorText, which maps codes to ids itself. That mapping is mostly
// 5000 minus the code, so -4 finds 5004, but not throughout: -44 finds 5045, -45 finds 5044 and
// -57 finds 5059.
void AddSpsResources() {
    // The table is keyed by id, so adding it again only rewrites the same texts.
    platform::ProgramResources().AddStrings(kStrings, std::size(kStrings));
    // The codes of the outcome table, under 5000 minus the code, on one line.
    for (int32_t code : {xtarvo::kWriteUnanswered, xtarvo::kWriteInPart}) {
        // The text comes from the outcome table rather than from a row above, so the wording is
        // kept in one place. The local string can be changed without touching that table.
        std::string text = xtarvo::OwnCodeText(code);
        // The worker passes these texts on to its transfer log as the error of an entry, where a
        // line break would split the entry. Each break becomes one blank, so the length stays the
        // same and two breaks in a row leave two blanks.
        std::replace(text.begin(), text.end(), '\n', ' ');
        // The subtraction is done on signed numbers and only the result is cast, so a negative
        // code gives an id above 5000: -70, for example, would give 5070. GetErrorText computes
        // the same id for these two codes, and both places have to change together. Since this
        // runs after the table was added, an id already used by a row would replace that row's
        // text, so the codes must stay clear of the ids above.
        platform::ProgramResources().AddString(static_cast<uint32_t>(5000 - code), text);
    }
}

}  // namespace driverkit
