#pragma once
// Fixed-width date texts used by the server, the local database and the
// settings file, and their parsers.
//
// A date-time value is a QDateTime in local time with millisecond precision: no
// zone is applied here; what callers pass is written, and parsed text is taken
// as local time. A local time that falls into a daylight-saving gap, which no
// clock there shows, is read as the same moment after the gap (LocalDateTime).
#include "foundation/base/QuenzaError.h"

#include <QDateTime>
#include <QString>
#include <QStringView>

// A date text that does not give a valid date or time.
class EConvertError : public EQuenzaError {
public:
    using EQuenzaError::EQuenzaError;
};

// A date and a time of day as a text names them, with no zone applied.
struct TDateTimeFields {
    QDate Date;
    QTime Time;
};

class TPelkoDateUtil {
public:
    // The formatters write an invalid value as the zero date.
    // "2015-01-01 00:00:00.000"
    static QString FullDatetimeToStr(const QDateTime& aDateTime);
    // "20150101000000000"
    static QString FullDatetimeToStrEx(const QDateTime& aDateTime);
    // Whether aStr is a text FullDatetimeToStrEx writes: 17 digits naming a
    // valid date and time of day.
    static bool IsFullDatetimeStrEx(QStringView aStr);
    // "2015-01-01 00:00:00"
    static QString DatetimeToStr(const QDateTime& aDateTime);

    // The parsers read fixed character positions and ignore what follows (server
    // stamps carry " 00000"). Separator positions are not examined. A text
    // shorter than its form or a field out of range raises EConvertError.
    static QDateTime FullStrToDateTime(const QString& aStr);
    // The same fields without making a local date-time: no zone is asked (a
    // local conversion reads the zone file each time), and a time in a
    // daylight-saving gap stays as written.
    static TDateTimeFields FullStrToFields(const QString& aStr);
    // The local date-time that aFields name. Qt makes one inside a
    // daylight-saving gap invalid, which would show and sort as no date: it is
    // read with the offset in force before the gap instead, which moves it
    // forward by the gap's length (02:30 becomes 03:30).
    static QDateTime LocalDateTime(const TDateTimeFields& aFields);
    static QDateTime FullStrToDateTimeEx(const QString& aStr);
    static QDateTime StrToDateTime(const QString& aStr);
    // "yyyy-mm-dd" (a longer text is fine): that day at 00:00:00.000.
    static QDateTime StrToDate(const QString& aStr);

    // The "no date" value: 1899-12-30 00:00:00.000.
    static QDateTime ZeroDateTime();
    static bool IsZeroDateTime(const QDateTime& aDateTime) { return aDateTime == ZeroDateTime(); }
    // aDateTime.addMSecs(-1); the zero date's answer is made once, as the zero date is.
    static QDateTime JustBefore(const QDateTime& aDateTime);
};
