#include "foundation/base/AppOption.h"

#include "foundation/base/Logger.h"
#include "foundation/base/PrivateFiles.h"
#include "foundation/base/ProtocolSecrets.h"
#include "foundation/base/QuenzaError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <atomic>
#include <memory>

namespace {

const char* const kOptionKeys[aotMaxCount] = {
    "NoticeEnable",
    "NoticeSoundEnable",
    "ChatRoomPosSave",
    "OrgChartShowNickName",
    "D2DUse",
    "DX9Mode",
    "UseUrlSummary",
    "AutoIdleTime",
    "ShowUserPos",
    "EnablePelkoMenu",
    "EnableTestVersion",
    "EnableMsgDel",
    "GWPluginEmailNoti",
    "GWPluginEtcNoti",
    "ClearTypeFontUse",
    "AdvanceMode",
    "FileTailXorByte",
    "LoginGatewayHost",
    "TalkRestPort",
    "TalkNotiPort",
    "MaxReplySize",
    "UpdateServerUrl",
    "UpdateManifestPath",
    "UpdatePackageName",
    "UpdatePublicKeyFile",
    "WebMailHost",
};

QString OptionFilePath()
{
    // The user's Library folder maps to the XDG data folder.
    const QString library = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QString::asprintf("%s/Pelko/%s/%s", qUtf8Printable(library), "Sondric", "option.ini");
}

// The part before the first "="; empty for a line without one, which holds no option.
QStringView KeyOf(const QString& line)
{
    const qsizetype eq = line.indexOf(u'=');
    return eq < 0 ? QStringView() : QStringView(line).left(eq);
}

// The lines of the option file; none when it does not exist.
QStringList ReadOptionLines(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        throw EQuenzaError(QString("Cannot open file \"%1\". %2").arg(path, file.errorString()));
    const QString text = QString::fromUtf8(file.readAll());
    // Lines end with LF, CR LF or CR; a final line break adds no line.
    QStringList lines = text.split(QRegularExpression("\r\n|\r|\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The first line whose key equals `key`, ignoring case; -1 for none.
qsizetype IndexOfKey(const QStringList& lines, const QString& key)
{
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (KeyOf(lines[i]).compare(key, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QString ValueOf(const QStringList& lines, EAppOptionType optionType)
{
    const QString key = TAppOption::OptionKey(optionType);
    const qsizetype i = key.isEmpty() ? -1 : IndexOfKey(lines, key);
    return i < 0 ? QString() : lines[i].mid(lines[i].indexOf(u'=') + 1);
}

std::unique_ptr<TAppOption> gAppOption;

// The file tail XOR byte of the options last loaded or set; -1 before.
std::atomic<int> gFileTailXorByte { -1 };

int TailXorByteFrom(const QString& text)
{
    if (text.isEmpty())
        return kFileTailXorByte;
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok || value < 0 || value > 255) {
        AddLog(lolError,
            QStringLiteral("TAppOption / FileTailXorByte \"%1\" is not 0..255; %2 used")
                .arg(text)
                .arg(kFileTailXorByte));
        return kFileTailXorByte;
    }
    return value;
}

} // namespace

TAppOption::TAppOption()
    : FFilePath(OptionFilePath())
    , FOptionParam(ReadOptionLines(FFilePath))
{
    gFileTailXorByte = TailXorByteFrom(getStrOption(aotFileTailXorByte));
}

TAppOption::~TAppOption()
{
    try {
        store();
    } catch (const std::exception& e) {
        AddLog(lolError, ExceptionLogText("TAppOption.Destroy", e));
    }
}

QString TAppOption::OptionKey(EAppOptionType aOptionType)
{
    return aOptionType < aotMaxCount ? QString::fromLatin1(kOptionKeys[aOptionType]) : QString();
}

QString TAppOption::getStrOption(EAppOptionType aOptionType) const
{
    return ValueOf(FOptionParam, aOptionType);
}

bool TAppOption::getBoolOption(EAppOptionType aOptionType, bool aDefVal) const
{
    const QString text = getStrOption(aOptionType);
    bool isNumber = false;
    const double number = text.toDouble(&isNumber);
    if (isNumber)
        return number != 0;
    if (text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
        return false;
    return aDefVal;
}

int TAppOption::getIntOption(EAppOptionType aOptionType, int aDefVal) const
{
    bool ok = false;
    const int value = getStrOption(aOptionType).toInt(&ok, 10);
    return ok ? value : aDefVal;
}

void TAppOption::setOption(EAppOptionType aOptionType, const QString& aValue)
{
    const QString key = OptionKey(aOptionType);
    if (key.isEmpty())
        return;
    const qsizetype i = IndexOfKey(FOptionParam, key);
    const QString line = key + u'=' + aValue;
    // The file is written, and synced to disk, only when a value changes:
    // several options are set again with the same value at every start.
    if (aValue.isEmpty() ? i < 0 : i >= 0 && FOptionParam[i] == line)
        return;
    if (aValue.isEmpty())
        FOptionParam.removeAt(i);
    else if (i >= 0)
        FOptionParam[i] = line;
    else
        FOptionParam.append(line);
    if (aOptionType == aotFileTailXorByte)
        gFileTailXorByte = TailXorByteFrom(aValue);
    store();
}

void TAppOption::setOption(EAppOptionType aOptionType, bool aValue)
{
    setOption(aOptionType, QStringLiteral("%1").arg(aValue ? -1 : 0));
}

void TAppOption::setOption(EAppOptionType aOptionType, int aValue)
{
    setOption(aOptionType, QString::number(aValue));
}

void TAppOption::store() const
{
    MakePrivateFolder(QFileInfo(FFilePath).absolutePath());
    QByteArray bytes;
    for (const QString& line : FOptionParam)
        bytes += line.toUtf8() + '\n';
    // A temporary file renamed over the old one: a crash never leaves half a file.
    QSaveFile file(FFilePath);
    if (!file.open(QIODevice::WriteOnly)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(bytes) != bytes.size() || !file.commit())
        throw EQuenzaError(QString("Cannot write file \"%1\". %2").arg(FFilePath, file.errorString()));
}

TAppOption& AppOption()
{
    if (!gAppOption)
        gAppOption = std::make_unique<TAppOption>();
    return *gAppOption;
}

void FreeAppOption()
{
    gAppOption.reset();
    gFileTailXorByte = -1;
}

uint8_t FileTailXorByte()
{
    int value = gFileTailXorByte;
    if (value < 0) {
        // Options not loaded yet: read the file without touching them. A value
        // published meanwhile by the options wins.
        const int read = TailXorByteFrom(ValueOf(ReadOptionLines(OptionFilePath()), aotFileTailXorByte));
        value = -1;
        if (gFileTailXorByte.compare_exchange_strong(value, read))
            value = read;
    }
    return uint8_t(value);
}
