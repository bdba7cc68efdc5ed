// The crash path: the report body, what the user's choice in the dialog sends
// to the login gateway, and a real application that catches an error thrown
// in a slot, shows the dialog once and ends.
#include "ui/main/CrashReport.h"
#include "core/buddy/Buddy.h"
#include "foundation/base/AppOption.h"
#include "foundation/client/ClientLib.h"
#include "tests/support/StandInServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSysInfo>

#include <string>
#include <vector>

using testsupport::StandInServer;
using Json = nlohmann::ordered_json;

namespace {

// KeysOf gives a vector that is compared whole with this one, so a key in the wrong place fails
// just as a missing key does.
const std::vector<std::string> kKeysWithUser = { "date", "talkid", "userid", "os", "error", "d2duse",
    "dx9mode", "advancemode", "appver", "IsCEFMode", "IEVer" };
// The same order without talkid and userid, which come from the user's own record. The reports
// posted in the tests below have this form too.
const std::vector<std::string> kKeysWithoutUser
    = { "date", "os", "error", "d2duse", "dx9mode", "advancemode", "appver", "IsCEFMode", "IEVer" };

// Works as an order check because Json is ordered_json, which keeps keys as they were inserted or
// parsed; plain nlohmann::json would sort them.
std::vector<std::string> KeysOf(const Json& aObject)
{
    std::vector<std::string> keys;
    for (const auto& item : aObject.items())
        keys.push_back(item.key());
    return keys;
}

// Answers for the user and counts the dialogs.
class TScriptedPrompt : public ICrashPrompt {
public:
    // The report owns the prompt, so the messages go to a vector outside it that the test can
    // still read. aShown is held by reference and must outlive the prompt.
    explicit TScriptedPrompt(TCrashChoice aChoice, std::vector<QString>& aShown)
        : FChoice(aChoice)
        , FShown(aShown)
    {
    }
    TCrashChoice Ask(const QString& aMessage) override
    {
        FShown.push_back(aMessage);
        return FChoice;
    }

private:
    const TCrashChoice FChoice;
    std::vector<QString>& FShown;
};

class CrashReportTest : public ::testing::Test {
protected:
    // Members are built before this body runs and destroyed after the destructor's body, so the
    // options are dropped both times while home exists.
    CrashReportTest() { FreeAppOption(); } // options of this test's home
    ~CrashReportTest() override { FreeAppOption(); }

    // The exit callback only counts, so the test runs on after the program would have ended. The
    // report refers to this fixture's shown and exits and must not outlive it.
    TCrashReport MakeReport(TCrashChoice aChoice)
    {
        return TCrashReport(QString::fromLatin1(StandInServer::host()), server.httpPort(),
            std::make_unique<TScriptedPrompt>(aChoice, shown), [this] { ++exits; });
    }

    Json Reports() const { return server.log(0, "/talkgw/errupload"); }

    testsupport::TempHome home;
    StandInServer server;
    std::vector<QString> shown;
    int exits = 0;
};

TEST_F(CrashReportTest, BodyHoldsEveryValueAsTextInTheGatewaysOrder)
{
    TBuddy me(nullptr);
    me.setTalkId(QStringLiteral("T100"));
    me.setUserId(QStringLiteral("kim@b.com"));
    // One-digit parts and 42 milliseconds show the zero padding: 8:5:9 and 42 must become
    // 08:05:09.042.
    const QDateTime now(QDate(2026, 3, 2), QTime(8, 5, 9, 42));

    const Json withUser = MakeCrashReport(now, &me, QStringLiteral("첫 줄\n둘째 줄"));
    EXPECT_EQ(KeysOf(withUser), kKeysWithUser);
    EXPECT_EQ(withUser["date"], "2026-03-02 08:05:09.042");
    EXPECT_EQ(withUser["talkid"], "T100");
    EXPECT_EQ(withUser["userid"], "kim@b.com");
    EXPECT_EQ(withUser["os"], QSysInfo::prettyProductName().toStdString());
    EXPECT_EQ(withUser["error"], "첫 줄\n둘째 줄") << "the message unchanged, line breaks included";
    // The options are expected as the texts "False" and "True"; a JSON boolean would not compare
    // equal.
    EXPECT_EQ(withUser["d2duse"], "False");
    EXPECT_EQ(withUser["dx9mode"], "True") << "on unless the option says otherwise";
    EXPECT_EQ(withUser["advancemode"], "False");
    EXPECT_EQ(withUser["appver"], GetVersionForDisp().toStdString());
    EXPECT_EQ(withUser["IsCEFMode"], "False");
    EXPECT_EQ(withUser["IEVer"], "0");

    // Each option is set to the opposite of the value expected above, so a body that ignored it
    // would fail.
    AppOption().setOption(aotD2DUse, true);
    AppOption().setOption(aotDX9Mode, false);
    AppOption().setOption(aotAdvanceMode, true);
    const Json withoutUser = MakeCrashReport(now, nullptr, QStringLiteral("e"));
    EXPECT_EQ(KeysOf(withoutUser), kKeysWithoutUser) << "before a session there is no own record";
    EXPECT_EQ(withoutUser["d2duse"], "True");
    EXPECT_EQ(withoutUser["dx9mode"], "False");
    EXPECT_EQ(withoutUser["advancemode"], "True");
}

TEST_F(CrashReportTest, OnlyTheReportButtonSendsAndEveryChoiceEndsTheProgram)
{
    struct Case {
        const char* name;
        TCrashChoice choice;
        size_t posts;
    };
    for (const Case& c : { Case { "report", TCrashChoice::Report, 1 }, Case { "exit", TCrashChoice::Exit, 0 },
             Case { "title-bar close", TCrashChoice::Close, 0 } }) {
        SCOPED_TRACE(c.name);
        // The cases share one server and one set of counters. Without these resets the post of
        // "report" would still be in the log when "exit" expects 0.
        server.clearLog();
        shown.clear();
        exits = 0;
        // A new report for each case, since one that has already handled an error shows no second
        // dialog.
        TCrashReport report = MakeReport(c.choice);
        report.OnStatckTraceNotify(QStringLiteral("boom"), {});
        EXPECT_EQ(shown, std::vector<QString> { QStringLiteral("boom") });
        EXPECT_EQ(exits, 1);
        // Read without waiting: the post must be finished by the time OnStatckTraceNotify returns.
        EXPECT_EQ(Reports().size(), c.posts);
    }
}

TEST_F(CrashReportTest, ReportIsPlainJsonWithoutSessionHeadersAndCarriesTheDetailWhenThereIsOne)
{
    TCrashReport report = MakeReport(TCrashChoice::Report);
    report.OnStatckTraceNotify(QStringLiteral("message"), QStringLiteral("detail\nline 2"));
    const Json posts = Reports();
    // Stops the test here if nothing was posted, because indexing a const array past its end is
    // undefined.
    ASSERT_EQ(posts.size(), 1u);
    const Json& post = posts[0];
    EXPECT_EQ(post["method"], "POST");
    EXPECT_EQ(post["status"], 200);
    EXPECT_EQ(KeysOf(post["body"]), kKeysWithoutUser);
    // The detail takes the place of the message in "error"; with an empty detail, as in the other
    // tests, the message itself is sent.
    EXPECT_EQ(post["body"]["error"], "detail\nline 2");
    // value() with a default turns a missing header into a failed comparison instead of an
    // exception.
    EXPECT_EQ(post["headers"].value("User-Agent", ""), "Mozilla/4.0 (compatible; MSIE 5.01; Windows NT)");
    EXPECT_EQ(post["headers"].value("Content-Type", ""), "application/x-www-form-urlencoded");
    for (const char* header : { "Authenticator", "TalkID", "STID", "Encryption" })
        EXPECT_FALSE(post["headers"].contains(header)) << header;
}

TEST_F(CrashReportTest, ASecondErrorIsOnlyLoggedAndLeadsStraightToTheExit)
{
    // Both errors must go to the same object. With the choice Report, a second dialog would also
    // add a second post, so the single post confirms that the prompt was skipped.
    TCrashReport report = MakeReport(TCrashChoice::Report);
    report.OnStatckTraceNotify(QStringLiteral("first"), {});
    report.OnStatckTraceNotify(QStringLiteral("second"), {});
    EXPECT_EQ(shown, std::vector<QString> { QStringLiteral("first") });
    // One exit for each error: the first after the dialog is answered, the second without one.
    EXPECT_EQ(exits, 2);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0]["body"]["error"], "first");
}

// The probe program: an application whose slot throws, answering the real dialog.
class CrashProbeTest : public ::testing::Test {
protected:
    // Expects CrashProbe in the directory of the test program. The port and the answer are the two
    // arguments the probe insists on; with any other number it returns 2.
    int RunProbe(const char* aAnswer, std::string& aOutput)
    {
        return testsupport::runProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/CrashProbe"),
            { QString::number(server.httpPort()), QString::fromLatin1(aAnswer) }, {}, &aOutput);
    }

    testsupport::TempHome home;
    StandInServer server;
};

TEST_F(CrashProbeTest, AnErrorThrownInASlotIsReportedOnceAndTheProgramEnds)
{
    struct Case {
        const char* answer;
        size_t posts;
    };
    // "twice" clicks no button but throws again while the dialog is open. That second error goes
    // straight to the exit, so nothing is posted.
    for (const Case& c :
        { Case { "report", 1 }, Case { "exit", 0 }, Case { "close", 0 }, Case { "twice", 0 } }) {
        SCOPED_TRACE(c.answer);
        server.clearLog();
        std::string output;
        EXPECT_EQ(RunProbe(c.answer, output), 0) << "the program ends through its exit";
        // The probe prints once for each dialog it answers, so comparing the whole output also
        // rules out a second dialog.
        EXPECT_EQ(output, "dialog 450x280: probe failure\nin a slot\n") << "one dialog, holding the message";
        const Json posts = server.log(0, "/talkgw/errupload");
        ASSERT_EQ(posts.size(), c.posts);
        if (c.posts) {
            EXPECT_EQ(KeysOf(posts[0]["body"]), kKeysWithoutUser);
            EXPECT_EQ(posts[0]["body"]["error"], "probe failure\nin a slot");
        }
    }
}

} // namespace
