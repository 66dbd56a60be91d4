/*
 * Translates POSIX errno values into the Windows numbers that callers compare or print.
 * Win32FromErrno is a pure switch, LastError feeds it the calling thread's errno, and
 * HresultFromWin32 wraps the resulting code for callers that want an HRESULT. Chained together, a
 * call that failed with EACCES gives 5 and then 0x80070005. None of the three keeps state of its
 * own.
 */
#include "platform/os/ErrorCode.h"

#include <cerrno>

namespace platform {

// The mapping cannot be reversed: EACCES, EPERM and EROFS all become 5. Only errno 0 yields 0, and
// an unmatched value falls through to 31, so a failure is not mistaken for success.
uint32_t Win32FromErrno(int err) {
    switch (err) {
        case 0:
            return 0;
        case ENOENT:
            return 2;  // ERROR_FILE_NOT_FOUND
        case ENOTDIR:
            return 3;  // ERROR_PATH_NOT_FOUND
        case EMFILE:
        case ENFILE:
            return 4;  // ERROR_TOO_MANY_OPEN_FILES
        case EACCES:
        case EPERM:
        case EROFS:
            return 5;  // ERROR_ACCESS_DENIED
        case EBADF:
            return 6;  // ERROR_INVALID_HANDLE
        case ENOMEM:
            return 8;  // ERROR_NOT_ENOUGH_MEMORY
        case EILSEQ:
            return 13;  // ERROR_INVALID_DATA
        case ESPIPE:
            return 25;  // ERROR_SEEK
        case ENOTSUP:
            // On Linux ENOTSUP and EOPNOTSUPP have the same value, so adding a case label for the
            // other name would not compile; the same goes for EAGAIN and EWOULDBLOCK below.
            return 50;  // ERROR_NOT_SUPPORTED (also EOPNOTSUPP)
        case ENODEV:
        case ENXIO:
            return 55;  // ERROR_DEV_NOT_EXIST
        case EEXIST:
            return 80;  // ERROR_FILE_EXISTS
        case EINVAL:
            return 87;  // ERROR_INVALID_PARAMETER
        case EPIPE:
            return 109;  // ERROR_BROKEN_PIPE
        case ENOSPC:
            return 112;  // ERROR_DISK_FULL
        case ENOSYS:
            return 120;  // ERROR_CALL_NOT_IMPLEMENTED
        case ENAMETOOLONG:
            return 206;  // ERROR_FILENAME_EXCED_RANGE
        case ENOTEMPTY:
            return 145;  // ERROR_DIR_NOT_EMPTY
        case EBUSY:
            return 170;  // ERROR_BUSY
        case ENOEXEC:
            return 193;  // ERROR_BAD_EXE_FORMAT
        case ELOOP:
            return 1921;  // ERROR_CANT_RESOLVE_FILENAME
        case ECANCELED:
            return 995;  // ERROR_OPERATION_ABORTED
        case EIO:
            return 1117;  // ERROR_IO_DEVICE
        // The matched values from here on get Winsock numbers, chosen by errno alone: an
        // interrupted file read gives 10004 just as an interrupted socket call does.
        case EINTR:
            return 10004;  // WSAEINTR
        case EFAULT:
            return 10014;  // WSAEFAULT
        case EAGAIN:
            return 10035;  // WSAEWOULDBLOCK (also EWOULDBLOCK)
        case EINPROGRESS:
            return 10036;  // WSAEINPROGRESS
        case EALREADY:
            return 10037;  // WSAEALREADY
        case ENOTSOCK:
            return 10038;  // WSAENOTSOCK
        case EMSGSIZE:
            return 10040;  // WSAEMSGSIZE
        case EAFNOSUPPORT:
            return 10047;  // WSAEAFNOSUPPORT
        case EADDRINUSE:
            return 10048;  // WSAEADDRINUSE
        case EADDRNOTAVAIL:
            return 10049;  // WSAEADDRNOTAVAIL
        case ENETDOWN:
            return 10050;  // WSAENETDOWN
        case ENETUNREACH:
            return 10051;  // WSAENETUNREACH
        case ENETRESET:
            return 10052;  // WSAENETRESET
        case ECONNABORTED:
            return 10053;  // WSAECONNABORTED
        case ECONNRESET:
            return 10054;  // WSAECONNRESET
        case ENOBUFS:
            return 10055;  // WSAENOBUFS
        case EISCONN:
            return 10056;  // WSAEISCONN
        case ENOTCONN:
            return 10057;  // WSAENOTCONN
        case ESHUTDOWN:
            return 10058;  // WSAESHUTDOWN
        case ETIMEDOUT:
            return 10060;  // WSAETIMEDOUT
        case ECONNREFUSED:
            return 10061;  // WSAECONNREFUSED
        case EHOSTDOWN:
            return 10064;  // WSAEHOSTDOWN
        case EHOSTUNREACH:
            return 10065;  // WSAEHOSTUNREACH
        default:
            return 31;  // ERROR_GEN_FAILURE
    }
}

// Later library calls may overwrite errno, so call this right after the failure, before logging or
// cleanup.
uint32_t LastError() {
    return Win32FromErrno(errno);
}

uint32_t HresultFromWin32(uint32_t code) {
    // Wrapping twice is harmless, as 0x80070005 comes back unchanged. A small nonzero value counts
    // as a Win32 code, so 1 becomes 0x80070001.
    if (code == 0 || (code & 0x80000000u))
        return code;
    // 0x8007 in the upper half is the failure bit plus the Win32 facility: 10054 is 0x2746 and
    // becomes 0x80072746. Bits 16 to 30 of the input are dropped.
    return (code & 0xFFFFu) | 0x80070000u;
}

}  // namespace platform
