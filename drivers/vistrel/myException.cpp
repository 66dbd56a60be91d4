/*
 * Turns Windows Sockets error numbers into readable text, with one function for each kind of
 * operation that can fail, and carries a number with its text as an object that can be thrown and
 * printed. Each function searches a table of its own, because the same number calls for different
 * words after a connect, a send or a receive; wording that several tables share sits in constants.
 * The code that met the failure asks the matching function for the text and builds the exception
 * from both. The tables never change, so the functions can be called in any order.
 */
#include "drivers/vistrel/myException.h"

#include <cstddef>
#include <iostream>
#include <utility>

namespace vistrel {

namespace {

// The values are those of Windows, written out so that the tables need no Windows header and do
// not follow the errno numbers of the build platform. A code must already be in this numbering
// when it reaches a text function: a refused connection is 10061 here, not the ECONNREFUSED of
// errno. The k prefix keeps the names apart from errno macros such as EINTR, which the
// preprocessor would replace.
enum WinsockCode : int {
    kEINTR = 10004,
    kEACCES = 10013,
    kEFAULT = 10014,
    kEINVAL = 10022,
    kEMFILE = 10024,
    kEWOULDBLOCK = 10035,
    kEINPROGRESS = 10036,
    kEALREADY = 10037,
    kENOTSOCK = 10038,
    kEMSGSIZE = 10040,
    kEPROTOTYPE = 10041,
    kEPROTONOSUPPORT = 10043,
    kESOCKTNOSUPPORT = 10044,
    kEOPNOTSUPP = 10045,
    kEAFNOSUPPORT = 10047,
    kEADDRINUSE = 10048,
    kEADDRNOTAVAIL = 10049,
    kENETDOWN = 10050,
    kENETUNREACH = 10051,
    kENETRESET = 10052,
    kECONNABORTED = 10053,
    kECONNRESET = 10054,
    kENOBUFS = 10055,
    kEISCONN = 10056,
    kENOTCONN = 10057,
    kESHUTDOWN = 10058,
    kETIMEDOUT = 10060,
    kECONNREFUSED = 10061,
    kEHOSTUNREACH = 10065,
    kNOTINITIALISED = 10093,
    // These four come from name resolution, not from a socket call, so only the two look-up tables
    // have rows for them.
    kHOST_NOT_FOUND = 11001,
    kTRY_AGAIN = 11002,
    kNO_RECOVERY = 11003,
    kNO_DATA = 11004,
};

// Fallback of the create, connect, send and receive texts. The two look-up functions fall back to
// an empty text instead.
constexpr const char* kUnknown = "unknown problems!";

// Texts that several operations give alike.
constexpr const char* kInProgress = "A blocking call is in progress.";
constexpr const char* kNetworkDown = "The network subsystem has failed.";
constexpr const char* kNotStarted =
    "A successful WSAStartup must occur before using this function.";
constexpr const char* kInterrupted = "The blocking call was interrupted.";
constexpr const char* kNotSocket = "The descriptor is not a socket.";
constexpr const char* kHostNotFound = "Authoritative Answer Host not found.";
constexpr const char* kNoRecovery = "Nonrecoverable error occurred.";
constexpr const char* kBadBuffer =
    "The buffer is not completely contained in a valid part of the user address space.";
// The line breaks belong to the text. response() prints them as they stand, so only the first line
// of such a message follows the label.
constexpr const char* kKeepAliveFailed =
    "The connection has been broken because the keep-alive activity\n"
    "detected a failure while the operation was in progress.";
constexpr const char* kDropped =
    "The connection has been dropped because of a network failure\n"
    "or because the peer system failed to respond.";
constexpr const char* kNotSupported = "The operation is not supported for this type of socket.";
constexpr const char* kUnbound = "The socket has not been bound, or an unknown flag was given.";
constexpr const char* kNotConnected = "The socket is not connected.";
constexpr const char* kAborted =
    "The virtual circuit was ended because of a time-out or another failure.\n"
    "The socket is no longer usable.";
constexpr const char* kNoData = "Valid name, no data record of requested type.";

// One table row. The text points to a string literal, which lives as long as the program, so a row
// owns nothing and needs no clean-up.
struct CodeText {
    int code;
    const char* text;
};

// Taking the array by reference lets the compiler deduce N, so a row can be added to a table
// without keeping a count. The result is a string of its own, which the caller may keep or extend.
// The fallback must not be null, because a std::string is built from it.
template <std::size_t N>
std::string TextOf(const CodeText (&table)[N], int code, const char* otherwise) {
    // The first match wins. The order of the rows is free as long as a code stands only once in a
    // table; a second row for it would never be reached.
    for (const CodeText& row : table)
        if (row.code == code)
            return row.text;
    // Code 0 ends here too, as no table has a row for it: ConnectErrorText(0) gives "unknown
    // problems!".
    return otherwise;
}

}  // namespace

// The message is taken by value and moved, so a temporary such as the result of a text function is
// not copied again. Code and text are stored as given, without a check that they belong together.
myException::myException(int code, std::string message)
    : m_code(code), m_message(std::move(message)) {}

myException::~myException() = default;

// Each endl flushes, so the lines are already out if the process ends soon afterwards. The message
// comes last because it may run over several lines.
void myException::response() const {
    std::cout << "Error detect: " << std::endl;
    std::cout << "\t\t==> error code: " << m_code << std::endl;
    std::cout << "\t\t==> error message: " << m_message << std::endl;
}

// Used by the constructor of mySocket with the code its connection reports after a failed Create.
std::string SocketCreateErrorText(int code) {
    // Static, so the table is set up once and shared by all calls; it is only read afterwards.
    static const CodeText kTexts[] = {
        {kEMFILE, "No more socket descriptors are available."},
        {kEINPROGRESS,
         "A blocking Windows Sockets 1.1 call is in progress, or the service provider "
         "is still processing a callback function."},
        {kEPROTOTYPE, "The specified protocol is the wrong type for this socket."},
        {kEPROTONOSUPPORT, "The specified protocol is not supported."},
        {kESOCKTNOSUPPORT, "The specified socket type is not supported in this address family."},
        {kEAFNOSUPPORT, "The specified address family is not supported."},
        {kENETDOWN, "The network subsystem or the associated service provider has failed."},
        {kENOBUFS, "No buffer space is available. The socket cannot be created."},
        {kNOTINITIALISED, "Successful WSAStartup must occur before using this function."},
    };
    return TextOf(kTexts, code, kUnknown);
}

// For example, 10061 finds the row of kECONNREFUSED and gives the text of a rejected attempt,
// while 10054 has no row here and gives the fallback. connectToServer puts its own line in front
// of the result.
std::string ConnectErrorText(int code) {
    static const CodeText kTexts[] = {
        {kEINTR, kInterrupted},
        {kEACCES,
         "The attempt to connect a datagram socket to a broadcast address failed\n"
         "because broadcasting is not enabled on the socket."},
        {kEFAULT, "The address given is not valid, or its length is too small."},
        {kEINVAL, "The socket is a listening socket."},
        {kEWOULDBLOCK,
         "The socket is non-blocking and the connection cannot be completed at once."},
        {kEINPROGRESS, kInProgress},
        {kEALREADY, "A non-blocking connect call is in progress on this socket."},
        {kENOTSOCK, kNotSocket},
        {kEAFNOSUPPORT, "Addresses in the specified family cannot be used with this socket."},
        {kEADDRINUSE, "The local address of the socket is already in use."},
        {kEADDRNOTAVAIL, "The remote address is not a valid address."},
        {kENETDOWN, kNetworkDown},
        {kENETUNREACH, "The network cannot be reached from this host at this time."},
        {kENOBUFS, "No buffer space is available. The socket cannot be connected."},
        {kEISCONN, "The socket is already connected."},
        {kETIMEDOUT, "Attempt to connect timed out without establishing a connection."},
        {kECONNREFUSED, "The attempt to connect was forcefully rejected."},
        {kNOTINITIALISED, kNotStarted},
    };
    return TextOf(kTexts, code, kUnknown);
}

// Not every code that arrives here comes from the system: sendMessage passes 10040 itself for a
// body too long for the header, so the kEMSGSIZE row also serves a message that was never sent.
std::string SendErrorText(int code) {
    static const CodeText kTexts[] = {
        {kEINTR, kInterrupted},
        {kEACCES,
         "The requested address is a broadcast address,\n"
         "but the socket was not set up for broadcasting."},
        {kEFAULT, kBadBuffer},
        {kEINVAL, kUnbound},
        {kEWOULDBLOCK, "The socket is non-blocking and the send would block."},
        {kEINPROGRESS, kInProgress},
        {kENOTSOCK, kNotSocket},
        {kEMSGSIZE, "The message is larger than the largest the transport supports."},
        {kEOPNOTSUPP, kNotSupported},
        {kENETDOWN, kNetworkDown},
        {kENETRESET, kKeepAliveFailed},
        {kECONNABORTED, kAborted},
        {kECONNRESET,
         "The virtual circuit was reset by the remote side.\n"
         "The socket is no longer usable."},
        {kENOBUFS, "No buffer space is available."},
        {kENOTCONN, kNotConnected},
        {kESHUTDOWN, "The socket has been shut down for sending."},
        {kETIMEDOUT, kDropped},
        {kEHOSTUNREACH, "The remote host cannot be reached from this host at this time."},
        {kNOTINITIALISED, kNotStarted},
    };
    return TextOf(kTexts, code, kUnknown);
}

// Several codes read differently here than after a send: kESHUTDOWN speaks of receiving, kEMSGSIZE
// of a truncated message instead of one too large to send, and kEINTR has a text of its own in
// place of the shared one.
std::string ReceiveErrorText(int code) {
    static const CodeText kTexts[] = {
        {kEINTR, "The (blocking) call was canceled through WSACancelBlockingCall."},
        {kEFAULT, kBadBuffer},
        {kEINVAL, kUnbound},
        {kEWOULDBLOCK, "The socket is non-blocking and the receive would block."},
        {kEINPROGRESS, kInProgress},
        {kENOTSOCK, kNotSocket},
        {kEMSGSIZE, "The message was too large for the buffer and has been truncated."},
        {kEOPNOTSUPP, kNotSupported},
        {kENETDOWN, kNetworkDown},
        {kENETRESET, kKeepAliveFailed},
        {kECONNABORTED, kAborted},
        {kECONNRESET,
         "The virtual circuit was reset by the remote side executing a\n"
         "hard or abortive close.\n"
         "The socket is no longer usable and should be closed.\n"
         "On a datagram socket the error tells that an earlier send\n"
         "was answered by the peer's port unreachable message."},
        {kENOTCONN, kNotConnected},
        {kESHUTDOWN, "The socket has been shut down for receiving."},
        {kETIMEDOUT, kDropped},
        {kNOTINITIALISED, kNotStarted},
    };
    return TextOf(kTexts, code, kUnknown);
}

// LookupByName passes codes already mapped from the resolver's result, mostly 11001 to 11004. With
// a code that has no row the exception still prints its number, followed by an empty message.
std::string NameLookupErrorText(int code) {
    static const CodeText kTexts[] = {
        {kEINTR, kInterrupted},
        {kEFAULT, "The name parameter is not a valid part of the user address space."},
        {kEINPROGRESS, kInProgress},
        {kENETDOWN, kNetworkDown},
        {kNOTINITIALISED, "need to call WSAStartup to initialize socket system on Window system."},
        {kHOST_NOT_FOUND, kHostNotFound},
        {kTRY_AGAIN, "Non-Authoritative Host not found, or server failure."},
        {kNO_RECOVERY, kNoRecovery},
        {kNO_DATA, kNoData},
    };
    return TextOf(kTexts, code, "");
}

// Counterpart for the look-up by address, called from LookupByAddress. It has a row for an
// unsupported address family, which the look-up by name lacks, and words 11002 slightly
// differently, so the two tables cannot simply be merged.
std::string AddressLookupErrorText(int code) {
    static const CodeText kTexts[] = {
        {kNOTINITIALISED, kNotStarted},
        {kENETDOWN, kNetworkDown},
        {kHOST_NOT_FOUND, kHostNotFound},
        {kTRY_AGAIN, "Non-Authoritative Host not found, or server failed."},
        {kNO_RECOVERY, kNoRecovery},
        {kNO_DATA, kNoData},
        {kEINPROGRESS, kInProgress},
        {kEAFNOSUPPORT,
         "The type specified is not supported by the Windows Sockets implementation."},
        {kEFAULT,
         "The addr parameter is not a valid part of the user address space, or the "
         "len parameter is too small."},
        {kEINTR, kInterrupted},
    };
    return TextOf(kTexts, code, "");
}

}  // namespace vistrel
