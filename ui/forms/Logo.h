#pragma once
// The program's word mark, drawn at run time in the size and colour a window
// needs (title bars, the sign-in screens).
#include <QColor>
#include <QPixmap>
#include <QSize>

QPixmap MakeLogoPixmap(const QSize& aSize, const QColor& aColor);
