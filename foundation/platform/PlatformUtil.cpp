// Linux and Qt services behind the platform utilities.
#include "foundation/platform/PlatformUtil.h"

#include "foundation/base/Logger.h"
#include "foundation/base/QuenzaError.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QMimeData>
#include <QPixmap>
#include <QScreen>
#include <QSysInfo>
#include <QTextDocument>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <tuple>

#include <ifaddrs.h>
#include <linux/ethtool.h>
#include <linux/if_packet.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Both numbers stay 0 until InitFeatureOfPlatform stores them. They are atomic so that one thread
// may read them while another stores, but they are two separate stores, not one paired update.
std::atomic<int> osMajorVersion { 0 };
std::atomic<int> osMinorVersion { 0 };

// The running QGuiApplication when called on its thread; otherwise logs why
// `what` cannot be done here and gives null.
QGuiApplication* guiAppFor(const char* what)
{
    // The cast gives null both when no application object exists and when the running one has no
    // GUI, so one test covers both cases.
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) {
        AddLog(lolWarn, QStringLiteral("%1 / no GUI application, skipped").arg(QLatin1String(what)));
        return nullptr;
    }
    if (QThread::currentThread() != app->thread()) {
        AddLog(lolWarn, QStringLiteral("%1 / not on the GUI thread, skipped").arg(QLatin1String(what)));
        return nullptr;
    }
    return app;
}

// Null comes back with its reason logged, by guiAppFor or here, so callers just test the pointer
// and need not log again.
QClipboard* clipboardFor(const char* what)
{
    if (!guiAppFor(what))
        return nullptr;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        AddLog(lolWarn, QStringLiteral("%1 / the desktop has no clipboard").arg(QLatin1String(what)));
    return clipboard;
}

bool isPhysicalInterface(const QString& name)
{
    // The name becomes one component of a sysfs path, so a name that would lead to another folder
    // is refused.
    if (name.isEmpty() || name.contains(u'/') || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    return QFileInfo::exists(QStringLiteral("/sys/class/net/%1/device").arg(name));
}

// The address burnt into the interface's hardware (ETHTOOL_GPERMADDR); empty
// when the driver keeps none (virtual interfaces) or cannot be asked.
QByteArray permanentAddressOf(int socketFd, const char* name)
{
    // The ethtool reply is a header followed by the address bytes, so the buffer reserves room for
    // both and is aligned for the header laid over it.
    constexpr unsigned kMaxAddressLength = 32; // the kernel's MAX_ADDR_LEN
    alignas(ethtool_perm_addr) unsigned char buffer[sizeof(ethtool_perm_addr) + kMaxAddressLength] = {};
    auto* query = reinterpret_cast<ethtool_perm_addr*>(buffer);
    query->cmd = ETHTOOL_GPERMADDR;
    // On the way in, size is the room for the address; on the way out, it is the length the driver
    // reported. The min below keeps the read inside the buffer whatever comes back.
    query->size = kMaxAddressLength;
    ifreq request {};
    if (socketFd < 0 || std::strlen(name) >= sizeof request.ifr_name)
        return {};
    // The length test above leaves room for the terminator, and the zeroed request supplies it.
    std::strncpy(request.ifr_name, name, sizeof request.ifr_name - 1);
    request.ifr_data = reinterpret_cast<char*>(buffer);
    if (ioctl(socketFd, SIOCETHTOOL, &request) != 0)
        return {};
    return QByteArray(reinterpret_cast<const char*>(buffer + sizeof(ethtool_perm_addr)),
        int(std::min(query->size, kMaxAddressLength)));
}

// An empty address counts as zero too, since 0 equals 0.
bool isZeroAddress(const QByteArray& address)
{
    return address.count('\0') == address.size();
}

} // namespace

bool InitFeatureOfPlatform()
{
    // A missing or non-numeric part becomes 0: "12" gives 12 and 0, "22.04" gives 22 and 4.
    const QStringList parts = QSysInfo::productVersion().split(u'.');
    osMajorVersion = parts.value(0).toInt();
    osMinorVersion = parts.value(1).toInt();
    ShowAppIcon(QStringLiteral("appicon.png"));
    return true;
}

int GetOSMajorVersion()
{
    return osMajorVersion;
}
int GetOSMinorVersion()
{
    return osMinorVersion;
}

void ShowAppIcon(const QString& fileName)
{
    if (!guiAppFor("ShowAppIcon"))
        return;
    const QString path = QDir::isRelativePath(fileName)
        ? QDir(QCoreApplication::applicationDirPath()).filePath(fileName)
        : fileName;
    // The file is decoded and tested before the icon is touched, so an unreadable one leaves the
    // current icon in place.
    const QImage image(path);
    if (image.isNull()) {
        AddLog(lolWarn, QStringLiteral("ShowAppIcon / cannot read %1").arg(path));
        return;
    }
    QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(image)));
}

// The caller must supply six readable bytes; nothing here checks the length. Each byte gives two
// upper-case digits, so 10 becomes "0A".
QString MacAddrToStr(const unsigned char mac[6])
{
    return QString::asprintf("%.2X:%.2X:%.2X:%.2X:%.2X:%.2X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

std::vector<TNetInterface> ListNetInterfaces()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        // errno is copied first because the string building that follows may change it.
        const int code = errno;
        throw EQuenzaError(QStringLiteral("System Error.  Code: %1.\n%2")
                               .arg(code)
                               .arg(QString::fromLocal8Bit(std::strerror(code))));
    }
    // Any socket carries the ethtool query to the interface.
    const int querySocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // A failed querySocket does not stop the listing: permanentAddressOf answers a negative
    // descriptor with an empty address.
    std::vector<TNetInterface> interfaces;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // getifaddrs gives one entry per address, so an interface can appear several times, and an
        // entry may have no address at all. Only the AF_PACKET entry carries the hardware address.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET)
            continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        TNetInterface item;
        item.name = QString::fromLocal8Bit(entry->ifa_name);
        item.index = link->sll_ifindex;
        item.hardwareType = link->sll_hatype;
        // sll_halen may exceed the eight bytes that sll_addr holds, as with InfiniBand, so the
        // copy is cut to the array.
        item.address = QByteArray(reinterpret_cast<const char*>(link->sll_addr),
            std::min<int>(link->sll_halen, sizeof link->sll_addr));
        item.physical = isPhysicalInterface(item.name);
        item.permanentAddress = permanentAddressOf(querySocket, entry->ifa_name);
        interfaces.push_back(item);
    }
    if (querySocket >= 0)
        close(querySocket);
    // The entries, including the names passed to permanentAddressOf, live in this list, so it is
    // freed only after the loop has copied what it needs.
    freeifaddrs(list);
    return interfaces;
}

QString SelectMacAddress(const std::vector<TNetInterface>& interfaces)
{
    QByteArray best;
    // Tuples compare from left to right and false sorts before true. A physical card 3C:… with
    // index 3 ranks (false, false, 3) and beats a bridge 02:… with index 2, ranked (true, true,
    // 2), at the first element.
    std::tuple<bool, bool, int> bestRank;
    for (const TNetInterface& item : interfaces) {
        if (item.hardwareType != ARPHRD_ETHER)
            continue;
        // A Wi-Fi card using a random current address is judged by its permanent one here, so
        // randomisation affects neither the address nor its rank.
        const bool hasPermanent = item.permanentAddress.size() == 6 && !isZeroAddress(item.permanentAddress);
        const QByteArray& address = hasPermanent ? item.permanentAddress : item.address;
        if (address.size() != 6 || isZeroAddress(address))
            continue;
        // Smaller is better.
        const bool locallyAdministered = (static_cast<unsigned char>(address[0]) & 0x02) != 0;
        const auto rank = std::make_tuple(locallyAdministered, !item.physical, item.index);
        // bestRank means nothing until best is filled, hence the first test. On equal ranks the
        // earlier interface stays.
        if (best.isEmpty() || rank < bestRank) {
            best = address;
            bestRank = rank;
        }
    }
    if (best.isEmpty())
        return QString();
    return MacAddrToStr(reinterpret_cast<const unsigned char*>(best.constData()));
}

// A failed listing passes on as EQuenzaError; an empty result means that the listing worked but no
// interface qualified.
QString GetFirstMacAddress()
{
    return SelectMacAddress(ListNetInterfaces());
}

void TakeScreenshot(QImage& image)
{
    if (!guiAppFor("TakeScreenshot"))
        return;
    QScreen* screen = QGuiApplication::primaryScreen();
    // A missing screen and a refused capture both end as a null image, so one test handles them
    // before the caller's image is replaced.
    const QImage capture = screen ? screen->grabWindow(0).toImage() : QImage();
    if (capture.isNull()) {
        AddLog(lolWarn, QStringLiteral("TakeScreenshot / the desktop gave no capture"));
        return;
    }
    image = capture;
}

QString TQtClipboard::GetText()
{
    QClipboard* clipboard = clipboardFor("TQtClipboard.GetText");
    return clipboard ? clipboard->text() : QString();
}

void TQtClipboard::SetText(const QString& text)
{
    if (text.isEmpty())
        return;
    QClipboard* clipboard = clipboardFor("TQtClipboard.SetText");
    if (!clipboard)
        return;
    // Only the end is trimmed: "abc" followed by a space and a line break becomes "abc". Text made
    // up wholly of such characters is cut to nothing and still set, unlike text that was empty
    // from the start.
    qsizetype end = text.size();
    while (end > 0 && text[end - 1].unicode() <= 32)
        --end;
    clipboard->setText(text.left(end));
}

void TQtClipboard::SetHtmlText(const QString& html)
{
    QTextDocument document;
    document.setHtml(html);
    // Going through SetText applies its trimming here too, and HTML without any text leaves the
    // clipboard as it was.
    SetText(document.toPlainText());
}

bool TQtClipboard::HasImage()
{
    QClipboard* clipboard = clipboardFor("TQtClipboard.HasImage");
    const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
    return data && data->hasImage();
}

QImage TQtClipboard::GetImage()
{
    QClipboard* clipboard = clipboardFor("TQtClipboard.GetImage");
    return clipboard ? clipboard->image() : QImage();
}

void TQtClipboard::SetImage(const QImage& image)
{
    if (QClipboard* clipboard = clipboardFor("TQtClipboard.SetImage"))
        clipboard->setImage(image);
}
