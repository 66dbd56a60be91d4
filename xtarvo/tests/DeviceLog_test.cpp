// The device log's file names and its HTML escaping.

#include "xtarvo/DeviceLog.h"

#include <gtest/gtest.h>

#include <string>

using xtarvo::CDeviceLog;

TEST(DeviceLog, FileNameFromTheTitle) {
    struct Case {
        const char* title;
        const char* file;
    } cases[] = {
        {"Siemens S7 TCP/IP - 192.168.0.1,102", "Siemens S7 TCP_IP - 192_168_0_1,102"},
        {"AS511 - COM1:9600", "AS511 - COM19600"},
        {"Share - \\\\host\\data.bin", "Share - __host_data_bin"},
        {"../../etc/passwd", "______etc_passwd"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CDeviceLog::FileTitle(c.title), c.file) << c.title;

    // A name too long for the file system is cut at a character, leaving room for " PREVIOUS".
    std::string longTitle(300, 'a');
    longTitle.replace(240, 2, "\xC3\xA4");  // a two-byte character across the cut
    std::string cut = CDeviceLog::FileTitle(longTitle);
    EXPECT_EQ(cut.size(), 240u);
    EXPECT_LE(cut.size() + std::string(" PREVIOUS.html").size(), 255u);
}

TEST(DeviceLog, EscapeWritesHtmlEntities) {
    struct Case {
        const char* text;
        const char* html;
    } cases[] = {
        {"a<b>&c", "a&lt;b&gt;&amp;c"},
        {"say \"it's\"", "say &quot;it&#39;s&quot;"},
        {"&amp;", "&amp;amp;"},
        {"\xC3\xA4 \t\r\n", "\xC3\xA4 \t\r\n"},  // everything else as it is
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CDeviceLog::Escape(c.text), c.html) << c.text;
}
