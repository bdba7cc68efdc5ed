/*
 * The constructor loads the whole file into an ordered list of sections, the read and write
 * methods work on that list alone, and UpdateFile rebuilds the file from it. Writes that change
 * something set modified_, without which UpdateFile does nothing. Only section headings and
 * key=value lines are held, so comments and stray lines are not part of a rewritten file. Lookups
 * are linear, which suits files of a few entries.
 */
#include "foundation/base/SyncIni.h"

#include "foundation/base/QuenzaError.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <map>

TSyncIni::TSyncIni(const QString& filePath)
    : filePath_(filePath)
{
    QFile file(filePath_);
    if (!file.open(QIODevice::ReadOnly))
        return;
    Section* current = nullptr;
    for (const QByteArray& rawLine : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.startsWith('[') && line.endsWith(']')) {
            sections_.push_back({ line.mid(1, line.size() - 2).trimmed(), {} });
            // push_back may move the sections, so the pointer is taken anew after each one; adding
            // entries to a section does not move the section itself.
            current = &sections_.back();
            continue;
        }
        // The first "=" splits the line, so "a=b=c" gives key "a" and value "b=c". A position of 0
        // is an empty key and -1 no "=" at all; both are skipped, as is a pair before the first
        // heading.
        const qsizetype equals = line.indexOf('=');
        if (!current || equals <= 0 || line.startsWith(';'))
            continue;
        current->entries.push_back({ line.left(equals).trimmed(), line.mid(equals + 1).trimmed() });
    }
}

// A section name may occur twice in a file, so the search goes on past a section that lacks the
// key. The first match in file order wins. The pointer holds until the entries change.
const TSyncIni::Entry* TSyncIni::find(const QString& section, const QString& key) const
{
    for (const Section& s : sections_) {
        if (s.name.compare(section, Qt::CaseInsensitive) != 0)
            continue;
        for (const Entry& entry : s.entries) {
            if (entry.key.compare(key, Qt::CaseInsensitive) == 0)
                return &entry;
        }
    }
    return nullptr;
}

QString TSyncIni::ReadString(const QString& section, const QString& key, const QString& defaultValue) const
{
    const Entry* entry = find(section, key);
    return entry ? entry->value : defaultValue;
}

qint64 TSyncIni::ReadInt64(const QString& section, const QString& key, qint64 defaultValue) const
{
    const Entry* entry = find(section, key);
    // Stays false for a missing key as well as for text such as "12x" or an empty value, so one
    // test covers every case that gives the default.
    bool ok = false;
    const qint64 value = entry ? entry->value.toLongLong(&ok) : 0;
    return ok ? value : defaultValue;
}

bool TSyncIni::ReadBool(const QString& section, const QString& key, bool defaultValue) const
{
    const Entry* entry = find(section, key);
    bool ok = false;
    const qint64 value = entry ? entry->value.toLongLong(&ok) : 0;
    return ok ? value != 0 : defaultValue;
}

TSyncIni::Section* TSyncIni::findSection(const QString& section)
{
    for (Section& s : sections_) {
        if (s.name.compare(section, Qt::CaseInsensitive) == 0)
            return &s;
    }
    return nullptr;
}

// A new key goes into the first section of that name, which is also where find looks first, so the
// value just written is the one read back. An existing key keeps its place and its spelling.
void TSyncIni::WriteString(const QString& section, const QString& key, const QString& value)
{
    Section* target = findSection(section);
    if (!target) {
        sections_.push_back({ section, {} });
        target = &sections_.back();
    }
    for (Entry& entry : target->entries) {
        if (entry.key.compare(key, Qt::CaseInsensitive) == 0) {
            // Writing the value already there leaves the flag alone and so costs no file write,
            // while a change made earlier stays marked.
            modified_ = modified_ || entry.value != value;
            entry.value = value;
            return;
        }
    }
    target->entries.push_back({ key, value });
    modified_ = true;
}

void TSyncIni::WriteInt64(const QString& section, const QString& key, qint64 value)
{
    WriteString(section, key, QString::number(value));
}

void TSyncIni::WriteBool(const QString& section, const QString& key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TSyncIni::UpdateFile()
{
    if (!modified_)
        return;
    QByteArray text;
    for (const Section& section : sections_) {
        if (!text.isEmpty())
            text += '\n';
        text += '[' + section.name.toUtf8() + "]\n";
        for (const Entry& entry : section.entries)
            text += entry.key.toUtf8() + '=' + entry.value.toUtf8() + '\n';
    }
    // QSaveFile writes a temporary file, syncs it and renames it over the old one.
    QSaveFile file(filePath_);
    // The steps run in this order and stop at the first failure: access is narrowed to the owner
    // before any text is written, and the old file is replaced only by commit, the last step.
    if (!file.open(QIODevice::WriteOnly)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(text) != text.size() || !file.commit())
        throw EQuenzaError(file.errorString() + " / filepath : " + filePath_);
    // Reached only after a commit, so a call that threw can be repeated and tries the write again.
    modified_ = false;
}

// The map lock covers just the lookup. The returned reference stays valid after it is released,
// because std::map does not move its nodes and no entry is erased. The absolute path is the key,
// so a relative and an absolute spelling of one file share a lock.
std::mutex& TSyncIni::FileLock(const QString& filePath)
{
    static std::mutex mapLock;
    static std::map<QString, std::mutex> locks;
    const std::lock_guard<std::mutex> guard(mapLock);
    return locks[QFileInfo(filePath).absoluteFilePath()];
}
