/*
 * Serialises a batch of requests to JSON, hands it to the Python script and parses the script's
 * output back into an array; the single-request form wraps its object in a batch of one.
 */
#include "Reference.h"

#include "tests/support/TestSupport.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

QJsonArray runReference(const QJsonArray& requests)
{
    std::string output, errors;
    const int rc = testsupport::runProgram("/usr/bin/python3", { QStringLiteral(CRYPTO_REFERENCE_SCRIPT) },
        QJsonDocument(requests).toJson().toStdString(), &output, &errors);
    EXPECT_EQ(rc, 0) << errors;
    // Output that is not a JSON array parses to an empty one, which the size check then reports
    // for a non-empty batch.
    const QJsonArray answers = QJsonDocument::fromJson(QByteArray::fromStdString(output)).array();
    EXPECT_EQ(answers.size(), requests.size()) << errors;
    return answers;
}

QJsonObject runReference(const QJsonObject& request)
{
    const QJsonArray answers = runReference(QJsonArray { request });
    return answers.isEmpty() ? QJsonObject() : answers.first().toObject();
}

QString hexOf(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
