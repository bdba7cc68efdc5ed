/*
 * Checks the JSON messages that TTalkJsonSpec builds, the routing fields it reads back and the
 * message ids it makes. The golden test compares complete serialised texts, so a changed field
 * order, escape or optional field shows up. Clock and digit source are static hooks: the fixture
 * sets both before a test and clears them afterwards, which makes the ids predictable. The
 * expectations hold only if SetClock forgets the ids issued so far and SetDigitSource keeps them.
 * The last tests look at repeated digits, a used-up millisecond and several threads.
 */
#include "foundation/jsonspec/TalkJsonSpec.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QTime>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using TJson = TTalkJsonSpec::TJson;
using TOptJson = TTalkJsonSpec::TOptJson;

// The milliseconds take three digits in the stamp: 45 becomes 045, which gives 17 digits in all.
const QDateTime kNow(QDate(2016, 3, 5), QTime(7, 8, 9, 45));
const QString kStamp = QStringLiteral("20160305070809045");

const QString kTalk = QStringLiteral("0001");
const QString kUser = QStringLiteral("kim@corp.example");
const QString kStid = QStringLiteral("ST01");
// A full talk id joins talk id and user id with a #, and a recipient list separates full ids with
// semicolons. kTalk and kUser are the two halves of the sender's id, which the builders put
// together.
const QString kToOne = QStringLiteral("0002#lee@corp.example");
const QString kToTwo = QStringLiteral("0002#lee@corp.example;0003#park@corp.example");
const QString kRoom = QStringLiteral("RM$000120160101000000000");

// The serialised text, or "nil" when the builder had nothing to send.
QString Text(const TOptJson& aJson)
{
    // JsonToRawByteString turns a JSON null into an empty string, so nil keeps an absent message
    // apart from a null one.
    return aJson ? TTalkJsonSpec::JsonToRawByteString(*aJson) : QStringLiteral("nil");
}

// Fixes the clock and draws the given digits in turn, round and round.
class TalkJsonSpecTest : public ::testing::Test {
protected:
    void SetUp() override { Restart(); }
    void TearDown() override
    {
        // Both hooks are static, so a fixed clock or digit list left in place would reach the next
        // test. Empty functions bring back the real clock and random digits.
        TTalkJsonSpec::SetClock({});
        TTalkJsonSpec::SetDigitSource({});
    }

    // A fresh time line at kNow whose first id ends in 7.
    static void Restart()
    {
        // Setting the clock must also forget the ids issued so far. Otherwise the second golden
        // case would find the id ending in 7 taken and draw 0, the next digit, instead of the
        // expected 7.
        UseClock(kNow);
        // The list holds each digit from 0 to 8 once, so up to nine ids of one talk id in one
        // millisecond find a free digit.
        UseDigits({ 7, 0, 1, 2, 3, 4, 5, 6, 8 });
    }
    static void UseClock(const QDateTime& aNow)
    {
        // The time is copied into the lambda, which outlives this call.
        TTalkJsonSpec::SetClock([aNow] { return aNow; });
    }
    static void UseDigits(std::vector<int> aDigits)
    {
        // The position lives behind a shared pointer, so copies of the function advance one
        // counter. With { 3, 3, 5 } the draws are 3, 3, 5 and then 3 again. The list must not be
        // empty, since its size is the divisor, and the counter has no locking of its own.
        auto next = std::make_shared<std::size_t>(0);
        TTalkJsonSpec::SetDigitSource([aDigits, next] { return aDigits[(*next)++ % aDigits.size()]; });
    }
};

struct GoldenCase {
    const char* name;
    std::function<TOptJson()> build;
    const char* text;
};

TEST_F(TalkJsonSpecTest, BuildersWriteTheWireText)
{
    const std::
        vector<GoldenCase>
            cases = {
                { "chat text, room given",
                    [] {
                        QString room = kRoom, summary;
                        return TTalkJsonSpec::MakeTalkMsg(kTalk, kUser, QStringLiteral("김철수"), kToOne,
                            QStringLiteral("Lee"), tbdtText, QStringLiteral("hi \"you\"\n"), kStid, room,
                            QString(), 0, summary);
                    },
                    R"({"mcmd":"imsg","id":"ID0001201603050708090457","from":"0001#kim@corp.example","fromn":"\uAE40\uCCA0\uC218","stid":"ST01","to":"0002#lee@corp.example","ton":"Lee","ver":2,"scmd":"wr","type":"TEXT","body":"hi \"you\"\n","rcnt":1,"rmid":"RM$000120160101000000000"})" },
                { "chat image with a large attachment",
                    [] {
                        // The size 5000000000 does not fit in 32 bits and must arrive whole. Two
                        // recipients give rcnt 2, and the attachment name adds attach and
                        // attachsz, which the text message without one leaves out.
                        QString room = kRoom, summary;
                        return TTalkJsonSpec::MakeTalkMsg(kTalk, kUser, QStringLiteral("Kim"), kToTwo,
                            QStringLiteral("Lee;Park"), tbdtIMG, QStringLiteral("a.png"), kStid, room,
                            QStringLiteral("a.png"), 5000000000LL, summary);
                    },
                    R"({"mcmd":"imsg","id":"ID0001201603050708090457","from":"0001#kim@corp.example","fromn":"Kim","stid":"ST01","to":"0002#lee@corp.example;0003#park@corp.example","ton":"Lee;Park","ver":2,"scmd":"wr","type":"IMG","body":"a.png","attach":"a.png","attachsz":5000000000,"rcnt":2,"rmid":"RM$000120160101000000000"})" },
                { "invite",
                    [] {
                        // The invited person goes into the body; to lists the recipients, and rcnt
                        // 2 counts only those.
                        return TTalkJsonSpec::MakeInviteMsg(kTalk, kUser, QStringLiteral("Kim"), kToTwo,
                            QStringLiteral("Lee;Park"), QStringLiteral("0004#choi@corp.example"), kStid,
                            kRoom);
                    },
                    R"({"mcmd":"imsg","id":"ID0001201603050708090457","from":"0001#kim@corp.example","fromn":"Kim","stid":"ST01","to":"0002#lee@corp.example;0003#park@corp.example","ton":"Lee;Park","ver":2,"scmd":"iv","type":"TEXT","body":"0004#choi@corp.example","rcnt":2,"rmid":"RM$000120160101000000000"})" },
                { "exit",
                    [] {
                        // The body repeats the sender's own full id, the one who leaves.
                        return TTalkJsonSpec::MakeExitMsg(
                            kTalk, kUser, QStringLiteral("Kim"), kToOne, QStringLiteral("Lee"), kStid, kRoom);
                    },
                    R"({"mcmd":"imsg","id":"ID0001201603050708090457","from":"0001#kim@corp.example","fromn":"Kim","stid":"ST01","to":"0002#lee@corp.example","ton":"Lee","ver":2,"scmd":"ex","type":"TEXT","body":"0001#kim@corp.example","rcnt":1,"rmid":"RM$000120160101000000000"})" },
                { "force exit, blank destination name",
                    [] {
                        // The blank name falls back to the user id with its outer spaces removed,
                        // while destfrom keeps those spaces. Trimming destfrom too would change
                        // the wire text.
                        return TTalkJsonSpec::MakeForceExitMsg(kTalk, kUser, QStringLiteral("Kim"), kToOne,
                            QStringLiteral("Lee"), kStid, kRoom, QStringLiteral("0003"),
                            QStringLiteral(" park@corp.example "), QStringLiteral("   "));
                    },
                    R"({"mcmd":"imsg","id":"ID0001201603050708090457","from":"0001#kim@corp.example","fromn":"Kim","stid":"ST01","to":"0002#lee@corp.example","ton":"Lee","ver":2,"scmd":"fx","type":"TEXT","body":"0001#kim@corp.example","rcnt":1,"rmid":"RM$000120160101000000000","destfrom":"0003# park@corp.example ","destfromn":"park@corp.example"})" },
                { "force exit, named destination",
                    [] {
                        // A name that is not blank is used, again without its outer spaces.
                        return TTalkJsonSpec::MakeForceExitMsg(kTalk, kUser, QStringLiteral("Kim"), kToOne,
                            QStringLiteral("Lee"), kStid, kRoom, QStringLiteral("0003"),
                            QStringLiteral("park@corp.example"), QStringLiteral(" Park "));
                    },
                    R"({"mcmd":"imsg","id":"ID0001201603050708090457","from":"0001#kim@corp.example","fromn":"Kim","stid":"ST01","to":"0002#lee@corp.example","ton":"Lee","ver":2,"scmd":"fx","type":"TEXT","body":"0001#kim@corp.example","rcnt":1,"rmid":"RM$000120160101000000000","destfrom":"0003#park@corp.example","destfromn":"Park"})" },
                { "read date",
                    [] {
                        // The room id comes first in this argument list, unlike in MakeInviteMsg
                        // or MakeExitMsg. The ids are all strings, so a swapped pair still
                        // compiles and shows only in the text. The date goes into the body
                        // unchanged.
                        return TTalkJsonSpec::MakeMsgReadDate(kRoom, kTalk, kUser, QStringLiteral("Kim"),
                            kToOne, QStringLiteral("Lee"), QStringLiteral("2016-03-05 07:08:09.045"), kStid);
                    },
                    R"({"mcmd":"imsg","id":"ID0001201603050708090457","from":"0001#kim@corp.example","fromn":"Kim","stid":"ST01","to":"0002#lee@corp.example","ton":"Lee","ver":2,"scmd":"rd","type":"TEXT","body":"2016-03-05 07:08:09.045","rcnt":1,"rmid":"RM$000120160101000000000"})" },
                { "domain notice, capital domain",
                    [] {
                        // The domain is the part of the user id after the @, put in lower case for
                        // to; from keeps the capitals. A domain notice has rcnt 0 and no rmid.
                        return TTalkJsonSpec::MakeBroadCastMsg(kTalk, QStringLiteral("kim@Corp.Example"),
                            QStringLiteral("Kim"), kStid, QStringLiteral("notice"));
                    },
                    R"({"mcmd":"imsg","id":"ID0001201603050708090457","from":"0001#kim@Corp.Example","fromn":"Kim","stid":"ST01","to":"*@corp.example","ver":2,"scmd":"bwr","type":"TEXT","body":"notice","rcnt":0})" },
                { "domain notice, user id without domain",
                    [] {
                        // Without an @ the domain is empty, so to becomes *@ and the message is
                        // still built.
                        return TTalkJsonSpec::MakeBroadCastMsg(kTalk, QStringLiteral("kim"),
                            QStringLiteral("Kim"), kStid, QStringLiteral("notice"));
                    },
                    R"({"mcmd":"imsg","id":"ID0001201603050708090457","from":"0001#kim","fromn":"Kim","stid":"ST01","to":"*@","ver":2,"scmd":"bwr","type":"TEXT","body":"notice","rcnt":0})" },
                { "profile handshake",
                    [] {
                        // The caller supplies scmd, and the body goes in as a nested object, not
                        // as quoted text. Names, type and rcnt are absent.
                        return TTalkJsonSpec::MakeProfileHandShakeMsg(
                            kTalk, kUser, kStid, kToOne, QStringLiteral("prq"), TJson { { "pver", 3 } });
                    },
                    R"({"mcmd":"imsg","id":"ID0001201603050708090457","from":"0001#kim@corp.example","stid":"ST01","to":"0002#lee@corp.example","ver":2,"scmd":"prq","body":{"pver":3}})" },
                { "secret room create",
                    [] {
                        // The secret room builders take the sender's name before the user id, the
                        // reverse of MakeTalkMsg. Both are strings, so only the expected from and
                        // fromn reveal a mix-up.
                        return TTalkJsonSpec::MakeSecretRoomCreateHandShakeMsg(kTalk, QStringLiteral("Kim"),
                            kUser, kStid, kToOne, QStringLiteral("Lee"), QStringLiteral("SM$0001"));
                    },
                    R"({"mcmd":"imsg","id":"ID0001201603050708090457","from":"0001#kim@corp.example","fromn":"Kim","stid":"ST01","to":"0002#lee@corp.example","ton":"Lee","ver":2,"scmd":"priq","rmid":"SM$0001"})" },
                { "secret room key received",
                    [] {
                        // Same fields as the create message; only scmd differs, prir instead of
                        // priq.
                        return TTalkJsonSpec::MakeSecretRoomReceiveKeyMsg(kTalk, QStringLiteral("Kim"), kUser,
                            kStid, kToOne, QStringLiteral("Lee"), QStringLiteral("SM$0001"));
                    },
                    R"({"mcmd":"imsg","id":"ID0001201603050708090457","from":"0001#kim@corp.example","fromn":"Kim","stid":"ST01","to":"0002#lee@corp.example","ton":"Lee","ver":2,"scmd":"prir","rmid":"SM$0001"})" },
                { "secret room key request, accepted",
                    [] {
                        // The flag is written as the number 1, not as true. The slash in the key
                        // is escaped as \/.
                        return TTalkJsonSpec::MakeSecretRoomRequestKeyMsg(kTalk, QStringLiteral("Kim"), kUser,
                            kStid, kToOne, QStringLiteral("Lee"), QStringLiteral("SM$0001"),
                            QStringLiteral("s1"), QStringLiteral("k/1"), true);
                    },
                    R"({"mcmd":"imsg","id":"ID0001201603050708090457","from":"0001#kim@corp.example","fromn":"Kim","stid":"ST01","to":"0002#lee@corp.example","ton":"Lee","ver":2,"scmd":"skq","accept":1,"sign":"s1","pubkey":"k\/1","rmid":"SM$0001"})" },
                { "secret room key request, refused",
                    [] {
                        // A refusal still carries sign and pubkey; the flag becomes 0 and is not
                        // left out.
                        return TTalkJsonSpec::MakeSecretRoomRequestKeyMsg(kTalk, QStringLiteral("Kim"), kUser,
                            kStid, kToOne, QStringLiteral("Lee"), QStringLiteral("SM$0001"),
                            QStringLiteral("s1"), QStringLiteral("k1"), false);
                    },
                    R"({"mcmd":"imsg","id":"ID0001201603050708090457","from":"0001#kim@corp.example","fromn":"Kim","stid":"ST01","to":"0002#lee@corp.example","ton":"Lee","ver":2,"scmd":"skq","accept":0,"sign":"s1","pubkey":"k1","rmid":"SM$0001"})" },
                { "secret room key response",
                    [] {
                        // The key text stays as given; its equals sign needs no escape.
                        return TTalkJsonSpec::MakeSecretRoomResponseKeyMsg(kTalk, QStringLiteral("Kim"),
                            kUser, kStid, kToOne, QStringLiteral("Lee"), QStringLiteral("SM$0001"),
                            QStringLiteral("KEY="));
                    },
                    R"({"mcmd":"imsg","id":"ID0001201603050708090457","from":"0001#kim@corp.example","fromn":"Kim","stid":"ST01","to":"0002#lee@corp.example","ton":"Lee","ver":2,"scmd":"skr","secretkey":"KEY=","rmid":"SM$0001"})" },
                { "meeting invite",
                    [] {
                        // The usual chat fields come first and the va fields follow after rmid,
                        // with the information and the join list as nested JSON.
                        return TTalkJsonSpec::MakeVAMeetInviteMsg(kTalk, kUser, QStringLiteral("Kim"), kToOne,
                            QStringLiteral("Lee"), QStringLiteral("0002#lee@corp.example"), kStid,
                            QStringLiteral("VM01"), 1, TJson { { "title", "t" } },
                            TJson::array({ "0001#kim@corp.example" }));
                    },
                    R"({"mcmd":"imsg","id":"ID0001201603050708090457","from":"0001#kim@corp.example","fromn":"Kim","stid":"ST01","to":"0002#lee@corp.example","ton":"Lee","ver":2,"scmd":"va","type":"TEXT","body":"0002#lee@corp.example","rcnt":1,"rmid":"VM01","vacmd":"iv","vastate":1,"vainfo":{"title":"t"},"vajoinlist":["0001#kim@corp.example"]})" },
                { "meeting left, no members",
                    [] {
                        // With no members the message goes to the service account instead of being
                        // dropped, which is why this builder has no place in the list of builders
                        // that build nothing.
                        return TTalkJsonSpec::MakeVAMeetRemoveNotiMsg(
                            kTalk, kUser, QStringLiteral("Kim"), QString(), kStid, QStringLiteral("VM01"));
                    },
                    R"({"mcmd":"imsg","id":"ID0001201603050708090457","from":"0001#kim@corp.example","fromn":"Kim","stid":"ST01","to":"0009#service@quenza.kr","ver":2,"scmd":"va","type":"TEXT","body":"\uD654\uC0C1\uD68C\uC758\uC5D0\uC11C \uD1F4\uC7A5\uD558\uC600\uC2B5\uB2C8\uB2E4.","rmid":"VM01","rcnt":1,"vacmd":"rm"})" },
                { "meeting left, members",
                    [] {
                        // rcnt is 1 with two recipients as well: this builder does not count the
                        // list as MakeTalkMsg does.
                        return TTalkJsonSpec::MakeVAMeetRemoveNotiMsg(
                            kTalk, kUser, QStringLiteral("Kim"), kToTwo, kStid, QStringLiteral("VM01"));
                    },
                    R"({"mcmd":"imsg","id":"ID0001201603050708090457","from":"0001#kim@corp.example","fromn":"Kim","stid":"ST01","to":"0002#lee@corp.example;0003#park@corp.example","ver":2,"scmd":"va","type":"TEXT","body":"\uD654\uC0C1\uD68C\uC758\uC5D0\uC11C \uD1F4\uC7A5\uD558\uC600\uC2B5\uB2C8\uB2E4.","rmid":"VM01","rcnt":1,"vacmd":"rm"})" },
                { "join announcement with domain hash",
                    [] {
                        // from is the bare talk id here, without # and user id.
                        return TTalkJsonSpec::MakeJoinBroadCastMsg(kTalk, kToOne, kStid, QStringLiteral("hm"),
                            QStringLiteral("ht"), QStringLiteral("hd"));
                    },
                    R"({"mcmd":"bmsg","id":"ID0001201603050708090457","from":"0001","stid":"ST01","to":"0002#lee@corp.example","ver":2,"scmd":"br","type":"TEXT","hashemail":"hm","hashtelno":"ht","hashdomain":"hd"})" },
                { "join announcement without domain hash",
                    [] {
                        // An empty domain hash drops the whole hashdomain field; it is not written
                        // as an empty string.
                        return TTalkJsonSpec::MakeJoinBroadCastMsg(
                            kTalk, kToOne, kStid, QStringLiteral("hm"), QStringLiteral("ht"), QString());
                    },
                    R"({"mcmd":"bmsg","id":"ID0001201603050708090457","from":"0001","stid":"ST01","to":"0002#lee@corp.example","ver":2,"scmd":"br","type":"TEXT","hashemail":"hm","hashtelno":"ht"})" },
                { "organisation chart request",
                    [] { return TTalkJsonSpec::MakeOrgChartReqeust(kTalk, kUser, kStid); },
                    R"({"mcmd":"bmsg","id":"ID0001201603050708090457","from":"0001#kim@corp.example","stid":"ST01","to":"0000","ver":2,"scmd":"oc"})" },
                { "organisation chart publication with file",
                    [] {
                        // The id is the caller's IDX, so neither clock nor digits matter. rmid
                        // repeats to, and ocver takes the last argument, 9.
                        return TTalkJsonSpec::MakeOrgChartSendRequest(QStringLiteral("IDX"), kTalk, kUser,
                            QStringLiteral("Kim"), QStringLiteral("0000"), tbdtBIN, QStringLiteral("chart"),
                            kStid, QStringLiteral("org.zip"), 42, QStringLiteral("http://h/f"), 9);
                    },
                    R"({"mcmd":"bmsg","id":"IDX","from":"0001#kim@corp.example","fromn":"Kim","stid":"ST01","to":"0000","ver":2,"scmd":"ocp","type":"BIN","body":"chart","ocver":9,"attach":"org.zip","attachsz":42,"fileurl":"http:\/\/h\/f","rcnt":1,"rmid":"0000"})" },
                { "organisation chart publication without file",
                    [] {
                        // The empty file name decides: attach, attachsz and fileurl all disappear
                        // although a size of 42 and a URL are still passed.
                        return TTalkJsonSpec::MakeOrgChartSendRequest(QStringLiteral("IDX"), kTalk, kUser,
                            QStringLiteral("Kim"), QStringLiteral("0000"), tbdtText, QStringLiteral("chart"),
                            kStid, QString(), 42, QStringLiteral("http://h/f"), 9);
                    },
                    R"({"mcmd":"bmsg","id":"IDX","from":"0001#kim@corp.example","fromn":"Kim","stid":"ST01","to":"0000","ver":2,"scmd":"ocp","type":"TEXT","body":"chart","ocver":9,"rcnt":1,"rmid":"0000"})" },
                { "plug-in URL request",
                    [] {
                        // The slash is escaped as JSON text, while = and & in the parameters stay
                        // as they are; nothing is percent-encoded.
                        return TTalkJsonSpec::MakeRequestPluginUrl(
                            kTalk, kUser, kStid, QStringLiteral("mail/list"), QStringLiteral("a=1&b=2"));
                    },
                    R"({"mcmd":"gw","id":"ID0001201603050708090457","from":"0001#kim@corp.example","stid":"ST01","ver":2,"scmd":"geturl","url":"mail\/list","paramstr":"a=1&b=2"})" },
                { "presence", [] { return TTalkJsonSpec::MakeUserState(kTalk, usBusy); },
                    R"({"cmd":"sta","talkid":"0001","ver":2,"body":2})" },
                { "device idle",
                    [] {
                        // The sender is passed as a finished full id, not as talk id and user id.
                        // The messages in this list with cmd instead of mcmd carry no message id.
                        return TTalkJsonSpec::MakeDeviceIdleState(QStringLiteral("0001#kim@corp.example"), 1);
                    },
                    R"({"cmd":"pu","from":"0001#kim@corp.example","body":1,"ver":2})" },
                { "select own settings",
                    [] {
                        // The date travels in the field named update, although the command is a
                        // select.
                        return TTalkJsonSpec::MakeSelectIndvSetting(
                            kTalk, kUser, QStringLiteral("2015-01-01"));
                    },
                    R"({"cmd":"sel","from":"0001#kim@corp.example","update":"2015-01-01","ver":2})" },
                { "update own settings",
                    [] {
                        // An empty list must stay in the text as [] and not vanish or turn into
                        // null.
                        return TTalkJsonSpec::MakeUpdateIndvSetting(kTalk, kUser, QStringLiteral("alarm"),
                            TJson { { "on", 1 }, { "list", TJson::array() } });
                    },
                    R"({"cmd":"upd","from":"0001#kim@corp.example","category":"alarm","body":{"on":1,"list":[]},"ver":2})" },
                { "profile update, null body",
                    [] { return TTalkJsonSpec::MakeProfileUpdate(kTalk, nullptr); },
                    R"({"cmd":"pru","talkid":"0001","ver":2,"body":null})" },
                { "domain policy",
                    [] {
                        return TTalkJsonSpec::MakeRequestDomainPolicy(
                            kTalk, kUser, kStid, QStringLiteral("corp.example"));
                    },
                    R"({"cmd":"policy","from":"0001#kim@corp.example","stid":"ST01","ver":2,"domain":"corp.example"})" },
                { "sign out",
                    [] {
                        // The empty password is still written, as an empty string, unlike the
                        // optional fields that vanish when empty.
                        return TTalkJsonSpec::MakeLegacySignRequest(QStringLiteral("0001#kim@corp.example"),
                            kUser, QString(), QStringLiteral("2016-03-05 07:08:09"), 1);
                    },
                    R"({"userid":"kim@corp.example","from":"0001#kim@corp.example","logout":1,"pwd":"","reqdate":"2016-03-05 07:08:09","ver":2})" },
                { "profile",
                    [] {
                        // The argument order is not the field order: the third argument, t.png,
                        // becomes ptnail and the sixth, p.png, becomes ppicurl; 3 goes to ppicver
                        // and 4 to pver. The last two arguments end up in the nested poffice
                        // object.
                        return TTalkJsonSpec::MakeProfile(QStringLiteral("김철수"), QStringLiteral("nick"),
                            QStringLiteral("http://h/t.png"), kUser, QStringLiteral("010"),
                            QStringLiteral("http://h/p.png"), 3, 4, QStringLiteral("02"),
                            QStringLiteral("123"));
                    },
                    R"({"pname":"\uAE40\uCCA0\uC218","pnicname":"nick","ppicurl":"http:\/\/h\/p.png","ptnail":"http:\/\/h\/t.png","ppicver":3,"pver":4,"userid":"kim@corp.example","telno":"010","poffice":{"tel":"02","ext":"123"}})" },
                { "user management",
                    [] {
                        // The enum value travels as a word: umtRemoveOp becomes removeop. The user
                        // acted on is in the body, the sender in from.
                        return TTalkJsonSpec::MakeOptionMsgUserManage(kTalk, kUser, kStid,
                            UserManTypeToStr(umtRemoveOp), QStringLiteral("lee@corp.example"));
                    },
                    R"({"mcmd":"options","scmd":"userman","from":"0001#kim@corp.example","stid":"ST01","body":{"work":"removeop","userid":"lee@corp.example"},"ver":2})" },
                { "user selection",
                    [] { return TTalkJsonSpec::MakeOptionMsgUserSel(kTalk, kUser, kStid, 20, 10); },
                    R"({"mcmd":"options","scmd":"usersel","from":"0001#kim@corp.example","stid":"ST01","body":{"userid":"kim@corp.example","offset":20,"limit":10},"ver":2})" },
            };

    for (const GoldenCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts at kNow with digit 7 first; without this the ids would depend on the
        // order of the cases.
        Restart();
        EXPECT_EQ(Text(c.build()).toStdString(), c.text);
    }
}

TEST_F(TalkJsonSpecTest, BuildersWithoutRecipientsBuildNothing)
{
    // summary starts with a text so that a write to it would show. With no recipients the builder
    // must return nothing and leave both room and summary alone.
    QString room, summary = QStringLiteral("kept");
    EXPECT_FALSE(TTalkJsonSpec::MakeTalkMsg(
        kTalk, kUser, {}, {}, {}, tbdtText, QStringLiteral("x"), kStid, room, {}, 0, summary));
    EXPECT_TRUE(room.isEmpty());
    EXPECT_EQ(summary, QStringLiteral("kept"));

    // An empty recipient list is enough to stop each of these, even where other fields are filled.
    // The trace prints the index, so a failure at 4 means MakeProfileHandShakeMsg.
    const std::vector<std::function<TOptJson()>> builders = {
        [] { return TTalkJsonSpec::MakeInviteMsg(kTalk, kUser, {}, {}, {}, {}, kStid, kRoom); },
        [] { return TTalkJsonSpec::MakeExitMsg(kTalk, kUser, {}, {}, {}, kStid, kRoom); },
        [] { return TTalkJsonSpec::MakeForceExitMsg(kTalk, kUser, {}, {}, {}, kStid, kRoom, {}, {}, {}); },
        [] { return TTalkJsonSpec::MakeMsgReadDate(kRoom, kTalk, kUser, {}, {}, {}, {}, kStid); },
        [] {
            return TTalkJsonSpec::MakeProfileHandShakeMsg(kTalk, kUser, kStid, {}, QStringLiteral("prq"), {});
        },
        [] {
            return TTalkJsonSpec::MakeSecretRoomCreateHandShakeMsg(kTalk, {}, kUser, kStid, {}, {}, kRoom);
        },
        [] { return TTalkJsonSpec::MakeSecretRoomReceiveKeyMsg(kTalk, {}, kUser, kStid, {}, {}, kRoom); },
        [] {
            return TTalkJsonSpec::MakeSecretRoomRequestKeyMsg(
                kTalk, {}, kUser, kStid, {}, {}, kRoom, {}, {}, true);
        },
        [] {
            return TTalkJsonSpec::MakeSecretRoomResponseKeyMsg(kTalk, {}, kUser, kStid, {}, {}, kRoom, {});
        },
        [] {
            return TTalkJsonSpec::MakeVAMeetInviteMsg(kTalk, kUser, {}, {}, {}, {}, kStid, kRoom, 0, {}, {});
        },
        [] { return TTalkJsonSpec::MakeJoinBroadCastMsg(kTalk, {}, kStid, {}, {}, {}); },
        [] {
            return TTalkJsonSpec::MakeOrgChartSendRequest(
                QStringLiteral("IDX"), kTalk, kUser, {}, {}, tbdtText, {}, kStid, {}, 0, {}, 1);
        },
    };
    for (std::size_t i = 0; i < builders.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(builders[i]());
    }
}

TEST_F(TalkJsonSpecTest, TalkMsgMakesTheRoomIdWhenItHasNone)
{
    QString room, summary;
    auto msg = TTalkJsonSpec::MakeTalkMsg(
        kTalk, kUser, {}, kToOne, {}, tbdtText, QStringLiteral("x"), kStid, room, {}, 0, summary);
    ASSERT_TRUE(msg);
    // With one recipient the room id is the sender's own full id, with no time in it, and it is
    // handed back through room.
    EXPECT_EQ(room, QStringLiteral("0001#kim@corp.example"));
    EXPECT_EQ((*msg)["rcnt"], 1);
    EXPECT_EQ((*msg)["rmid"], "0001#kim@corp.example");

    // room now holds the id just made; unless it is cleared, the second call would take it as
    // given and make no new one.
    room.clear();
    msg = TTalkJsonSpec::MakeTalkMsg(
        kTalk, kUser, {}, kToTwo, {}, tbdtText, QStringLiteral("x"), kStid, room, {}, 0, summary);
    ASSERT_TRUE(msg);
    // With several recipients the id is RM$, the sender's talk id and the 17-digit stamp, here
    // RM$000120160305070809045.
    EXPECT_EQ(room, QStringLiteral("RM$0001") + kStamp);
    EXPECT_EQ((*msg)["rcnt"], 2);
    EXPECT_EQ((*msg)["rmid"], (QStringLiteral("RM$0001") + kStamp).toStdString());
}

TEST_F(TalkJsonSpecTest, TalkMsgPushSummary)
{
    // The limit is 80 UTF-16 units. 79 letters and the emoji fill 81 units, so a cut after 80
    // would leave half a pair; the summary then keeps only the 79 letters. With 78 letters the
    // pair ends exactly at 80 and stays.
    const QString text80(80, QLatin1Char('a'));
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // one character, two UTF-16 units
    // content is the message body and attach the file name; type decides which of the two, or a
    // fixed word, becomes the summary.
    struct Case {
        const char* name;
        TTalkBodyDataType type;
        QString content;
        QString attach;
        QString summary;
    } cases[] = {
        { "80 units: whole text", tbdtText, text80, {}, text80 },
        { "81 units: cut at 80", tbdtHTML, text80 + QLatin1Char('b'), {}, text80 + QStringLiteral("...") },
        { "Korean counts one unit per syllable", tbdtText, QString(81, QChar(0xAC00)), {},
            QString(80, QChar(0xAC00)) + QStringLiteral("...") },
        { "a pair across the cut is not split", tbdtText,
            QString(79, QLatin1Char('a')) + emoji + QLatin1Char('b'), {},
            QString(79, QLatin1Char('a')) + QStringLiteral("...") },
        { "a pair before the cut stays whole", tbdtText,
            QString(78, QLatin1Char('a')) + emoji + QLatin1Char('b'), {},
            QString(78, QLatin1Char('a')) + emoji + QStringLiteral("...") },
        { "image: file name", tbdtIMG, QStringLiteral("body"), QStringLiteral("p.png"),
            QStringLiteral("p.png") },
        { "file: file name", tbdtBIN, QStringLiteral("body"), QStringLiteral("f.zip"),
            QStringLiteral("f.zip") },
        { "emoticon", tbdtEmoticon, QStringLiteral("body"), {}, QStringLiteral("이모티콘") },
        { "link: text", tbdtGWLINK, QStringLiteral("body"), QStringLiteral("x"), QStringLiteral("body") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // MakeTalkMsg also draws a message id. The nine cases would just use up the nine digits of
        // the standing millisecond, so without a restart a tenth case would find none free.
        Restart();
        QString room = kRoom, summary;
        ASSERT_TRUE(TTalkJsonSpec::MakeTalkMsg(
            kTalk, kUser, {}, kToOne, {}, c.type, c.content, kStid, room, c.attach, 1, summary));
        EXPECT_EQ(summary, c.summary);
    }
}

TEST_F(TalkJsonSpecTest, SystemAccounts)
{
    // For these three accounts only the talk id before the # is checked; the broadcast account is
    // compared whole, as it is put together from the domain passed in.
    EXPECT_TRUE(TTalkJsonSpec::GetAdminFullTalkID().startsWith(QStringLiteral("0000#")));
    EXPECT_TRUE(TTalkJsonSpec::GetGWBotFullTalkID().startsWith(QStringLiteral("0003#")));
    EXPECT_TRUE(TTalkJsonSpec::GetServiceFullTalkID().startsWith(QStringLiteral("0009#")));
    EXPECT_EQ(TTalkJsonSpec::MakeDomainBroadcastFullTalkID(QStringLiteral("corp.example")),
        QStringLiteral("0002#broadcast@corp.example"));
}

TEST(TalkJsonSpecHelpers, ReadCountCountsSeparators)
{
    // The function counts semicolons, not people: none for one recipient, one for two, and a
    // trailing semicolon counts as well. The rcnt in the chat messages is one higher, 1 for kToOne
    // and 2 for kToTwo.
    EXPECT_EQ(TTalkJsonSpec::getReadCntFromTo({}), 0);
    EXPECT_EQ(TTalkJsonSpec::getReadCntFromTo(kToOne), 0);
    EXPECT_EQ(TTalkJsonSpec::getReadCntFromTo(kToTwo), 1);
    EXPECT_EQ(TTalkJsonSpec::getReadCntFromTo(kToTwo + QLatin1Char(';')), 2);
}

TEST(TalkJsonSpecHelpers, RawByteStringOfNothingIsEmpty)
{
    // A null at the top gives an empty string, yet a null inside a message is written out, as in
    // the profile update above. The array shows the compact form without spaces.
    EXPECT_EQ(TTalkJsonSpec::JsonToRawByteString(nullptr), QString());
    EXPECT_EQ(TTalkJsonSpec::JsonToRawByteString(TJson::array({ 1, "a" })), QStringLiteral("[1,\"a\"]"));
}

// ---- Routing reader ----

struct RoutingCase {
    const char* name;
    TJson msg;
    bool result;
    // Outputs after the call; the caller passes "pre" in each.
    const char* msgId;
    const char* talkId;
    const char* roomId;
    const char* scmd;
    const char* body;
};

TEST(TalkJsonSpecReader, SelectIDsFromJSONData)
{
    // The talk id is what stands before the # in from, here 0001.
    const TJson full = { { "id", "ID1" }, { "from", "0001#kim@x" }, { "rmid", "RM$1" }, { "scmd", "wr" },
        { "body", "hi" } };
    // This helper and the next change a copy, so full stays complete for the following cases.
    auto with = [&full](const char* key, TJson value) {
        TJson msg = full;
        msg[key] = std::move(value);
        return msg;
    };
    auto without = [&full](const char* key) {
        TJson msg = full;
        msg.erase(key);
        return msg;
    };
    // For an object the return value tells whether all five outputs are non-empty afterwards. An
    // empty rmid leaves one of them empty, so the result is false; without body nothing is
    // written, and the five pre texts make it true. Values that are no object give false and leave
    // the outputs alone.
    const RoutingCase cases[] = {
        { "complete message", full, true, "ID1", "0001", "RM$1", "wr", "hi" },
        { "from without #", with("from", "0001"), true, "ID1", "0001", "RM$1", "wr", "hi" },
        { "object body reads empty", with("body", TJson { { "pver", 1 } }), false, "ID1", "0001", "RM$1",
            "wr", "" },
        { "empty room id", with("rmid", ""), false, "ID1", "0001", "", "wr", "hi" },
        { "number id reads as its text", with("id", 123), true, "123", "0001", "RM$1", "wr", "hi" },
        { "null body reads empty", with("body", nullptr), false, "ID1", "0001", "RM$1", "wr", "" },
        { "array from reads empty", with("from", TJson::array({ "a" })), false, "ID1", "", "RM$1", "wr",
            "hi" },
        { "missing body: outputs untouched", without("body"), true, "pre", "pre", "pre", "pre", "pre" },
        { "missing id: outputs untouched", without("id"), true, "pre", "pre", "pre", "pre", "pre" },
        { "array", TJson::array({ full }), false, "pre", "pre", "pre", "pre", "pre" },
        { "string", TJson("{\"id\":1}"), false, "pre", "pre", "pre", "pre", "pre" },
        { "null", TJson(), false, "pre", "pre", "pre", "pre", "pre" },
    };
    for (const RoutingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // msgId is initialised first and then copied into the others, so it has to stay at the
        // front of the declaration.
        QString msgId = QStringLiteral("pre"), talkId = msgId, roomId = msgId, scmd = msgId, body = msgId;
        EXPECT_EQ(TTalkJsonSpec::SelectIDsFromJSONData(c.msg, msgId, talkId, roomId, scmd, body), c.result);
        EXPECT_EQ(msgId, QString::fromUtf8(c.msgId));
        EXPECT_EQ(talkId, QString::fromUtf8(c.talkId));
        EXPECT_EQ(roomId, QString::fromUtf8(c.roomId));
        EXPECT_EQ(scmd, QString::fromUtf8(c.scmd));
        EXPECT_EQ(body, QString::fromUtf8(c.body));
    }

    // Callers pass empty outputs: a message without its routing fields is refused.
    QString msgId, talkId, roomId, scmd, body;
    // The same message returned true above with pre in the outputs; here they start empty, so the
    // answer is false. A caller that reuses filled variables would therefore take such a message
    // as complete and act on the old ids.
    EXPECT_FALSE(TTalkJsonSpec::SelectIDsFromJSONData(without("body"), msgId, talkId, roomId, scmd, body));
    EXPECT_TRUE(msgId.isEmpty());
}

// ---- Message ids ----

TEST_F(TalkJsonSpecTest, MsgIdShape)
{
    // The real clock and random digits are in use here, so only the form of an id can be checked,
    // not its value.
    TTalkJsonSpec::SetClock({});
    TTalkJsonSpec::SetDigitSource({});
    for (int i = 0; i < 200; ++i) {
        const QString id = TTalkJsonSpec::MakeMsgId(kTalk);
        // ID, four characters of talk id, 17 digits of time and one drawn digit from 0 to 8: 2 + 4
        // + 17 + 1 = 24.
        ASSERT_EQ(id.size(), 24);
        ASSERT_TRUE(id.startsWith(QStringLiteral("ID0001")));
        bool digits = false;
        // 18 digits remain after the first six characters, and a number of that length fits in 64
        // bits, so an overflow cannot make the conversion fail.
        id.mid(6).toLongLong(&digits);
        ASSERT_TRUE(digits) << id.toStdString();
        ASSERT_NE(id.back(), QLatin1Char('9')) << id.toStdString();
    }
}

TEST_F(TalkJsonSpecTest, MsgIdDrawsAgainRatherThanRepeat)
{
    // Same millisecond, same digit: the second id draws again.
    UseDigits({ 3, 3, 5 });
    EXPECT_EQ(TTalkJsonSpec::MakeMsgId(kTalk), QStringLiteral("ID0001") + kStamp + QLatin1Char('3'));
    // This call draws the second 3, finds it used by the first id and goes on to 5.
    EXPECT_EQ(TTalkJsonSpec::MakeMsgId(kTalk), QStringLiteral("ID0001") + kStamp + QLatin1Char('5'));
    // Not only the last id: an earlier one of the same millisecond is not repeated either.
    UseDigits({ 3, 5, 6 });
    // 3 and 5 are both refused although the digit list was replaced: a new digit source does not
    // clear the memory of issued ids. Setting the clock again before this call would clear it, and
    // 3 would come back.
    EXPECT_EQ(TTalkJsonSpec::MakeMsgId(kTalk), QStringLiteral("ID0001") + kStamp + QLatin1Char('6'));
    // Another talk id may use the same digit.
    UseDigits({ 3 });
    // A list with nothing but 3 is enough because 0002 has no id in this millisecond yet; used
    // digits are kept apart by talk id.
    EXPECT_EQ(TTalkJsonSpec::MakeMsgId(QStringLiteral("0002")),
        QStringLiteral("ID0002") + kStamp + QLatin1Char('3'));
}

TEST_F(TalkJsonSpecTest, MsgIdMovesOnWhenAMillisecondIsUsedUp)
{
    // Nine ids per talk id fit in one millisecond; the tenth needs the next one.
    auto calls = std::make_shared<int>(0);
    // Readings 1 to 30 give kNow, reading 31 and later ones the next millisecond. The first nine
    // ids must be finished within those 30 readings, and the clock has to move at some point, or
    // the tenth id would have no free digit.
    TTalkJsonSpec::SetClock([calls] { return ++*calls <= 30 ? kNow : kNow.addMSecs(1); });
    UseDigits({ 0, 1, 2, 3, 4, 5, 6, 7, 8 });
    std::vector<QString> ids;
    for (int i = 0; i < 10; ++i)
        ids.push_back(TTalkJsonSpec::MakeMsgId(kTalk));
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(ids[i], QStringLiteral("ID0001") + kStamp + QString::number(i));
    // The stamp moves from 045 to 046. The last digit is left open because it depends on how many
    // draws were spent while the clock still showed kNow.
    EXPECT_TRUE(ids[9].startsWith(QStringLiteral("ID000120160305070809046"))) << ids[9].toStdString();
}

TEST_F(TalkJsonSpecTest, MsgIdsFromSeveralThreadsAreUnique)
{
    // The clock moves one millisecond every 40 readings, so each millisecond
    // is contended by all threads; the digits are the real random ones.
    auto readings = std::make_shared<std::atomic<int>>(0);
    // Readings 0 to 39 give kNow, 40 to 79 the next millisecond, and so on. The counter is atomic
    // because several threads may read the clock at once.
    TTalkJsonSpec::SetClock([readings] { return kNow.addMSecs(readings->fetch_add(1) / 40); });
    TTalkJsonSpec::SetDigitSource({});

    constexpr int kThreads = 8;
    constexpr int kIdsPerThread = 250;
    // All eight inner vectors exist before the first thread starts, and each thread appends only
    // to its own, so no lock is needed.
    std::vector<std::vector<QString>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied, since the loop goes on changing it; made is shared by reference and must
        // outlive the threads.
        threads.emplace_back([t, &made] {
            // Four threads share each talk id, so 1000 ids per talk id compete for nine digits a
            // millisecond. That takes at least 112 different milliseconds of the counted clock.
            const QString talk = t % 2 ? QStringLiteral("0001") : QStringLiteral("0002");
            for (int i = 0; i < kIdsPerThread; ++i)
                made[t].push_back(TTalkJsonSpec::MakeMsgId(talk));
        });
    }
    // The results are read only after the join, when no thread writes to them any more.
    for (std::thread& thread : threads)
        thread.join();

    // A set drops duplicates, so a single repeated id makes its size fall below 8 * 250 = 2000.
    std::set<QString> unique;
    for (const auto& ids : made)
        unique.insert(ids.begin(), ids.end());
    EXPECT_EQ(unique.size(), std::size_t(kThreads * kIdsPerThread));
}

} // namespace
