#pragma once
// Dialling over a Hayes modem: the chain of modem commands and answer handlers, the login at
// the remote installation, the call-back, the hang-up, and the dial jobs. Callers hold the
// library lock.

#include <cstdint>
#include <string>

namespace ryio {

// Only dial characters (digits, blank, * # , + P T W), at most 30: anything else could end
// the modem command and start another.
bool IsDialText(const std::string& text);

std::int16_t ModemReceive(std::uint8_t port, std::uint8_t* buffer, std::int32_t count,
                          std::uint32_t modemStatus);
void HangUp(std::uint8_t port);
void HangUpAndCancel(int port);
void StartDial(int port);
void ResetModemState(int port);
bool DialJob(int port, int job);
// The supervision's part: the connection time counter reached 0.
void ConnectionTimeOver(int port);
// Data point 1 of the digital writes: a dial job, or the hang-up; modem ports only.
void DialOrHangUp(int port, int job, bool dial);
// A call for the station lookup of a port without stations.
void DialOnDemand(int port);

}  // namespace ryio
