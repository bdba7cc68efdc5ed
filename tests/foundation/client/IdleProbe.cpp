// Prints the desktop's idle seconds (GetIdleSeconds) once for each line it
// reads. Qt connects to the session bus that DBUS_SESSION_BUS_ADDRESS names at
// its first use and keeps that connection for the life of the process, so a
// test's own bus reaches GetIdleSeconds as it reaches the program: in the
// environment of a process that starts with it.
#include "foundation/client/ClientLib.h"

#include <QCoreApplication>

#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    for (std::string line; std::getline(std::cin, line);)
        std::cout << GetIdleSeconds() << std::endl;
    return 0;
}
