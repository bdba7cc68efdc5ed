// The emoticon picker without any picture on disk says so instead of showing
// a blank box; the text goes once pictures are there.
#include "tests/support/TestSupport.h"
#include "ui/chat/EmoticonPicker.h"

#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <gtest/gtest.h>

namespace {

const QString kEmptyText = QStringLiteral("사용할 수 있는 이모티콘이 없습니다.");

QLabel* EmptyText(TEmoticonPicker& aPicker)
{
    return aPicker.findChild<QLabel*>(QStringLiteral("lbEmoticonEmpty"));
}

TEST(EmoticonPickerEmptyTest, APickerWithoutPicturesSaysSoUntilPicturesArrive)
{
    testsupport::TempHome home;
    QWidget anchor;
    anchor.resize(100, 100);
    anchor.show();
    TEmoticonPicker picker(&anchor);

    TEmoticonCatalogue::TEmoticonList catalogue;
    // An entry whose picture is not on disk counts as none.
    auto missing = std::make_unique<TEmoticon>();
    missing->Name = QStringLiteral("gone.png");
    missing->LocalFilePath = home.path() + QStringLiteral("/gone.png");
    catalogue.emplace(QStringLiteral("basic/gone.png"), std::move(missing));
    picker.Fill(catalogue);
    picker.Popup(&anchor);
    QLabel* empty = EmptyText(picker);
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), kEmptyText);
    EXPECT_EQ(empty->textFormat(), Qt::PlainText);
    EXPECT_FALSE(picker.findChild<QScrollArea*>()->isVisible());

    // The next opening finds a picture.
    const QString file = home.path() + QStringLiteral("/smile.png");
    QImage picture(32, 32, QImage::Format_ARGB32);
    picture.fill(Qt::yellow);
    ASSERT_TRUE(picture.save(file));
    auto smile = std::make_unique<TEmoticon>();
    smile->Name = QStringLiteral("smile.png");
    smile->LocalFilePath = file;
    catalogue.emplace(QStringLiteral("basic/smile.png"), std::move(smile));
    picker.Fill(catalogue);
    EXPECT_FALSE(empty->isVisible());
    EXPECT_TRUE(picker.findChild<QScrollArea*>()->isVisible());
    EXPECT_EQ(picker.Emoticons().size(), 1u);
}

} // namespace
