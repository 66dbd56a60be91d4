/*
 * Implements the record of one transfer, whose constructor takes everything but the device's
 * result; that starts at 0 and is set afterwards.
 */
#include "driverkit/Item.h"

namespace driverkit {

QUORVIX_IMPLEMENT_SERIAL(CItem, xbase::CXObject, 1)

CItem::CItem(int direction, const xbase::CXDateTime& time, const std::string& address, long count,
             const std::string& data, const std::string& error, long duration)
    : m_direction(direction),
      m_time(time),
      m_address(address),
      m_count(count),
      m_data(data),
      m_error(error),
      m_duration(duration) {}

CItem::~CItem() = default;

void CItem::CopyFrom(const xbase::CXObject& other) {
    // An object of another type makes the cast null and leaves this record unchanged. A new field
    // must be added to this list, or copies will lack it.
    if (const auto* item = dynamic_cast<const CItem*>(&other); item && item != this) {
        m_direction = item->m_direction;
        m_time = item->m_time;
        m_address = item->m_address;
        m_count = item->m_count;
        m_data = item->m_data;
        m_error = item->m_error;
        m_duration = item->m_duration;
        m_result = item->m_result;
    }
}

}  // namespace driverkit
