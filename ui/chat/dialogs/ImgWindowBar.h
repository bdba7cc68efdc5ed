#pragma once
// The bottom bar the image windows share under their picture: a silver line,
// then a 48-px row of the window's own controls followed by a wide default
// button and a narrow one.
#include <QString>

#include <functional>

class QBoxLayout;
class QHBoxLayout;
class QPushButton;
class QWidget;

struct TImgWindowBarButtons {
    QPushButton* Button1;
    QPushButton* Button2;
};

// Adds the line and the row to aLayout; aFillStart puts the window's controls
// (children of aBar) into the row before the buttons are made, so that they
// come first in the focus order too.
TImgWindowBarButtons AddImgWindowBar(QBoxLayout* aLayout, const QString& aButton1Text,
    const QString& aButton2Text, const std::function<void(QWidget* aBar, QHBoxLayout* aRow)>& aFillStart);
