// The encrypted file stream against the cipher computed by the openssl
// command line, read and written in the piece sizes an HTTP client uses.
#include "comm/files/EncFileStream.h"

#include "FileCipherReference.h"
#include "foundation/base/QuenzaError.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace filetest;

// Compares TEncFileStream in both directions with reference bytes from Transform. Opened with
// true, the stream reads a plain file and hands out its cipher; opened with false, it takes cipher
// and writes the plain file. Upload tests mostly drain the stream through ReadAll, while download
// tests write pieces and then call Finish, which completes the file. Sizes and pieces are chosen
// to fall on and beside the 16-byte block edges, where carried-over bytes could be lost or
// shifted.
const QString kKey = QStringLiteral("0123456789abcdef");

class EncFileStreamTest : public ::testing::Test {
protected:
    QString Path(const QString& aName) const { return dir.filePath(aName); }

    // Uses the same file name each time, so a second call in a test replaces the earlier content;
    // streams on the old file should be gone by then.
    QString WritePlain(const QByteArray& aData)
    {
        const QString path = Path("plain.bin");
        // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_TRUE(testsupport::writeFile(path, aData.toStdString()));
        return path;
    }

    // The whole upload body, read in pieces of aPiece bytes.
    static QByteArray ReadAll(TEncFileStream& aStream, qint64 aPiece)
    {
        QByteArray body;
        std::vector<char> buffer(static_cast<size_t>(aPiece));
        for (;;) {
            const qint64 n = aStream.read(buffer.data(), aPiece);
            EXPECT_GE(n, 0) << aStream.errorString().toStdString();
            // Both the end (0) and an error (-1) stop the loop, but only the error fails the check
            // above.
            if (n <= 0)
                return body;
            body.append(buffer.data(), n);
        }
    }

    QTemporaryDir dir;
};

TEST_F(EncFileStreamTest, UploadBodyIsTheFileCipherWhateverThePieceSize)
{
    // Sizes around the block edges; pieces smaller than a block must not end
    // the body early, odd ones must not shift it.
    for (const qsizetype size : { 0, 1, 15, 16, 17, 33, 38, 1000, 70000 }) {
        const QByteArray plain = Pattern(size, int(size));
        const QByteArray expected = Transform(plain, kKey, true);
        // The cipher is as long as the plain text, with no padding: 17 bytes stay 17. That is why
        // the stream can announce the file's own size as the body size.
        ASSERT_EQ(expected.size(), size);
        const QString path = WritePlain(plain);
        for (const qint64 piece : { 1, 5, 16, 100, 65536 }) {
            TEncFileStream stream(path, kKey, true);
            EXPECT_EQ(stream.size(), size);
            EXPECT_EQ(ReadAll(stream, piece), expected) << "size " << size << ", pieces of " << piece;
        }
    }
}

TEST_F(EncFileStreamTest, ShortReadsHandOutBytesWhileTheFileHasThem)
{
    const QByteArray plain = Pattern(1000);
    const QByteArray expected = Transform(plain, kKey, true);
    TEncFileStream stream(WritePlain(plain), kKey, true);
    char buffer[100];
    ASSERT_EQ(stream.read(buffer, 100), 100);
    EXPECT_EQ(QByteArray(buffer, 100), expected.left(100));
    // The first read ended inside the block of bytes 96 to 111, so these three bytes must come
    // from the rest of that block.
    ASSERT_EQ(stream.read(buffer, 3), 3);
    EXPECT_EQ(QByteArray(buffer, 3), expected.mid(100, 3));
    EXPECT_EQ(stream.pos(), 103);
}

TEST_F(EncFileStreamTest, UploadRewindsForASecondSend)
{
    const QByteArray plain = Pattern(100);
    const QByteArray expected = Transform(plain, kKey, true);
    TEncFileStream stream(WritePlain(plain), kKey, true);
    EXPECT_EQ(ReadAll(stream, 7), expected);
    // Each pass leaves the stream at its end, so the seeks before the last go backwards. 40 and 37
    // land inside the third block, 99 leaves one byte, and 100 is a valid position with an empty
    // rest.
    for (const qint64 pos : { 0, 40, 37, 99, 100 }) {
        ASSERT_TRUE(stream.seek(pos));
        EXPECT_EQ(ReadAll(stream, 9), expected.mid(pos)) << "from " << pos;
    }
    EXPECT_FALSE(stream.seek(101));
}

TEST_F(EncFileStreamTest, UploadFailsWhenTheFileShrinksWhileSent)
{
    const QString path = WritePlain(Pattern(4096));
    TEncFileStream stream(path, kKey, true);
    char buffer[1024];
    ASSERT_EQ(stream.read(buffer, 1024), 1024);
    ASSERT_TRUE(QFile::resize(path, 2000));
    // Never the end of the body (0): the body's announced size is no longer there.
    qint64 n;
    // Bytes that are still available may come out first, so the loop runs on to the first read
    // that gives none.
    while ((n = stream.read(buffer, 1024)) > 0) { }
    EXPECT_EQ(n, -1);
}

TEST_F(EncFileStreamTest, DownloadDecryptsWhateverPiecesTheReplyArrivesIn)
{
    struct Case {
        qsizetype size;
        std::vector<qsizetype> pieces; // cycled
    };
    // 38 is two blocks and 6 bytes, 70001 is 4375 blocks and 1 byte. Pieces of 16383 are one byte
    // short of 1024 blocks, so each cut falls at another place in a block. The pair 65536 and 5 is
    // followed by the remaining 4460 bytes.
    const Case cases[] = {
        { 38, { 38 } },
        { 38, { 7, 30, 1 } },
        { 38, { 1 } },
        { 0, { 1 } },
        { 15, { 15 } },
        { 16, { 3, 13 } },
        { 33, { 32, 1 } },
        { 70001, { 65536, 5 } },
        { 70001, { 16383 } },
        { 200000, { 100000 } },
    };
    for (const Case& c : cases) {
        const QByteArray plain = Pattern(c.size, 3);
        const QByteArray cipher = Transform(plain, kKey, true);
        const QString path = Path("received.bin");
        {
            // The inner scope destroys the stream before the file is read back. The cases share
            // one path, so the empty case after 38 bytes also needs the old content to be gone.
            TEncFileStream stream(path, kKey, false);
            qsizetype at = 0;
            // Empty input writes nothing at all; Finish alone must then leave an empty file.
            for (size_t i = 0; at < cipher.size(); ++i) {
                const qsizetype n = std::min(c.pieces[i % c.pieces.size()], cipher.size() - at);
                ASSERT_EQ(stream.write(cipher.constData() + at, n), n);
                at += n;
            }
            // Before Finish, size already counts every byte received, including a last partial
            // block that is not yet in the file.
            EXPECT_EQ(stream.size(), c.size);
            ASSERT_TRUE(stream.Finish()) << stream.errorString().toStdString();
        }
        EXPECT_EQ(QByteArray::fromStdString(testsupport::readFile(path)), plain) << "size " << c.size;
    }
}

TEST_F(EncFileStreamTest, DownloadWritesOnlyWholeBlocksUntilTheTransferEnds)
{
    const QByteArray plain = Pattern(38);
    const QByteArray cipher = Transform(plain, kKey, true);
    const QString path = Path("received.bin");
    TEncFileStream stream(path, kKey, false);
    ASSERT_EQ(stream.write(cipher.left(7)), 7);
    // Looks at the file on disk while the stream is still open: 7 bytes make no block, so nothing
    // is there yet.
    EXPECT_EQ(QFile(path).size(), 0);
    ASSERT_EQ(stream.write(cipher.mid(7, 30)), 30);
    // 7 and 30 make 37 bytes: two whole blocks are written and 5 bytes held back.
    EXPECT_EQ(QByteArray::fromStdString(testsupport::readFile(path)), plain.left(32));
    ASSERT_EQ(stream.write(cipher.mid(37)), 1);
    // The last byte makes 6 held back, still no block; only Finish writes them.
    EXPECT_EQ(QFile(path).size(), 32);
    ASSERT_TRUE(stream.Finish());
    EXPECT_EQ(QByteArray::fromStdString(testsupport::readFile(path)), plain);
}

TEST_F(EncFileStreamTest, OpeningErrors)
{
    const QString plain = WritePlain(Pattern(10));
    try {
        // The constructor itself must throw, so FAIL is reached only if it accepts the key.
        TEncFileStream stream(plain, QStringLiteral("short"), true);
        FAIL() << "a key of 5 bytes was taken";
    } catch (const EQuenzaError& e) {
        EXPECT_EQ(e.message(), "Invalid AES-Key size");
    }
    EXPECT_THROW(TEncFileStream(Path("missing.bin"), kKey, true), EQuenzaError);
    // A download creates its file but not the folders above it.
    EXPECT_THROW(TEncFileStream(Path("no/such/folder/x.bin"), kKey, false), EQuenzaError);
}

TEST(FileKeyTest, IsTheHashOfTalkPartMessageIdAndSecret)
{
    // The parts are joined without a separator, and an empty secret adds nothing.
    EXPECT_EQ(MakeFileKey("T100", "IDT10020240101120000001", ""), FileKey("T100IDT10020240101120000001"));
    EXPECT_EQ(MakeFileKey("T100", "ID1", "roomsecret"), FileKey("T100ID1roomsecret"));
    EXPECT_EQ(MakeFileKey("0000", "ID1", "").size(), 16);
}

} // namespace
