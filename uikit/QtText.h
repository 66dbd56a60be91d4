#pragma once
// Our texts are UTF-8 std::strings; Qt's widgets take QString.

#include <QString>
#include <string>

namespace uikit {

inline QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

inline std::string S(const QString& text) {
    return text.toStdString();
}

}  // namespace uikit
