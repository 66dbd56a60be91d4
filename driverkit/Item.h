#pragma once
// CItem: one transfer record of a worker as the observer shows it (direction, time, address,
// count, data, error, duration; a duration of -1 marks a failed transfer).

#include <string>

#include "base/XDateTime.h"
#include "base/XObject.h"

namespace driverkit {

class CItem : public xbase::CXObject {
    QUORVIX_DECLARE_CLASS(CItem)
public:
    CItem() = default;
    CItem(int direction, const xbase::CXDateTime& time, const std::string& address, long count,
          const std::string& data, const std::string& error, long duration);
    ~CItem() override;

    // Copies every field of another record.
    void CopyFrom(const xbase::CXObject& other) override;

    int m_direction = 0;  // 1 read, 0 write
    xbase::CXDateTime m_time;
    std::string m_address;
    long m_count = -1;
    std::string m_data;
    std::string m_error;
    long m_duration = -1;
    long m_result = 0;  // the device's last result, where the observer shows it
};

}  // namespace driverkit
