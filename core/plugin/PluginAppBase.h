#pragma once
// One plug-in application that the organisation enabled for this client.
#include <QString>

// The application code of a plug-in entry ("appcode").
enum TPluginAppType : int { patNone = 0, patVA = 1, patInetPhone = 2, patMax = 3 };

struct TPluginAppInfo {
    TPluginAppType AppCode = patNone;
    QString SvcName;
    QString Caption;
    QString Method;
    QString Url;
    QString ApiKey;
};
