/*
 * Maps two kinds of number to English text: driver error codes and device states. DriverErrorText
 * first checks the range, then takes codes -1 to -64 from the local table by position and passes
 * the lower ones on to xtarvo::OwnCodeText; DeviceStateText is a plain switch that has a text for
 * every value. The functions keep no state and return plain pointers. In Var.cpp,
 * CVar::GetStatusText looks up the error first, translates what it gets, and falls back to the
 * device state when there is no error text.
 */
#include "server/StatusTexts.h"

namespace quorvix {

namespace {

// Index k holds the text of code -(k + 1).
const char* const kDriverErrorTexts[] = {
    "Failed to create connection.\nCould not establish connection to PLC.",
    "General communication problems occured.",
    "During the reception of a PLC data package errors like parity, overrun, etc. have "
    "occured.\nPlease check the settings of the PLC interface and the cable.",
    "Selected data block does not exist.",
    "Some problems with selected COM port occured.",
    "Selected data block is too small in PLC.",
    "Connected device is busy.",
    "Failed to create connection.\nSelected COM port is not supported.",
    "Failed to create connection.\nConnection string has too less parameters.",
    "Failed to create connection.\nSelected baud rate is not supported by the device.",
    "Failed to create connection.\nWrong MPI Address for destination.",
    "Failed to create connection.\nWrong MPI Address for source.",
    "Selected data block is incorrect.",
    "Failed to create connection.\nMissing network- or packet driver.",
    "Failed to create connection.\nPartner or TSAP not available.",
    "Connection is not established up to now.",
    "Failed to transmit data to device.\nPerhaps the connection-cable is disconnected.",
    "Some synchronization errors occured.",
    "The requested data does not exist.",
    "PLC sends too much data.\nReceivebuffer of device driver is too small.",
    "PLC sends too less data.",
    "Failed to create connection.\nConnection string has too much parameters.",
    "Failed to create connection.\nSelected TimeOut is not supported.",
    "Failed to create connection.\nSelected SleepTime is not supported.",
    "Failed to create connection.\nSpecified IP-Address is wrong.",
    "Failed to create connection.\nSpecified destination RxTSAP is wrong.",
    "Failed to create connection.\nSpecified source RxTSAP is wrong.",
    "Failed to create connection.\nSpecified destination TxTSAP is wrong.",
    "Failed to create connection.\nSpecified source TxTSAP is wrong.",
    "Some timeout errors occured.\nCould not establish connection to PLC.",
    "No more connection points available.\nCould not establish connection to PLC.",
    "Wrong device handle.\nCould not establish connection to PLC.",
    "Selected datatype not supported.",
    "Wrong slot or rack number.\nCould not establish connection to PLC.",
    "IP-Socket errors occurs.",
    "Failed to create connection.\nSpecified Baudrate is not supported.",
    "Failed to create connection.\nSpecified PLC type is not supported.",
    "Internal PC interface error.\nThe specified interface has been found, but cannot initialized "
    "with the necessary parameters.",
    "The specified com port is being used by another Windows application.",
    "At least one of the specified parameters is not valid for the specified PLC type.",
    "A general write error has occured.\nPossible reasons are:\n - the PLC is turned off\n - the "
    "PLC is not connected\n - the cable is faulty\n - the interface is faulty",
    "A general read error has occured.\nPossible reasons are:\n - the PLC is turned off\n - the "
    "PLC is not connected\n - the cable is faulty\n - the interface is faulty",
    "Error reading PLC.\nPossibly the connected device is not a Moeller PLC.",
    "A timeout during a data send operation has occured.\nPossible reasons are:\n - faulty PC COM "
    "interface\n - COM port device conflicts",
    "Timeout reading the PLC.\nPossible reasons are:\n - bad or no PLC connection\n - wrong PLC "
    "interface parameters\n - wrong or faulty cable\n - PC interface faulty (device conflicts)",
    "The necessary SUCOMA32.DLL couldn`t be found.",
    "The KS-Functiongroupnumber couldn`t be found.",
    "The subfunctionnumber couldn`t be found.",
    "The acknowledgenumber is unknown.",
    "The partnernumber is unknown.",
    "The operandtyp is wrong.",
    "A allocation error has occured.",
    "The length of a response was wrong.",
    "The length of a acknowledge was wrong.",
    "Can't get a free acknowledge nummber.",
    "A communication error has occured.\nA received block has a bad checksum.",
    "A synchronisation error has occured.\nMissing the syncing ETX character.",
    "A synchronisation error has occured.\nMissing the syncing DLE character.",
    "A communication error has occured.\nA received header was wrong.",
    "Failed to create connection.\nInternal problem: T3964 is already used.",
    "Failed to create connection.\nInternal problem: T3964 is not initialized.",
    "A synchronisation error has occured.\nReceived the NAK character during sending.",
    "Failed to create connection.\nThe requested CPU Number is not supported.",
    "Failed to create connection.\nUnknown variablename.",
};

// The codes are not written beside their texts, so position alone ties them together. Adjacent
// string literals join, so a missing comma would merge two texts and shift every code after them;
// the count then drops to 63 and the build stops here. Two texts that change places are not
// noticed.
static_assert(sizeof(kDriverErrorTexts) / sizeof(kDriverErrorTexts[0]) == 64,
              "one text for each code -1..-64");

}  // namespace

const char* const kDeviceSuffixFormat = "\nDevice: %s - %s";

// A null answer is a normal result and means there is no text for this number, so a caller must
// test the pointer before using it as a string.
const char* DriverErrorText(std::int32_t code) {
    // The first half turns away 0 and positive numbers, the second half everything below the last
    // known code. Without this test the table index below would be negative for 0, as -0 - 1 is
    // -1.
    if (code > kFirstDriverError || code < kLastDriverError)
        return nullptr;
    // Below -64 the codes of the write and read outcomes, with the texts of their table.
    if (code < -64)
        return xtarvo::OwnCodeText(code);
    // Only -1 to -64 arrive here, which gives the indexes 0 to 63. Code -7, for example, reads
    // index 6, "Connected device is busy."
    return kDriverErrorTexts[-code - 1];
}

// Unlike DriverErrorText this never returns null, so its result can be translated without a test.
const char* DeviceStateText(std::int32_t state) {
    switch (state) {
        case 1:
            return "disconnected";
        case 2:
            return "Waiting for connection...";
        case 3:
            return "Connected";
        default:
            // State 0 has no case of its own and ends here together with negative numbers and
            // those above 3.
            return "Connection error";
    }
}

}  // namespace quorvix
