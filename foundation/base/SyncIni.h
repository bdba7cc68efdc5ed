#pragma once
// The small ini files in the account folder that remember where the sync
// agents stopped: msgsync.ini (message sequence numbers) and profilesync.ini
// (profile and state change dates). The agents and the local store's restore
// read and write them through this one class, so both agree on the format
// (other small ini files, such as the image viewer's window place, use it too):
//
//   [MsgSyncAgent]
//   LastPrivSeq=120
//   LastCommSeq=-1
//   RestoreMode=1
//
// Lines are UTF-8; keys and sections compare without regard to case; the whole
// file is replaced atomically (temp file, fsync, rename) on UpdateFile.
#include <QString>
#include <QStringList>
#include <mutex>
#include <vector>

namespace syncini {

inline const QString kMsgSyncFileName = QStringLiteral("msgsync.ini");
inline const QString kMsgSyncSection = QStringLiteral("MsgSyncAgent");
inline const QString kLastPrivSeq = QStringLiteral("LastPrivSeq");
inline const QString kLastCommSeq = QStringLiteral("LastCommSeq");

inline const QString kProfileSyncFileName = QStringLiteral("profilesync.ini");
inline const QString kProfileSyncSection = QStringLiteral("ProfileSyncAgent");
inline const QString kLastDomProfDate = QStringLiteral("LastDomProfDate");
inline const QString kLastDomStaDate = QStringLiteral("LastDomStaDate");

inline const QString kRestoreMode = QStringLiteral("RestoreMode");

// The server's date text of "no change seen yet".
inline const QString kDefaultSyncDate = QStringLiteral("2015-01-01 00:00:00.000 00000");

} // namespace syncini

// One ini file held in memory. Reading never fails: a missing or unreadable
// file reads as empty, a missing key or a value of the wrong kind gives the
// default. Not thread-safe by itself: hold FileLock(path) around load, change
// and UpdateFile when several threads use the same file.
class TSyncIni {
public:
    explicit TSyncIni(const QString& filePath);

    const QString& FileName() const { return filePath_; }

    QString ReadString(const QString& section, const QString& key, const QString& defaultValue) const;
    qint64 ReadInt64(const QString& section, const QString& key, qint64 defaultValue) const;
    // "0" is false, any other whole number true; anything else gives the default.
    bool ReadBool(const QString& section, const QString& key, bool defaultValue) const;

    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInt64(const QString& section, const QString& key, qint64 value);
    void WriteBool(const QString& section, const QString& key, bool value); // "1" or "0"

    // Writes the file when something changed since loading; raises EQuenzaError
    // when it cannot be written (the old file then stays as it was).
    void UpdateFile();

    // The process-wide lock of one ini file, shared by everyone who uses it.
    static std::mutex& FileLock(const QString& filePath);

private:
    struct Entry {
        QString key;
        QString value;
    };
    struct Section {
        QString name;
        std::vector<Entry> entries;
    };

    Section* findSection(const QString& section);
    const Entry* find(const QString& section, const QString& key) const;

    QString filePath_;
    std::vector<Section> sections_;
    bool modified_ = false;
};
