// Peer-supplied file names reduced to a base name inside the chosen folder.
#include "foundation/client/LocalFileName.h"

#include <gtest/gtest.h>

namespace {

TEST(LocalFileNameTest, KeepsOnlyAUsableBaseName)
{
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
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(SanitizeFileName(name), expected) << name.toStdString();
}

} // namespace
