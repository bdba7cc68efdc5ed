#include "foundation/base/PelkoDateUtil.h"

#include <algorithm>

namespace {

// The value of one digit position: the character's code minus that of "0",
// kept to 16 bits. Non-digits are not rejected here; the field range check is.
uint16_t Digits(const QString& text, int from, int count)
{
    uint16_t value = 0;
    for (int i = from; i < from + count; ++i)
        value = uint16_t(value * 10 + uint16_t(text.at(i).unicode() - u'0'));
    return value;
}

void RequireLength(const QString& text, int length)
{
    if (text.size() < length)
        throw EConvertError(QString("'%1' is not a valid date and time").arg(text));
}

TDateTimeFields EncodeFields(const QString& text, uint16_t year, uint16_t month, uint16_t day,
    uint16_t hour = 0, uint16_t minute = 0, uint16_t second = 0, uint16_t msec = 0)
{
    // QDate accepts years Qt can hold; the text forms only have 1..9999.
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, msec);
    if (year < 1 || year > 9999 || !date.isValid() || hour > 23 || minute > 59 || second > 59 || msec > 999
        || !time.isValid())
        throw EConvertError(QString("'%1' is not a valid date and time").arg(text));
    return { date, time };
}

QDateTime Encode(const QString& text, uint16_t year, uint16_t month, uint16_t day, uint16_t hour = 0,
    uint16_t minute = 0, uint16_t second = 0, uint16_t msec = 0)
{
    return TPelkoDateUtil::LocalDateTime(EncodeFields(text, year, month, day, hour, minute, second, msec));
}

// An invalid value (no date given) is written as the zero date, so what is
// written always parses back.
QDateTime Writable(const QDateTime& value)
{
    return value.isValid() ? value : TPelkoDateUtil::ZeroDateTime();
}

} // namespace

QString TPelkoDateUtil::FullDatetimeToStr(const QDateTime& aDateTime)
{
    const QDateTime value = Writable(aDateTime);
    const QDate d = value.date();
    const QTime t = value.time();
    return QString::asprintf("%.4d-%.2d-%.2d %.2d:%.2d:%.2d.%.3d", d.year(), d.month(), d.day(), t.hour(),
        t.minute(), t.second(), t.msec());
}

QString TPelkoDateUtil::FullDatetimeToStrEx(const QDateTime& aDateTime)
{
    const QDateTime value = Writable(aDateTime);
    const QDate d = value.date();
    const QTime t = value.time();
    return QString::asprintf("%.4d%.2d%.2d%.2d%.2d%.2d%.3d", d.year(), d.month(), d.day(), t.hour(),
        t.minute(), t.second(), t.msec());
}

bool TPelkoDateUtil::IsFullDatetimeStrEx(QStringView aStr)
{
    constexpr qsizetype kDigits = 17;
    if (aStr.size() != kDigits || !std::all_of(aStr.begin(), aStr.end(), [](QChar aChar) {
            return aChar.isDigit() && aChar.unicode() < 128;
        }))
        return false;
    const auto field = [&](qsizetype aFrom, qsizetype aLength) { return aStr.mid(aFrom, aLength).toInt(); };
    return QDate::isValid(field(0, 4), field(4, 2), field(6, 2))
        && QTime::isValid(field(8, 2), field(10, 2), field(12, 2), field(14, 3));
}

QString TPelkoDateUtil::DatetimeToStr(const QDateTime& aDateTime)
{
    const QDateTime value = Writable(aDateTime);
    const QDate d = value.date();
    const QTime t = value.time();
    return QString::asprintf(
        "%.4d-%.2d-%.2d %.2d:%.2d:%.2d", d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
}

QDateTime TPelkoDateUtil::FullStrToDateTime(const QString& aStr)
{
    return LocalDateTime(FullStrToFields(aStr));
}

TDateTimeFields TPelkoDateUtil::FullStrToFields(const QString& aStr)
{
    RequireLength(aStr, 23);
    return EncodeFields(aStr, Digits(aStr, 0, 4), Digits(aStr, 5, 2), Digits(aStr, 8, 2), Digits(aStr, 11, 2),
        Digits(aStr, 14, 2), Digits(aStr, 17, 2), Digits(aStr, 20, 3));
}

QDateTime TPelkoDateUtil::LocalDateTime(const TDateTimeFields& aFields)
{
    const QDateTime local(aFields.Date, aFields.Time);
    if (local.isValid() || !aFields.Date.isValid() || !aFields.Time.isValid())
        return local;
    // Gaps are far apart: the day before at the same time has the offset of before the gap.
    const int offsetBefore = QDateTime(aFields.Date.addDays(-1), aFields.Time).offsetFromUtc();
    return QDateTime(aFields.Date, aFields.Time, Qt::OffsetFromUTC, offsetBefore).toLocalTime();
}

QDateTime TPelkoDateUtil::FullStrToDateTimeEx(const QString& aStr)
{
    RequireLength(aStr, 17);
    return Encode(aStr, Digits(aStr, 0, 4), Digits(aStr, 4, 2), Digits(aStr, 6, 2), Digits(aStr, 8, 2),
        Digits(aStr, 10, 2), Digits(aStr, 12, 2), Digits(aStr, 14, 3));
}

QDateTime TPelkoDateUtil::StrToDateTime(const QString& aStr)
{
    RequireLength(aStr, 19);
    return Encode(aStr, Digits(aStr, 0, 4), Digits(aStr, 5, 2), Digits(aStr, 8, 2), Digits(aStr, 11, 2),
        Digits(aStr, 14, 2), Digits(aStr, 17, 2));
}

QDateTime TPelkoDateUtil::StrToDate(const QString& aStr)
{
    RequireLength(aStr, 10);
    return Encode(aStr, Digits(aStr, 0, 4), Digits(aStr, 5, 2), Digits(aStr, 8, 2));
}

QDateTime TPelkoDateUtil::ZeroDateTime()
{
    // Every stored row and every new member starts from this value, so it is made
    // once: building a local date-time asks the zone each time. No zone of the
    // time zone database changed its offset within a day of 1899-12-30, so the
    // value (standard time, valid) is the same whatever zone is in force later.
    static const QDateTime zero(QDate(1899, 12, 30), QTime(0, 0));
    return zero;
}

QDateTime TPelkoDateUtil::JustBefore(const QDateTime& aDateTime)
{
    static const QDateTime beforeZero = ZeroDateTime().addMSecs(-1);
    // Fields, not ==: an instant comparison asks the zone when the daylight flags differ.
    const QDateTime zero = ZeroDateTime();
    if (aDateTime.timeSpec() == Qt::LocalTime && aDateTime.date() == zero.date()
        && aDateTime.time() == zero.time())
        return beforeZero;
    return aDateTime.addMSecs(-1);
}
