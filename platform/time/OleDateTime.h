#pragma once
// OLE dates: days since 30 December 1899 00:00 as a double, the fraction the time of day.
// Before that day the whole part counts back while the fraction still counts forward
// (-1.25 is 29 December 1899 06:00), as OLE defines it.

#include <cstdint>

namespace platform {

class COleDateTimeSpan {
public:
    enum Status : int32_t { valid = 0, invalid = 1, null = 2 };

    COleDateTimeSpan() = default;
    explicit COleDateTimeSpan(double days) : span_(days) {}
    COleDateTimeSpan(long days, int hours, int minutes, int seconds);

    double GetTotalDays() const { return span_; }
    double GetTotalSeconds() const { return span_ * 86400.0; }
    Status GetStatus() const { return status_; }
    void SetStatus(Status s) { status_ = s; }

    COleDateTimeSpan operator-() const;

private:
    double span_ = 0.0;
    Status status_ = valid;
};

class COleDateTime {
public:
    enum Status : int32_t { valid = 0, invalid = 1, null = 2 };

    COleDateTime() = default;
    explicit COleDateTime(double date) : dt_(date) {}
    COleDateTime(int year, int month, int day, int hour, int minute, int second) {
        SetDateTime(year, month, day, hour, minute, second);
    }

    // Years 100..9999; anything out of range makes the value invalid. Returns the new status.
    Status SetDateTime(int year, int month, int day, int hour, int minute, int second);

    double GetDate() const { return dt_; }
    void SetDate(double date) { dt_ = date; }
    Status GetStatus() const { return status_; }
    void SetStatus(Status s) { status_ = s; }

    // Fields of the nearest second; -1 when the value is not valid.
    int GetYear() const;
    int GetMonth() const;
    int GetDay() const;
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;

    COleDateTime operator+(const COleDateTimeSpan& span) const;
    COleDateTime operator-(const COleDateTimeSpan& span) const;
    COleDateTimeSpan operator-(const COleDateTime& other) const;

private:
    struct Fields {
        int year, month, day, hour, minute, second;
    };
    bool GetFields(Fields& f) const;

    double dt_ = 0.0;
    Status status_ = valid;
};

}  // namespace platform
