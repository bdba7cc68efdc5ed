/*
 * Serialises the report once and posts those bytes up to two times, folding HTTP failures and
 * standard exceptions into a false result.
 */
#include "core/store/ErrorReport.h"

#include "foundation/base/Logger.h"
#include "foundation/client/ClientLib.h"
#include "foundation/net/RestClient.h"

#include <QBuffer>

bool PostErrorReport(const QString& gatewayHost, int port, const nlohmann::ordered_json& report)
{
    try {
        TRestClient client(gatewayHost, port, QStringLiteral("/talkgw/errupload"), false);
        QByteArray body = jsonToBytes(report);
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Each attempt opens its own stream at byte 0; one already read by the first send
            // would give the retry no body.
            QBuffer stream(&body);
            stream.open(QIODevice::ReadOnly);
            QByteArray reply;
            if (client.SendEncStream(stream, reply))
                return true;
            // Without an HTTP client the status is 0, which is retried like any failure but 401.
            const int status = client.HttpClient() ? client.HttpClient()->ResponseCode() : 0;
            if (status == 401)
                return false;
            if (attempt == 0)
                AddLog(lolInfo, QStringLiteral("Retry SendJson.../ Response Code : %1").arg(status));
        }
    } catch (const std::exception& e) {
        AddLog(lolWarn, ExceptionLogText("PostErrorReport", e));
    }
    return false;
}
