// The contact record on its own: names, bot marks, synced profiles, the
// stored further data, pictures, the period badge and the state icon names.
#include "core/buddy/Buddy.h"

#include "core/buddy/BuddyPictures.h"
#include "foundation/platform/QtImgLib.h"
#include "tests/core/store/StoreTestSupport.h"

#include <QBuffer>

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

// Drives a TBuddy, built with a null constructor argument, through its setters and parsers and
// checks what it derives from them. The profile tests share a fixture of known values, so a kept
// field can be told from a cleared or replaced one. The picture tests use this helper's solid red
// image, where one pixel is enough to recognise the picture after scaling. The badge tests pass
// the time in where the period's limits matter.
QString PngBase64(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::red);
    return TQtImgLib::BitmapToPngBase64(image);
}

TEST(BuddyTest, BlankNamesShowTheUserIdAndSystemTalkIdsStayBots)
{
    TBuddy buddy(nullptr);
    buddy.setUserId(QStringLiteral("kim@example.com"));
    // A null string and one of only spaces and a tab both count as blank.
    for (const QString& blank : { QString(), QStringLiteral("  \t") }) {
        buddy.setUserName(blank);
        EXPECT_EQ(buddy.getUserName(), "kim@example.com");
    }
    buddy.setUserName(QStringLiteral("김철수"));
    buddy.setOfficePos(QStringLiteral("과장"));
    EXPECT_EQ(buddy.UserPosName(), "과장 김철수");

    EXPECT_FALSE(buddy.IsBot());
    buddy.setTalkId(QStringLiteral("0001"));
    EXPECT_TRUE(buddy.IsBot());
    // The record has already held 0001 here, so this checks that the mark is still set after the
    // change to 1234, not what 1234 gives on a fresh record.
    buddy.setTalkId(QStringLiteral("1234"));
    EXPECT_TRUE(buddy.IsBot());
    EXPECT_EQ(buddy.getTalkUserId(), "1234#kim@example.com");
}

// A record with every profile field set, version 5, picture version 3.
class ProfileTest : public testing::Test {
protected:
    ProfileTest()
    {
        buddy.setUserId(QStringLiteral("kim@example.com"));
        buddy.setUserName(QStringLiteral("김철수"));
        buddy.setUserNicName(QStringLiteral("nick"));
        buddy.setUserTel(QStringLiteral("010-1111-2222"));
        buddy.setProfilePicThumbnailUrl(QStringLiteral("http://t/1"));
        buddy.setProfilePicUrl(QStringLiteral("http://p/1"));
        buddy.setOfficeTel(QStringLiteral("02-123"));
        buddy.setOfficeExt(QStringLiteral("77"));
        // Both versions leave room on either side: the tests offer pver 4 and 5 as not newer and 6
        // and 7 as newer, and ppicver 2 as below and 4 as above the known 3.
        buddy.setProfileVer(5);
        buddy.setProfilePicVer(3);
    }
    TBuddy buddy { nullptr };
};

TEST_F(ProfileTest, AProfileThatIsNotNewerChangesNothing)
{
    // Four ways of not being newer than 5: the same version, no version, a version given as text
    // ("9" does not count although 9 is above 5), and a lower version.
    const Json notNewer[] = { Json { { "pver", 5 }, { "pname", "other" } }, Json { { "pname", "other" } },
        Json { { "pver", "9" }, { "pname", "other" } }, Json { { "pver", 4 }, { "pnicname", "x" } } };
    for (const Json& profile : notNewer) {
        // Starts as true so that the check proves a refused profile still writes false.
        bool picUpdated = true;
        EXPECT_FALSE(buddy.parseProfileJson(&profile, picUpdated)) << profile.dump();
        EXPECT_FALSE(picUpdated);
    }
    // A null profile returns without writing the flag, so a caller has to give it a value
    // beforehand.
    bool untouched = true;
    EXPECT_FALSE(buddy.parseProfileJson(nullptr, untouched));
    EXPECT_TRUE(untouched);
    EXPECT_EQ(buddy.getUserName(), "김철수");
    EXPECT_EQ(buddy.UserNicName(), "nick");
    EXPECT_EQ(buddy.ProfileVer(), 5);
}

TEST_F(ProfileTest, ANewerProfileClearsWhatItLeavesOutButKeepsIdAndOffice)
{
    const Json profile = { { "pver", 6 }, { "ppicver", 2 }, { "unknown", { 1, 2 } } };
    bool picUpdated = true;
    ASSERT_TRUE(buddy.parseProfileJson(&profile, picUpdated));
    EXPECT_FALSE(picUpdated); // 2 is below the known picture version
    EXPECT_EQ(buddy.ProfilePicVer(), 3);
    EXPECT_EQ(buddy.ProfileVer(), 6);
    EXPECT_EQ(buddy.getUserName(), "김철수");
    EXPECT_EQ(buddy.UserId(), "kim@example.com");
    // These four are cleared just because their keys are absent. The picture version stays at 3,
    // so a record can have a picture version and yet no picture URL.
    EXPECT_EQ(buddy.UserNicName(), "");
    EXPECT_EQ(buddy.UserTel(), "");
    EXPECT_EQ(buddy.ProfilePicThumbnailUrl(), "");
    EXPECT_EQ(buddy.ProfilePicUrl(), "");
    EXPECT_EQ(buddy.OfficeTel(), "02-123");
    EXPECT_EQ(buddy.OfficeExt(), "77");
}

TEST_F(ProfileTest, ANewerProfileReplacesWhatItCarries)
{
    // The office part is merged key by key: it carries only "ext", so 88 replaces 77 while the
    // telephone 02-123 stays.
    const Json profile = { { "pver", 7 }, { "pname", "이영희 😀" }, { "pnicname", "🌸" },
        { "userid", "lee@example.com" }, { "telno", "010-9" }, { "ptnail", "http://t/2" }, { "ppicver", 4 },
        { "ppicurl", "http://p/2" }, { "poffice", { { "ext", "88" } } } };
    bool picUpdated = false;
    ASSERT_TRUE(buddy.parseProfileJson(&profile, picUpdated));
    EXPECT_TRUE(picUpdated);
    EXPECT_EQ(buddy.getUserName(), "이영희 😀");
    EXPECT_EQ(buddy.UserNicName(), "🌸");
    EXPECT_EQ(buddy.UserId(), "lee@example.com");
    EXPECT_EQ(buddy.ProfilePicVer(), 4);
    EXPECT_EQ(buddy.OfficeTel(), "02-123");
    EXPECT_EQ(buddy.OfficeExt(), "88");

    // A blank name is kept as given; the display name falls back to the user id.
    const Json blank = { { "pver", 8 }, { "pname", "" } };
    // Version 8 is above the 7 just applied, so this is accepted too. The id shown is the one the
    // previous profile brought, not the fixture's.
    ASSERT_TRUE(buddy.parseProfileJson(&blank, picUpdated));
    EXPECT_EQ(buddy.getUserName(), "lee@example.com");
}

TEST_F(ProfileTest, FurtherDataIsWrittenWholeAndReadKeyByKey)
{
    buddy.setOfficeTel(QStringLiteral("02-한"));
    buddy.setUserState(usBusy);
    buddy.setDeviceState(dsOnline);
    buddy.setFriendType(fstNotFriend);
    EXPECT_EQ(buddy.getAdditionalJsonString(),
        "{\"pver\":5,\"ppicver\":3,\"ppicurl\":\"http:\\/\\/p\\/1\",\"ptnail\":\"http:\\/\\/t\\/"
        "1\",\"fstate\":2,"
        "\"ftype\":1,\"fdevicestate\":1,\"poffice\":{\"tel\":\"02-\\uD55C\",\"ext\":\"77\"}}");

    TBuddy copy(nullptr);
    copy.setAdditionalJsonString(buddy.getAdditionalJsonString());
    EXPECT_EQ(copy.getAdditionalJsonString(), buddy.getAdditionalJsonString());

    // Absent keys, blank text and text that is no object leave the fields alone.
    for (const char* text : { "{\"fstate\":6}", "", "   ", "[1,2]", "{\"pver\":", "null" })
        copy.setAdditionalJsonString(QString::fromLatin1(text));
    // Only the first text had an effect: its fstate 6 became usIdle. The five after it changed
    // nothing, and the version and office telephone still come from the full text read before.
    EXPECT_EQ(copy.UserState(), usIdle);
    EXPECT_EQ(copy.ProfileVer(), 5);
    EXPECT_EQ(copy.OfficeTel(), "02-한");
}

TEST(BuddyPictureTest, PicturesAreStoredAsTextAndDecodedTo58Pixels)
{
    TBuddy buddy(nullptr);
    EXPECT_EQ(buddy.GetPicBitmap(), nullptr);

    buddy.SetPicBase64Img(PngBase64(100, 80));
    ASSERT_NE(buddy.GetPicBitmap(), nullptr);
    // The 100 by 80 source comes out square, so its proportions are not kept.
    EXPECT_EQ(buddy.GetPicBitmap()->size(), QSize(58, 58));

    // An empty text stores the default picture's text and keeps the picture.
    buddy.SetPicBase64Img(QString());
    EXPECT_EQ(buddy.PicBase64Img(), TBuddyPictures::DefaultPictureBase64());
    // The pixel at 29,29 is the middle of the 58 by 58 picture. Stored text and decoded picture
    // now differ: the text is the default's, the picture is still the red one.
    EXPECT_EQ(buddy.GetPicBitmap()->pixelColor(29, 29), QColor(Qt::red));

    // Text that is no picture is logged and keeps the previous picture.
    storetest::LogCapture log(lolError);
    buddy.SetPicBase64Img(QStringLiteral("bm90IGEgcGljdHVyZQ=="));
    EXPECT_EQ(buddy.GetPicBitmap()->pixelColor(29, 29), QColor(Qt::red));
    // The failure ends in the log instead of reaching the caller. Only the fixed prefix is
    // compared, since the rest depends on the exception.
    EXPECT_NE(log.text().find("TTalkUser.SetPicBase64Img Exception : "), std::string::npos);
}

TEST(BuddyPictureTest, ADownloadedThumbnailNeedsAHigherVersion)
{
    TBuddy buddy(nullptr);
    buddy.setThumbNailPicVer(2);
    // An equal version is refused, and neither picture text nor version is taken over; 3 is above
    // 2 and replaces both.
    EXPECT_FALSE(buddy.UpdatePicThumbnail(2, PngBase64(58, 58)));
    EXPECT_EQ(buddy.PicBase64Img(), "");
    EXPECT_TRUE(buddy.UpdatePicThumbnail(3, PngBase64(58, 58)));
    EXPECT_EQ(buddy.ThumbNailPicVer(), 3);
    EXPECT_EQ(buddy.PicBase64Img(), PngBase64(58, 58));
}

TEST(BuddyPictureTest, TheChatViewRuleNamesTheTalkIdAndCarriesThePicture)
{
    TBuddy buddy(nullptr);
    buddy.setTalkId(QStringLiteral("1234"));
    EXPECT_EQ(buddy.MakeProfileCSS(), "");
    const QString picture = PngBase64(58, 58);
    buddy.SetPicBase64Img(picture);
    const QString css = buddy.MakeProfileCSS();
    // The rule's class is "pic" followed by the talk id. Only its beginning is compared, and a
    // failure prints 120 characters because the rule contains the whole picture.
    EXPECT_TRUE(css.startsWith(
        "div.pic1234 {width:36px;height:36px;background: url('data:image/png;base64," + picture + "');"))
        << css.left(120).toStdString();
}

TEST(BuddyBadgeTest, TheBadgeShowsFromTheStartDayUpToTheEndDay)
{
    TBuddy buddy(nullptr);
    buddy.setIsEEStartDate(QDateTime(QDate(2024, 3, 1), QTime(0, 0)));
    buddy.setIsEEEndDate(QDateTime(QDate(2024, 3, 31), QTime(0, 0)));
    // The start counts from its midnight, while the end day itself is already outside: the last
    // millisecond of 30 March shows the badge, one millisecond into 31 March does not. Without the
    // isEE mark the badge stays hidden even in mid-period.
    const struct {
        QDateTime now;
        bool isEE;
        bool visible;
    } cases[] = {
        { QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 999)), true, false },
        { QDateTime(QDate(2024, 3, 1), QTime(0, 0)), true, true },
        { QDateTime(QDate(2024, 3, 30), QTime(23, 59, 59, 999)), true, true },
        { QDateTime(QDate(2024, 3, 31), QTime(0, 0, 0, 1)), true, false },
        { QDateTime(QDate(2024, 3, 15), QTime(12, 0)), false, false },
    };
    for (const auto& c : cases) {
        buddy.setIsEE(c.isEE);
        EXPECT_EQ(buddy.EEBadgeVisibleAt(c.now), c.visible) << c.now.toString().toStdString();
    }
}

TEST(BuddyBadgeTest, StateIconNamesFollowDeviceAndPresence)
{
    // An offline device decides the name whatever the presence is. Away and idle share one icon,
    // as do meeting and eating, and the badge changes the prefix from "png" to "ee".
    const struct {
        TDeviceState device;
        TUserStateType state;
        bool badge;
        const char* name;
    } cases[] = {
        { dsOffline, usBusy, false, "png_org_user_off" },
        { dsOnline, usOnLine, false, "png_org_user_on" },
        { dsOnline, usAway, false, "png_org_user_on_busy" },
        { dsOnline, usIdle, false, "png_org_user_on_busy" },
        { dsOnline, usMeeting, false, "png_org_user_on_biz" },
        { dsOnline, usEat, true, "ee_org_user_on_biz" },
        { dsOffline, usOnLine, true, "ee_org_user_off" },
    };
    for (const auto& c : cases) {
        TBuddy buddy(nullptr);
        buddy.setDeviceState(c.device);
        buddy.setUserState(c.state);
        buddy.setIsEE(c.badge);
        // StateRcName takes no time, so the period is laid around the current clock, with a day on
        // each side to keep the cases off its limits.
        buddy.setIsEEStartDate(QDateTime::currentDateTime().addDays(-1));
        buddy.setIsEEEndDate(QDateTime::currentDateTime().addDays(1));
        EXPECT_EQ(buddy.StateRcName(), c.name);
    }
}

} // namespace
