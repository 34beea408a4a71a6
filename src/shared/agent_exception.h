#pragma once

#include <QtCore/QString>

#include <exception>
#include <string>

namespace vostrel {

// Root of the program's own failures. Each carries one message written for staff: it is what an
// operator may be shown, so it never holds a secret or a stack of technical detail.
class AgentException : public std::exception {
public:
    explicit AgentException(QString message);

    const QString& message() const noexcept { return _message; }
    const char* what() const noexcept override { return _what.c_str(); }

private:
    QString _message;
    std::string _what;
};

} // namespace vostrel
