#include "drivers/vistrel/myException.h"

#include <iostream>
#include <utility>

namespace vistrel {

namespace {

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
    kHOST_NOT_FOUND = 11001,
    kTRY_AGAIN = 11002,
    kNO_RECOVERY = 11003,
    kNO_DATA = 11004,
};

constexpr const char* kUnknown = "unknown problems!";

}  // namespace

myException::myException(int code, std::string message)
    : m_code(code), m_message(std::move(message)) {}

myException::~myException() = default;

void myException::response() const {
    std::cout << "Error detect: " << std::endl;
    std::cout << "\t\t==> error code: " << m_code << std::endl;
    std::cout << "\t\t==> error message: " << m_message << std::endl;
}

std::string SocketCreateErrorText(int code) {
    switch (code) {
        case kEMFILE:
            return "No more socket descriptors are available.";
        case kEINPROGRESS:
            return "A blocking Windows Sockets 1.1 call is in progress, or the service provider "
                   "is still processing a callback function.";
        case kEPROTOTYPE:
            return "The specified protocol is the wrong type for this socket.";
        case kEPROTONOSUPPORT:
            return "The specified protocol is not supported.";
        case kESOCKTNOSUPPORT:
            return "The specified socket type is not supported in this address family.";
        case kEAFNOSUPPORT:
            return "The specified address family is not supported.";
        case kENETDOWN:
            return "The network subsystem or the associated service provider has failed.";
        case kENOBUFS:
            return "No buffer space is available. The socket cannot be created.";
        case kNOTINITIALISED:
            return "Successful WSAStartup must occur before using this function.";
        default:
            return kUnknown;
    }
}

std::string ConnectErrorText(int code) {
    switch (code) {
        case kEINTR:
            return "The blocking call was interrupted.";
        case kEACCES:
            return "The attempt to connect a datagram socket to a broadcast address failed\n"
                   "because broadcasting is not enabled on the socket.";
        case kEFAULT:
            return "The address given is not valid, or its length is too small.";
        case kEINVAL:
            return "The socket is a listening socket.";
        case kEWOULDBLOCK:
            return "The socket is non-blocking and the connection cannot be completed at once.";
        case kEINPROGRESS:
            return "A blocking call is in progress.";
        case kEALREADY:
            return "A non-blocking connect call is in progress on this socket.";
        case kENOTSOCK:
            return "The descriptor is not a socket.";
        case kEAFNOSUPPORT:
            return "Addresses in the specified family cannot be used with this socket.";
        case kEADDRINUSE:
            return "The local address of the socket is already in use.";
        case kEADDRNOTAVAIL:
            return "The remote address is not a valid address.";
        case kENETDOWN:
            return "The network subsystem has failed.";
        case kENETUNREACH:
            return "The network cannot be reached from this host at this time.";
        case kENOBUFS:
            return "No buffer space is available. The socket cannot be connected.";
        case kEISCONN:
            return "The socket is already connected.";
        case kETIMEDOUT:
            return "Attempt to connect timed out without establishing a connection.";
        case kECONNREFUSED:
            return "The attempt to connect was forcefully rejected.";
        case kNOTINITIALISED:
            return "A successful WSAStartup must occur before using this function.";
        default:
            return kUnknown;
    }
}

std::string SendErrorText(int code) {
    switch (code) {
        case kEINTR:
            return "The blocking call was interrupted.";
        case kEACCES:
            return "The requested address is a broadcast address,\n"
                   "but the socket was not set up for broadcasting.";
        case kEFAULT:
            return "The buffer is not completely contained in a valid part of the user address "
                   "space.";
        case kEINVAL:
            return "The socket has not been bound, or an unknown flag was given.";
        case kEWOULDBLOCK:
            return "The socket is non-blocking and the send would block.";
        case kEINPROGRESS:
            return "A blocking call is in progress.";
        case kENOTSOCK:
            return "The descriptor is not a socket.";
        case kEMSGSIZE:
            return "The message is larger than the largest the transport supports.";
        case kEOPNOTSUPP:
            return "The operation is not supported for this type of socket.";
        case kENETDOWN:
            return "The network subsystem has failed.";
        case kENETRESET:
            return "The connection has been broken because the keep-alive activity\n"
                   "detected a failure while the operation was in progress.";
        case kECONNABORTED:
            return "The virtual circuit was ended because of a time-out or another failure.\n"
                   "The socket is no longer usable.";
        case kECONNRESET:
            return "The virtual circuit was reset by the remote side.\n"
                   "The socket is no longer usable.";
        case kENOBUFS:
            return "No buffer space is available.";
        case kENOTCONN:
            return "The socket is not connected.";
        case kESHUTDOWN:
            return "The socket has been shut down for sending.";
        case kETIMEDOUT:
            return "The connection has been dropped because of a network failure\n"
                   "or because the peer system failed to respond.";
        case kEHOSTUNREACH:
            return "The remote host cannot be reached from this host at this time.";
        case kNOTINITIALISED:
            return "A successful WSAStartup must occur before using this function.";
        default:
            return kUnknown;
    }
}

std::string ReceiveErrorText(int code) {
    switch (code) {
        case kEINTR:
            return "The (blocking) call was canceled through WSACancelBlockingCall.";
        case kEFAULT:
            return "The buffer is not completely contained in a valid part of the user address "
                   "space.";
        case kEINVAL:
            return "The socket has not been bound, or an unknown flag was given.";
        case kEWOULDBLOCK:
            return "The socket is non-blocking and the receive would block.";
        case kEINPROGRESS:
            return "A blocking call is in progress.";
        case kENOTSOCK:
            return "The descriptor is not a socket.";
        case kEMSGSIZE:
            return "The message was too large for the buffer and has been truncated.";
        case kEOPNOTSUPP:
            return "The operation is not supported for this type of socket.";
        case kENETDOWN:
            return "The network subsystem has failed.";
        case kENETRESET:
            return "The connection has been broken because the keep-alive activity\n"
                   "detected a failure while the operation was in progress.";
        case kECONNABORTED:
            return "The virtual circuit was ended because of a time-out or another failure.\n"
                   "The socket is no longer usable.";
        case kECONNRESET:
            return "The virtual circuit was reset by the remote side executing a\n"
                   "hard or abortive close.\n"
                   "The socket is no longer usable and should be closed.\n"
                   "On a datagram socket the error tells that an earlier send\n"
                   "was answered by the peer's port unreachable message.";
        case kENOTCONN:
            return "The socket is not connected.";
        case kESHUTDOWN:
            return "The socket has been shut down for receiving.";
        case kETIMEDOUT:
            return "The connection has been dropped because of a network failure\n"
                   "or because the peer system failed to respond.";
        case kNOTINITIALISED:
            return "A successful WSAStartup must occur before using this function.";
        default:
            return kUnknown;
    }
}

std::string NameLookupErrorText(int code) {
    switch (code) {
        case kEINTR:
            return "The blocking call was interrupted.";
        case kEFAULT:
            return "The name parameter is not a valid part of the user address space.";
        case kEINPROGRESS:
            return "A blocking call is in progress.";
        case kENETDOWN:
            return "The network subsystem has failed.";
        case kNOTINITIALISED:
            return "need to call WSAStartup to initialize socket system on Window system.";
        case kHOST_NOT_FOUND:
            return "Authoritative Answer Host not found.";
        case kTRY_AGAIN:
            return "Non-Authoritative Host not found, or server failure.";
        case kNO_RECOVERY:
            return "Nonrecoverable error occurred.";
        case kNO_DATA:
            return "Valid name, no data record of requested type.";
        default:
            return std::string();
    }
}

std::string AddressLookupErrorText(int code) {
    switch (code) {
        case kNOTINITIALISED:
            return "A successful WSAStartup must occur before using this function.";
        case kENETDOWN:
            return "The network subsystem has failed.";
        case kHOST_NOT_FOUND:
            return "Authoritative Answer Host not found.";
        case kTRY_AGAIN:
            return "Non-Authoritative Host not found, or server failed.";
        case kNO_RECOVERY:
            return "Nonrecoverable error occurred.";
        case kNO_DATA:
            return "Valid name, no data record of requested type.";
        case kEINPROGRESS:
            return "A blocking call is in progress.";
        case kEAFNOSUPPORT:
            return "The type specified is not supported by the Windows Sockets implementation.";
        case kEFAULT:
            return "The addr parameter is not a valid part of the user address space, or the "
                   "len parameter is too small.";
        case kEINTR:
            return "The blocking call was interrupted.";
        default:
            return std::string();
    }
}

}  // namespace vistrel
