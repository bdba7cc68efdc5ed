#pragma once
// What the client needs of the operating system and the desktop: the device's
// MAC address (its identity), the system version, the application icon, the
// clipboard and a screen capture. Whatever the desktop cannot give is a logged
// no-op, never a crash. Clipboard, icon and capture need the GUI thread of a
// QGuiApplication; the rest runs anywhere.
#include <QByteArray>
#include <QImage>
#include <QString>
#include <vector>

// Caches the system version and sets the application icon from "appicon.png"
// (next to the executable). Always true.
bool InitFeatureOfPlatform();
// Sets the icon that windows, the task bar and the launcher show. A relative
// name is taken from the executable's folder; an unreadable file is logged.
void ShowAppIcon(const QString& fileName);
// The cached system version (QSysInfo::productVersion, e.g. 12 / 0 for Debian 12).
int GetOSMajorVersion();
int GetOSMinorVersion();

// ---- Device identity -------------------------------------------------------
// One link-level interface as the system lists it.
struct TNetInterface {
    QString name;
    int index = 0; // ifindex
    unsigned hardwareType = 0; // ARPHRD_*
    QByteArray address; // current hardware address bytes
    bool physical = false; // backed by a device (/sys/class/net/<name>/device)
    QByteArray permanentAddress; // burnt-in address (ethtool); empty when the driver has none
};

// "%.2X:%.2X:%.2X:%.2X:%.2X:%.2X" of six bytes.
QString MacAddrToStr(const unsigned char mac[6]);
// The link-level interfaces of this machine (getifaddrs, AF_PACKET).
// Throws EQuenzaError when the system cannot list them.
std::vector<TNetInterface> ListNetInterfaces();
// The identity address among `interfaces`: of each Ethernet-type interface its
// permanent address when it has a non-zero one, else its current one; zero
// addresses never count. Globally administered addresses before locally
// administered (randomised) ones, then physical before virtual, then the lowest
// ifindex: Wi-Fi address randomisation, a plugged-in USB adapter, docker,
// bridges and VPNs never change the identity. Empty when none qualifies.
QString SelectMacAddress(const std::vector<TNetInterface>& interfaces);
// SelectMacAddress over ListNetInterfaces().
QString GetFirstMacAddress();

// ---- Screen and clipboard --------------------------------------------------
// Fills `image` with a capture of the whole primary screen; leaves it as it is
// (empty) when the desktop gives none (Wayland without a portal, headless).
void TakeScreenshot(QImage& image);

class TQtClipboard {
public:
    TQtClipboard() = delete;
    static QString GetText();
    // Puts the text without its trailing characters of code 32 or less; empty text changes nothing.
    static void SetText(const QString& text);
    // Puts the plain-text rendering of the HTML.
    static void SetHtmlText(const QString& html);
    static bool HasImage();
    static QImage GetImage();
    static void SetImage(const QImage& image);
};
