#include "foundation/base/AppOption.h"

#include "foundation/base/Exception.h"
#include "foundation/base/Logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <memory>

namespace {

const char* const kOptionKeys[aotMaxCount] = {
    "NoticeEnable",    "NoticeSoundEnable", "ChatRoomPosSave",   "OrgChartShowNickName",
    "D2DUse",          "DX9Mode",           "UseUrlSummary",     "AutoIdleTime",
    "ShowUserPos",     "EnablePelkoMenu",   "EnableTestVersion", "EnableMsgDel",
    "GWPluginEmailNoti", "GWPluginEtcNoti", "ClearTypeFontUse",  "AdvanceMode",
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

std::unique_ptr<TAppOption> gAppOption;

} // namespace

TAppOption::TAppOption() : FFilePath(OptionFilePath())
{
    QFile file(FFilePath);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly))
        throw EQuenzaError(QString("Cannot open file \"%1\". %2").arg(FFilePath, file.errorString()));
    const QString text = QString::fromUtf8(file.readAll());
    // Lines end with LF, CR LF or CR; a final line break adds no line.
    FOptionParam = text.split(QRegularExpression("\r\n|\r|\n"));
    if (!FOptionParam.isEmpty() && FOptionParam.last().isEmpty())
        FOptionParam.removeLast();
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

qsizetype TAppOption::IndexOfKey(const QString& aKey) const
{
    for (qsizetype i = 0; i < FOptionParam.size(); ++i)
        if (KeyOf(FOptionParam[i]).compare(aKey, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QString TAppOption::getStrOption(EAppOptionType aOptionType) const
{
    const QString key = OptionKey(aOptionType);
    const qsizetype i = key.isEmpty() ? -1 : IndexOfKey(key);
    return i < 0 ? QString() : FOptionParam[i].mid(FOptionParam[i].indexOf(u'=') + 1);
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
    const qsizetype i = IndexOfKey(key);
    if (aValue.isEmpty()) {
        if (i >= 0)
            FOptionParam.removeAt(i);
    } else if (i >= 0) {
        FOptionParam[i] = key + u'=' + aValue;
    } else {
        FOptionParam.append(key + u'=' + aValue);
    }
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
    QDir().mkpath(QFileInfo(FFilePath).absolutePath());
    QByteArray bytes;
    for (const QString& line : FOptionParam)
        bytes += line.toUtf8() + '\n';
    // A temporary file renamed over the old one: a crash never leaves half a file.
    QSaveFile file(FFilePath);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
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
}
