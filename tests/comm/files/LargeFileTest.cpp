// A 200 MiB file up and down through the agents and the stand-in server: the
// bytes arrive exact and the process's memory stays flat (nothing holds the
// whole file). Generated in the test's temporary folder, removed with it.
#include "TransferFixture.h"

#include "FileCipherReference.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>

#include <iostream>

namespace {

using namespace filetest;

constexpr qint64 kFileSize = qint64(200) << 20;
constexpr qint64 kPiece = qint64(1) << 20;

// Writes the file in pieces, each of its own pattern; its SHA-256 (hex).
QByteArray WriteLargeFile(const QString& aPath)
{
    QFile file(aPath);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // A few extra bytes make the last block a partial one.
    for (qint64 at = 0; at < kFileSize + 7; at += kPiece) {
        const QByteArray piece = Pattern(std::min(kPiece, kFileSize + 7 - at), int(at / kPiece));
        if (file.write(piece) != piece.size())
            return {};
        hash.addData(piece);
    }
    return hash.result().toHex();
}

using LargeFileTest = TransferFixture;

TEST_F(LargeFileTest, TwoHundredMiBTravelExactWithFlatMemory)
{
    const QString source = Folder("large.bin");
    const QByteArray sha = WriteLargeFile(source);
    ASSERT_FALSE(sha.isEmpty());
    const qint64 peakBefore = testsupport::peakResidentKiB();

    QElapsedTimer timer;
    timer.start();
    PostFile("IDT100LARGE", source);
    const auto* up = WaitEnd<THttpUploadStatusMsg>("IDT100LARGE", std::chrono::minutes(5));
    ASSERT_NE(up, nullptr);
    ASSERT_TRUE(up->Success) << up->ErrMsg.toStdString();
    const qint64 uploadMs = timer.restart();

    const QString store = Folder("store");
    DownloadFile("IDT100LARGE", "large.bin", up->DnUrl, store);
    const auto* down = WaitEnd<THttpDownloadStatusMsg>("IDT100LARGE", std::chrono::minutes(5));
    ASSERT_NE(down, nullptr);
    ASSERT_TRUE(down->Success) << down->ErrMsg.toStdString();
    const qint64 downloadMs = timer.elapsed();
    const qint64 peakAfter = testsupport::peakResidentKiB();

    const Json stored = ServerFile(up->DnUrl, "IDT100LARGE");
    EXPECT_EQ(stored["size"], kFileSize + 7);
    EXPECT_EQ(stored["plainSha256"], sha.toStdString());
    EXPECT_EQ(FileSha256Hex(down->SaveFileName), sha);

    std::cout << "200 MiB upload " << uploadMs << " ms, download " << downloadMs << " ms; peak RSS "
              << peakBefore / 1024 << " MiB before, " << peakAfter / 1024 << " MiB after" << std::endl;
    RecordProperty("uploadMs", int(uploadMs));
    RecordProperty("downloadMs", int(downloadMs));
    RecordProperty("peakRssKiB", int(peakAfter));
    // Streaming holds a few buffers of 64 KiB; a file held in memory would add 200 MiB.
    EXPECT_LT(peakAfter - peakBefore, 32 * 1024);
    QFile::remove(source);
    QFile::remove(down->SaveFileName);
}

} // namespace
