#pragma once
// Fixture of the table tests: a store on a real file in a temporary account
// folder with a fixed clock, a second plain connection to look at the rows the
// store wrote, and a builder of chat messages as the server sends them.
#include "StoreTestSupport.h"

#include "foundation/base/PelkoDateUtil.h"
#include "tests/foundation/client/QtPrinters.h"

#include <memory>

inline void PrintTo(const QDateTime& value, std::ostream* out)
{
    *out << TPelkoDateUtil::FullDatetimeToStr(value).toStdString();
}

namespace storetest {

using Json = nlohmann::ordered_json;

inline const QDateTime kNow(QDate(2024, 5, 6), QTime(7, 8, 9, 10));
inline const QString kMe = kTalkId + '#' + kUserId; // "0123#kim@example.com"
inline const QString kLee = QStringLiteral("0456#lee@example.com");
inline const QString kPark = QStringLiteral("0789#park@example.com");

inline QDateTime At(const char* text)
{
    return TPelkoDateUtil::FullStrToDateTime(QString::fromLatin1(text));
}

// A written message of `from` to `to` as the server stores it.
inline Json ChatMsg(const QString& id, const QString& from, const QString& to, const char* date,
    const QString& body = QStringLiteral("hello"), int rcnt = 1)
{
    Json msg;
    msg["mcmd"] = "imsg";
    msg["id"] = id.toStdString();
    msg["from"] = from.toStdString();
    msg["fromn"] = "김철수";
    msg["stid"] = "ST-OTHER";
    msg["to"] = to.toStdString();
    msg["scmd"] = "wr";
    msg["type"] = "TEXT";
    msg["body"] = body.toStdString();
    msg["rcnt"] = rcnt;
    if (date)
        msg["date"] = date;
    return msg;
}

class TablesTest : public testing::Test {
protected:
    TablesTest()
        : store_(std::make_unique<TTestDbMgr>(AccountFolder(dir_)))
    {
        store_->SetClock([] { return kNow; });
        store_->SQLConn(); // creates the file, so raw() can look at it
    }

    TTestDbMgr& store() { return *store_; }
    RawDb& raw()
    {
        if (!raw_)
            raw_ = std::make_unique<RawDb>(dir_.filePath("QuenzaV2.db3"));
        return *raw_;
    }

    QTemporaryDir dir_;
    std::unique_ptr<TTestDbMgr> store_;
    std::unique_ptr<RawDb> raw_;
};

} // namespace storetest
