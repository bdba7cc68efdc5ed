#pragma once
// Runs tests/foundation/crypto/reference.py (Debian's /usr/bin/python3 with
// python3-cryptography): an independent implementation our forms must match.
#include <QJsonArray>
#include <QJsonObject>
#include <ostream>

// One answer per request, in order. Fails the current test and returns an
// empty array when the script cannot run.
QJsonArray runReference(const QJsonArray& requests);
QJsonObject runReference(const QJsonObject& request);

QString hexOf(const QByteArray& bytes);

// Readable QString values in assertion messages.
void PrintTo(const QString& text, std::ostream* os);
