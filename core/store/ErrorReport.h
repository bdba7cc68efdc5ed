#pragma once
// The error-report request of the login gateway: a POST of plain JSON (no REST
// headers, no encryption) to "/talkgw/errupload". Used by the store's restore
// report and by the crash report.
#include <QString>
#include <nlohmann/json.hpp>

inline constexpr int kErrorReportPort = 7088;

// Only HTTP 200 counts; a 401 ends the attempt, any other failure is sent once
// more. True when the gateway took the report. Never raises.
bool PostErrorReport(const QString& gatewayHost, int port, const nlohmann::ordered_json& report);
