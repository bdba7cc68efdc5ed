#pragma once
// The per-user settings' tables in the account's database (core/indv): the
// overall update value, the categories with their tags and the own room
// titles, plus the legacy titles the room table held before. Every operation
// takes the store's single SQL lock itself, so the settings share the
// database safely with the workers that write it; a failing statement
// raises (EDbError).
#include <QString>

#include <functional>

class TDbMgr;
struct sqlite3;

class TIndvSettingStore {
public:
    struct TRoomTitleRow {
        QString RoomId;
        QString Title;
    };
    struct TCategoryRow {
        QString CatId;
        QString UpdTag;
    };

    // The writes of one transaction; exists only inside Write.
    class TWriter {
    public:
        void WriteRoomTitle(const QString& aRoomId, const QString& aTitle);
        void DeleteRoomTitle(const QString& aRoomId);
        void DeleteAllRoomTitles();
        void WriteCategory(const QString& aCatId, const QString& aUpdTag);
        // Marks the room-title category as committed once.
        void MarkRoomTitleCategory(const QString& aCatId);
        void WriteUpdate(const QString& aUpdate);

    private:
        friend class TIndvSettingStore;
        explicit TWriter(sqlite3* aDb)
            : FDb(aDb)
        {
        }
        sqlite3* FDb;
    };

    explicit TIndvSettingStore(TDbMgr& aDBMgr);

    // Creates the four tables when missing.
    void CreateTables();
    // The overall update value; empty when none is stored.
    QString LoadUpdate();
    // The readers hand each row over as it is read, under the lock: the rows
    // before a failing one are kept by the caller.
    void LoadCategories(const std::function<void(const TCategoryRow&)>& aEach);
    void LoadRoomTitles(const std::function<void(const TRoomTitleRow&)>& aEach);
    // The rooms of the room table that still carry a title of their own.
    void LoadLegacyRoomTitles(const std::function<void(const TRoomTitleRow&)>& aEach);
    void ClearLegacyRoomTitles();
    // Runs aWrites as one transaction: all of it or, when it raises, none.
    void Write(const std::function<void(TWriter&)>& aWrites);

private:
    TDbMgr& FDBMgr;
};
