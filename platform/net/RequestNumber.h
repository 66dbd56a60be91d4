#pragma once
// The number a request-reply protocol stamps on each request (the Modbus/TCP transaction id,
// the S7 PDU reference), so that only the reply to that request is taken: a reply repeated
// late, or one to a request given up, carries an older number and is dropped, never stored.
// Peers echo the number as they got it.

#include <cstdint>

namespace platform {

class RequestNumber {
public:
    // `first` is the number of the first request; numbers then count up and wrap.
    explicit RequestNumber(uint16_t first = 1) : m_next(first) {}

    // The number for a new request; it is the one a reply must carry from now on.
    uint16_t Next() {
        m_current = m_next++;
        m_issued = true;
        return m_current;
    }
    // Whether a reply carrying `number` answers the request numbered last.
    bool Answers(uint16_t number) const { return m_issued && number == m_current; }

private:
    uint16_t m_next;
    uint16_t m_current = 0;
    bool m_issued = false;
};

}  // namespace platform
