/*
 * Exercises the platform helpers: choosing a MAC address from a list of interfaces, clipboard
 * access, screenshots, the window icon and the system version. The selection test feeds made-up
 * interfaces to the chooser, while the others work on the real machine and on the running
 * QGuiApplication. The clipboard belongs to the whole process, so the clipboard tests put their
 * own content there before they read it back.
 */
#include "foundation/platform/PlatformUtil.h"
#include "tests/foundation/client/QtPrinters.h"

#include "tests/support/TestSupport.h"

#include <QColor>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QRegularExpression>
#include <QScreen>
#include <gtest/gtest.h>

#include <net/if_arp.h>
#include <thread>

namespace {

// Addresses are given as hex text and stored as raw bytes. Leaving out the permanent address
// stores an empty array, which is a different input from twelve zeros, stored as six zero bytes.
TNetInterface nic(const char* name, int index, QByteArray mac, bool physical, unsigned type = ARPHRD_ETHER,
    QByteArray permanent = {})
{
    return TNetInterface { name, index, type, QByteArray::fromHex(mac), physical,
        QByteArray::fromHex(permanent) };
}

TNetInterface nicWithPermanent(const char* name, int index, QByteArray mac, QByteArray permanent)
{
    return nic(name, index, mac, true, ARPHRD_ETHER, permanent);
}

TEST(MacAddress, SelectionPrefersStablePhysicalAddresses)
{
    // The rows fix the ranking. An address is locally administered when bit 0x02 of its first byte
    // is set: 0xda has it, so da1122334455 counts as randomised, while 0x00 and 0x3c do not. In
    // firstEthernetByIndex the list holds index 3 before index 2, so taking the first entry of the
    // list would fail.
    const struct {
        const char* name;
        std::vector<TNetInterface> interfaces;
        const char* expected;
    } cases[] = {
        { "nothing", {}, "" },
        { "onlyLoopback", { nic("lo", 1, "000000000000", false, ARPHRD_LOOPBACK) }, "" },
        { "firstEthernetByIndex",
            { nic("lo", 1, "000000000000", false, ARPHRD_LOOPBACK), nic("eth1", 3, "001122334455", true),
                nic("eth0", 2, "a0b1c2d3e4f5", true) },
            "A0:B1:C2:D3:E4:F5" },
        { "physicalBeforeDockerAndBridges",
            { nic("docker0", 2, "0242ac110002", false), nic("virbr0", 3, "525400aabbcc", false),
                nic("enp3s0", 4, "3c7c3f112233", true) },
            "3C:7C:3F:11:22:33" },
        { "globalBeforeRandomisedWifi",
            { nic("wlan0", 2, "da1122334455", true), nic("eth0", 5, "001b21aabbcc", true) },
            "00:1B:21:AA:BB:CC" },
        { "zeroAddressSkipped",
            { nic("eth0", 2, "000000000000", true), nic("eth1", 3, "00155d010203", true) },
            "00:15:5D:01:02:03" },
        { "permanentAddressOfRandomisedWifiBeforeUsbAdapter",
            { nicWithPermanent("wlan0", 2, "da1122334455", "001b21aabbcc"),
                nic("enx00e04c", 7, "00e04c112233", true) },
            "00:1B:21:AA:BB:CC" },
        { "permanentAddressOfAChangedNic", { nicWithPermanent("eth0", 2, "00e04c112233", "3c7c3f112233") },
            "3C:7C:3F:11:22:33" },
        { "zeroPermanentAddressUsesTheCurrentOne",
            { nicWithPermanent("eth0", 2, "00155d010203", "000000000000") }, "00:15:5D:01:02:03" },
        { "globalVirtualBeforeRandomisedPhysical",
            { nic("wlan0", 2, "da1122334455", true), nic("br0", 5, "001b21aabbcc", false) },
            "00:1B:21:AA:BB:CC" },
        { "virtualWhenNothingElse", { nic("veth9", 7, "0242ac110009", false) }, "02:42:AC:11:00:09" },
        { "nonEthernetIgnored", { nic("ib0", 2, "0011223344", true, ARPHRD_INFINIBAND) }, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SelectMacAddress(c.interfaces), c.expected) << c.name;
}

TEST(MacAddress, ThisMachineListsItsInterfaces)
{
    const auto interfaces = ListNetInterfaces();
    EXPECT_FALSE(interfaces.empty());
    const QString mac = GetFirstMacAddress();
    // Six bytes as two hex digits each plus five colons make 17 characters. A machine without a
    // usable interface gives the empty text.
    EXPECT_TRUE(mac.isEmpty() || mac.size() == 17) << mac.toStdString();
    EXPECT_EQ(mac, GetFirstMacAddress());
    // The values test padding and case: 0 must become 00 and 0x0a must become 0A.
    const unsigned char bytes[6] = { 0x0a, 0xff, 0, 1, 0x10, 0xab };
    EXPECT_EQ(MacAddrToStr(bytes), "0A:FF:00:01:10:AB");
}

TEST(Clipboard, TextLosesTrailingBlanksAndEmptyTextChangesNothing)
{
    // The two blanks, the carriage return and the line feed at the end go, while the line break
    // between the two lines stays.
    TQtClipboard::SetText("첫 줄\n끝  \r\n");
    EXPECT_EQ(TQtClipboard::GetText(), "첫 줄\n끝");
    TQtClipboard::SetText("");
    EXPECT_EQ(TQtClipboard::GetText(), "첫 줄\n끝");
    TQtClipboard::SetHtmlText("<p>Hello <b>굵게</b> &amp; <a href='x'>link</a></p>");
    EXPECT_EQ(TQtClipboard::GetText(), "Hello 굵게 & link");
}

TEST(Clipboard, Image)
{
    QImage image(4, 3, QImage::Format_ARGB32);
    image.fill(Qt::red);
    TQtClipboard::SetImage(image);
    ASSERT_TRUE(TQtClipboard::HasImage());
    EXPECT_EQ(TQtClipboard::GetImage().size(), QSize(4, 3));
    // Text replaces the image instead of being stored beside it, so HasImage turns false.
    TQtClipboard::SetText("text again");
    EXPECT_FALSE(TQtClipboard::HasImage());
}

TEST(Clipboard, OffTheGuiThreadIsANoOp)
{
    TQtClipboard::SetText("before");
    // This start value tells a worker that received an empty text from one that never got as far
    // as the assignment.
    QString seen = "unset";
    std::thread worker([&] {
        TQtClipboard::SetText("from a worker");
        seen = TQtClipboard::GetText();
    });
    // The GUI thread is blocked here and runs no event loop, so a clipboard call that waited for
    // it would hang the test.
    worker.join();
    EXPECT_EQ(seen, "");
    EXPECT_EQ(TQtClipboard::GetText(), "before");
}

TEST(Desktop, ScreenshotCoversTheScreenOnTheGuiThreadOnly)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    QImage capture;
    TakeScreenshot(capture);
    // Screen geometry is in device-independent pixels: 1920x1080 at a ratio of 2 must give a
    // capture of 3840x2160.
    EXPECT_EQ(capture.size(), screen->geometry().size() * screen->devicePixelRatio());

    // A small green image makes an overwrite visible, since a capture would change its size or its
    // colour.
    QImage kept(3, 2, QImage::Format_ARGB32);
    kept.fill(Qt::green);
    std::thread worker([&] { TakeScreenshot(kept); });
    worker.join();
    EXPECT_EQ(kept.size(), QSize(3, 2));
    EXPECT_EQ(kept.pixel(0, 0), QColor(Qt::green).rgba());
}

TEST(Desktop, IconFromAFileOnly)
{
    // The window icon is global to the application, so the missing file has to be tried before the
    // valid one sets an icon.
    ShowAppIcon("/nonexistent/appicon.png");
    EXPECT_TRUE(QGuiApplication::windowIcon().isNull());

    testsupport::TempHome home;
    QImage icon(32, 32, QImage::Format_ARGB32);
    icon.fill(Qt::blue);
    ASSERT_TRUE(icon.save(home.file("appicon.png")));
    ShowAppIcon(home.file("appicon.png"));
    EXPECT_FALSE(QGuiApplication::windowIcon().isNull());
}

TEST(Desktop, SystemVersionIsCachedFromTheOsRelease)
{
    // VERSION_ID of os-release, read here on its own ("12" on Debian 12).
    QFile osRelease(QFile::exists("/etc/os-release") ? "/etc/os-release" : "/usr/lib/os-release");
    ASSERT_TRUE(osRelease.open(QIODevice::ReadOnly));
    // The minor number is optional: 22.04 gives 22 and 4, while 12 leaves the second group empty,
    // which toInt turns into 0.
    const QRegularExpressionMatch version
        = QRegularExpression(R"(^VERSION_ID="?(\d+)(?:\.(\d+))?)", QRegularExpression::MultilineOption)
              .match(QString::fromUtf8(osRelease.readAll()));
    ASSERT_TRUE(version.hasMatch()) << "no numeric VERSION_ID";

    EXPECT_TRUE(InitFeatureOfPlatform());
    EXPECT_EQ(GetOSMajorVersion(), version.captured(1).toInt());
    EXPECT_EQ(GetOSMinorVersion(), version.captured(2).toInt());
}

} // namespace
