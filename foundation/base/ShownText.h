#pragma once
// Text of other users and of the server as a window shows it. A name may carry
// the marks that reorder what follows them ("\u202Eexe.txt" shows as
// "txt.exe"), and a message may be megabytes long: what a row or a title
// measures is a bounded summary of it. Only what is shown changes; what is
// stored and sent stays as it came.
#include <QString>

// The characters a one-line summary keeps: more than any row or title shows.
inline constexpr qsizetype kShownSummaryChars = 300;
// The characters a text of a few lines keeps (a notice's body).
inline constexpr qsizetype kShownLinesChars = 1000;

// The first aMaxChars characters of aText; a pair of surrogates is not split.
QString TextStart(const QString& aText, qsizetype aMaxChars);
// A mark or embedding that changes the order text shows in.
bool IsBidiControl(char32_t aCode);
// aText without those marks.
QString WithoutBidiControls(const QString& aText);
// The first aMaxChars characters of aText (a pair of surrogates is not split),
// without those marks, on one line: what a row, a title or a caption measures.
QString ShownLine(const QString& aText, qsizetype aMaxChars = kShownSummaryChars);
// The same with its line breaks kept.
QString ShownLines(const QString& aText, qsizetype aMaxChars = kShownLinesChars);
