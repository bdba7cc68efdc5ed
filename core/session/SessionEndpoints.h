#pragma once
// Where a session reaches the messaging service. The talk host itself comes
// with each sign-in; the login gateway host and the two ports are deployment
// settings (option.ini), so tests point them at a server of their own.
#include <QString>

struct TSessionEndpoints {
    static constexpr int kDefaultRestPort = 7088;
    static constexpr int kDefaultNotiPort = 7018;
    // Used when option.ini names no gateway: a name the deployment's resolver answers.
    static constexpr const char* kDefaultLoginGatewayHost = "talkgw";

    QString LoginGatewayHost = QString::fromLatin1(kDefaultLoginGatewayHost);
    int LoginGatewayPort = kDefaultRestPort; // the gateway listens on the REST port
    int RestPort = kDefaultRestPort;
    int NotiPort = kDefaultNotiPort;

    // The values of option.ini, the defaults where it has none.
    static TSessionEndpoints FromOptions();
};
