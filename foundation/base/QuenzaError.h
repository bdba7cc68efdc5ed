#pragma once
// The error type raised across the project. what() carries the message text
// exactly as users and logs see it (UTF-8); message() gives it as a QString.
#include <QString>
#include <stdexcept>

class EQuenzaError : public std::runtime_error {
public:
    explicit EQuenzaError(const QString& message)
        : std::runtime_error(message.toStdString())
    {
    }
    explicit EQuenzaError(const char* message)
        : std::runtime_error(message)
    {
    }
    QString message() const { return QString::fromUtf8(what()); }
};

// "<Class.Method> Exception : <text>", the form in which handlers at thread and
// event boundaries log what they caught.
inline QString ExceptionLogText(const char* where, const std::exception& e)
{
    return QString::fromUtf8(where) + " Exception : " + QString::fromUtf8(e.what());
}
