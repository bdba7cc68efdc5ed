// Peer-supplied file names reduced to a base name inside the chosen folder.
#include "foundation/client/LocalFileName.h"

#include <gtest/gtest.h>

namespace {

TEST(LocalFileNameTest, KeepsOnlyAUsableBaseName)
{
    // The length cases fix a limit of 255 bytes of UTF-8, not of characters, with a short
    // extension kept: 83 syllables of 3 bytes plus ".txt" make 253, and an 84th would make 256; 62
    // emoji of 4 bytes plus ".txt" make 252, with no half character left. A name whose extension
    // alone is too long is cut at the end: "a." and 253 of the 300 letters.
    const std::pair<QString, QString> cases[] = {
        { "report.pdf", "report.pdf" },
        { "보고서 1.txt", "보고서 1.txt" },
        { "../../.bashrc", ".bashrc" },
        { "..\\..\\win.ini", "win.ini" },
        { "/etc/passwd", "passwd" },
        { "a/b\\c/d.txt", "d.txt" },
        { "tab\there\r\n.txt", "tabhere.txt" },
        { QString("nul") + QChar(0) + "byte", "nulbyte" },
        { "..", "" },
        { ".", "" },
        { "dir/", "" },
        { "", "" },
        { "..data", "..data" },
        { QString::fromUtf8("con\u202Egnp.exe"), "congnp.exe" },
        { QString::fromUtf8("\u2066a\u2069\u202Ab\u202C\u200E\u200Fc\u061C.txt"), "abc.txt" },
        { QString(300, u'a'), QString(255, u'a') },
        { QString(100, u'가') + ".txt", QString(83, u'가') + ".txt" },
        { QString::fromUtf8("\U0001F600").repeated(64) + ".txt",
            QString::fromUtf8("\U0001F600").repeated(62) + ".txt" },
        { "a." + QString(300, u'b'), "a." + QString(253, u'b') },
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(SanitizeFileName(name), expected) << name.toStdString();
}

} // namespace
