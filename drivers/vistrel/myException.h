#pragma once
// myException: an error code with its text, raised inside the socket classes and caught in
// the same method, which prints it and turns it into a return value. The text tables give
// each Windows Sockets code the text of the operation that failed.

#include <string>

namespace vistrel {

class myException {
public:
    myException(int code, std::string message);
    virtual ~myException();

    // Prints the exception to the standard output stream.
    virtual void response() const;

    int getErrCode() const { return m_code; }
    const std::string& getErrMsg() const { return m_message; }

private:
    int m_code;
    std::string m_message;
};

// The texts of a Windows Sockets code for each failing operation.
std::string SocketCreateErrorText(int code);
std::string ConnectErrorText(int code);
std::string SendErrorText(int code);
std::string ReceiveErrorText(int code);
// Look-up by name: empty for a code without a text.
std::string NameLookupErrorText(int code);
// Look-up by address: empty for a code without a text.
std::string AddressLookupErrorText(int code);

}  // namespace vistrel
