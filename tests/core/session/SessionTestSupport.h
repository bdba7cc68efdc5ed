#pragma once
// Helpers of the session tests: a stand-in server with two users of one
// domain, the endpoints that point a session at it, and the messages it holds.
#include "core/session/SessionEndpoints.h"
#include "tests/support/StandInServer.h"

#include <QByteArray>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

namespace sessiontest {

inline constexpr char kDomain[] = "b.com";
inline constexpr char kMe[] = "kim@b.com";
inline constexpr char kMyTalkId[] = "T100";
inline constexpr char kPeer[] = "lee@b.com";
inline constexpr char kPeerTalkId[] = "T200";
inline constexpr char kPassword[] = "pw-1234";
inline constexpr char kDeviceUUID[] = "6F1C2D7E-UUID";

inline std::string MyTalkUserId()
{
    return std::string(kMyTalkId) + "#" + kMe;
}

inline std::string PeerTalkUserId()
{
    return std::string(kPeerTalkId) + "#" + kPeer;
}

inline void AddUsers(testsupport::StandInServer& aServer)
{
    aServer.call("/domain/add", { { "domain", kDomain } });
    aServer.addUser(kMe, kMyTalkId, { { "password", kPassword }, { "name", "김민수" } });
    // The peer's profile makes them a buddy at the first profile sync.
    aServer.addUser(kPeer, kPeerTalkId,
        { { "password", kPassword }, { "name", "이영희" },
            { "profile",
                { { "ftype", 0 },
                    { "fprofile", { { "pver", 1 }, { "pname", "이영희" }, { "userid", kPeer } } } } } });
}

// A written message from the peer to the user, as another device published it.
inline nlohmann::ordered_json PeerMessage(const std::string& aId, const std::string& aBody)
{
    return { { "mcmd", "imsg" }, { "scmd", "wr" }, { "id", aId }, { "from", PeerTalkUserId() },
        { "fromn", "이영희" }, { "to", MyTalkUserId() }, { "ton", "김민수" }, { "stid", "PEER-STID" },
        { "ver", 2 }, { "rcnt", 1 }, { "body", aBody } };
}

// aCount messages of the peer in the user's private table: ids "<aIdPrefix>.<n>".
inline void FillPeerMessages(testsupport::StandInServer& aServer, const std::string& aIdPrefix, int aCount)
{
    aServer.call("/msg/fill", { { "msg", PeerMessage(aIdPrefix, "") }, { "count", aCount } });
}

// The administrator's notice of chart version aVersion (aChart, its file kept
// by the server) in the user's private table; the table's number after it.
inline long long AnnounceOrgChart(testsupport::StandInServer& aServer, const std::string& aId, int aVersion,
    const nlohmann::ordered_json& aChart, bool aNotify)
{
    const nlohmann::ordered_json seeded = aServer.call("/file/seed",
        { { "msgid", aId }, { "writertalkid", "0000" }, { "name", "org.json" },
            { "dataB64", QByteArray::fromStdString(aChart.dump()).toBase64().toStdString() } });
    return aServer
        .call("/msg/inject",
            { { "msg",
                  { { "mcmd", "imsg" }, { "scmd", "oc" }, { "id", aId }, { "from", "0000" },
                      { "stid", "ADMIN" }, { "ver", 2 }, { "to", MyTalkUserId() }, { "ocver", aVersion },
                      { "fileurl", seeded["fileurl"] } } },
                { "notify", aNotify } })["seq"][kMyTalkId]
        .get<long long>();
}

// A colleague's request for the user's profile, unnotified, in the user's
// private table; the table's number after it. The colleague is park@b.com
// (T300) unless aFrom ("talkid#userid") names another of the domain.
inline long long InjectProfileRequest(
    testsupport::StandInServer& aServer, const std::string& aId, const std::string& aFrom = "T300#park@b.com")
{
    return aServer
        .call("/msg/inject",
            { { "msg",
                  { { "mcmd", "imsg" }, { "scmd", "prh" }, { "id", aId }, { "from", aFrom },
                      { "to", MyTalkUserId() }, { "stid", "OTHER" }, { "ver", 2 },
                      { "body",
                          { { "pver", 1 }, { "pname", "박지성" },
                              { "userid", aFrom.substr(aFrom.find('#') + 1) } } } } },
                { "notify", false } })["seq"][kMyTalkId]
        .get<long long>();
}

// The user's profile answers ("prb") to talk id aTo that the server keeps:
// an answer sent again under its id is kept once.
inline int KeptProfileAnswers(const testsupport::StandInServer& aServer, const std::string& aTo)
{
    const nlohmann::ordered_json table
        = aServer.call("/table/get", { { "talkid", kMyTalkId }, { "tbl", "im" } });
    int count = 0;
    for (const nlohmann::ordered_json& msg : table["messages"])
        count += msg.value("scmd", "") == "prb" && msg.value("to", "") == aTo;
    return count;
}

// The selects of the user's own settings (room titles) that the session of
// aStid sent and the server answered.
inline size_t AnsweredSettingsSelects(const testsupport::StandInServer& aServer, const std::string& aStid)
{
    size_t n = 0;
    for (const nlohmann::ordered_json& e : aServer.log(0, "/talkex/indvsetting"))
        n += e.contains("status")
            && e.value("auth", nlohmann::ordered_json::object()).value("stid", "") == aStid
            && e.value("body", nlohmann::ordered_json::object()).value("cmd", "") == "sel";
    return n;
}

// The user's private table as the server holds it: its last sequence number.
inline long long ServerPrivateSeq(const testsupport::StandInServer& aServer)
{
    return aServer.call("/table/get", { { "talkid", kMyTalkId }, { "tbl", "im" } })["seq"].get<long long>();
}

// The domain's common table as the server holds it: its last sequence number.
inline long long ServerCommonSeq(const testsupport::StandInServer& aServer)
{
    return aServer.call("/table/get", { { "domain", kDomain }, { "tbl", "al" } })["seq"].get<long long>();
}

inline TSessionEndpoints EndpointsOf(const testsupport::StandInServer& aServer)
{
    TSessionEndpoints endpoints;
    endpoints.LoginGatewayHost = QString::fromLatin1(testsupport::StandInServer::host());
    endpoints.LoginGatewayPort = aServer.httpPort();
    endpoints.RestPort = aServer.httpPort();
    endpoints.NotiPort = aServer.wsPort();
    return endpoints;
}

} // namespace sessiontest
