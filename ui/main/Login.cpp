#include "ui/main/Login.h"

#include "ui/forms/Logo.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kMaxInputLength = 50;

// Row heights in legacy mode and otherwise (0: hidden).
struct TRowHeights {
    int Legacy;
    int NotLegacy;
};
constexpr TRowHeights kRowHeights[7]
    = { { 33, 38 }, { 0, 22 }, { 0, 26 }, { 20, 0 }, { 22, 0 }, { 36, 0 }, { 20, 0 } };

QWidget* MakeRow(QWidget* aParent, QVBoxLayout* aList, QWidget* aContent, const char* aName)
{
    auto* row = new QWidget(aParent);
    row->setObjectName(QLatin1String(aName));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    if (aContent) {
        layout->addWidget(aContent);
        layout->addStretch(1);
    }
    aList->addWidget(row);
    return row;
}

} // namespace

TfmLogin::TfmLogin(QWidget* aParent)
    : QWidget(aParent)
{
    setObjectName(QStringLiteral("fmLogin"));
    auto* outer = new QVBoxLayout(this);
    auto* centre = new QWidget(this);
    centre->setFixedWidth(276);
    outer->addWidget(centre, 0, Qt::AlignHCenter | Qt::AlignTop);
    outer->addStretch(1);
    auto* centreLayout = new QVBoxLayout(centre);
    centreLayout->setContentsMargins(0, 0, 0, 0);
    centreLayout->setSpacing(0);

    auto* logo = new QLabel(centre);
    logo->setObjectName(QStringLiteral("Image2"));
    logo->setFixedSize(276, 70);
    logo->setPixmap(MakeLogoPixmap(logo->size(), QColor::fromRgba(0xFF3295E6)));
    centreLayout->addWidget(logo);

    FLyLoginProcessing = new QWidget(centre);
    FLyLoginProcessing->setObjectName(QStringLiteral("lyLoginProcessing"));
    auto* processing = new QVBoxLayout(FLyLoginProcessing);
    auto* processingText = new QLabel(QStringLiteral("로그인 중입니다."), FLyLoginProcessing);
    processingText->setAlignment(Qt::AlignCenter);
    processing->addWidget(processingText);
    auto* busy = new QProgressBar(FLyLoginProcessing);
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(45, 8);
    processing->addWidget(busy, 0, Qt::AlignHCenter);
    processing->addStretch(1);
    centreLayout->addWidget(FLyLoginProcessing);
    FLyLoginProcessing->hide();

    FLbItems = new QWidget(centre);
    FLbItems->setObjectName(QStringLiteral("lbItems"));
    auto* list = new QVBoxLayout(FLbItems);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    centreLayout->addWidget(FLbItems);

    auto* title = new QLabel(QStringLiteral("인증을 위해 사용자 정보를 입력해주세요."), FLbItems);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    auto* notice = new QLabel(QStringLiteral("디바이스 인증이 필요합니다."), FLbItems);
    notice->setObjectName(QStringLiteral("lbNoticeDeviceAuth"));
    auto* mailLabel = new QLabel(QStringLiteral("이메일 주소"), FLbItems);
    edtEMail = new QLineEdit(FLbItems);
    edtEMail->setObjectName(QStringLiteral("edtEMail"));
    edtEMail->setFixedSize(200, 26);
    edtEMail->setPlaceholderText(QStringLiteral("이메일 주소 입력"));
    edtEMail->setMaxLength(kMaxInputLength);
    lbPassword = new QLabel(QStringLiteral("비밀번호"), FLbItems);
    lbPassword->setObjectName(QStringLiteral("lbPassword"));
    edtPassword = new QLineEdit(FLbItems);
    edtPassword->setObjectName(QStringLiteral("edtPassword"));
    edtPassword->setFixedSize(200, 26);
    edtPassword->setEchoMode(QLineEdit::Password);
    edtPassword->setPlaceholderText(QStringLiteral("비밀번호 입력"));
    edtPassword->setMaxLength(kMaxInputLength);
    chkAutoLogin = new QCheckBox(QStringLiteral("실행 시 자동 로그인"), FLbItems);
    chkAutoLogin->setObjectName(QStringLiteral("chkAutoLogin"));
    btnLogin = new QPushButton(QStringLiteral("확인"), FLbItems);
    btnLogin->setObjectName(QStringLiteral("btnLogin"));
    btnLogin->setFixedSize(82, 33);

    FRows[0] = MakeRow(FLbItems, list, nullptr, "ListBoxItem2");
    FRows[1] = MakeRow(FLbItems, list, title, "ListBoxItem3");
    FRows[2] = MakeRow(FLbItems, list, notice, "ListBoxItem4");
    FRows[3] = MakeRow(FLbItems, list, mailLabel, "ListBoxItem9");
    MakeRow(FLbItems, list, edtEMail, "ListBoxItem5")->setFixedHeight(36);
    FRows[4] = MakeRow(FLbItems, list, lbPassword, "ListBoxItem11");
    FRows[5] = MakeRow(FLbItems, list, edtPassword, "ListBoxItem10");
    FRows[6] = MakeRow(FLbItems, list, chkAutoLogin, "ListBoxItem8");
    MakeRow(FLbItems, list, nullptr, "ListBoxItem6")->setFixedHeight(16);
    QWidget* buttonRow = MakeRow(FLbItems, list, nullptr, "ListBoxItem7");
    buttonRow->layout()->addWidget(btnLogin);
    buttonRow->layout()->setAlignment(btnLogin, Qt::AlignHCenter);
    setLegacy(false);

    connect(edtEMail, &QLineEdit::textEdited, this, [this] {
        if (FMailInputKeyDownEvent)
            FMailInputKeyDownEvent();
    });
    connect(edtEMail, &QLineEdit::returnPressed, this, [this] {
        btnLogin->setFocus();
        btnLogin->click();
    });
    connect(edtPassword, &QLineEdit::returnPressed, btnLogin, &QPushButton::click);
}

void TfmLogin::setLegacy(bool aValue)
{
    if (aValue == FLegacy)
        return;
    FLegacy = aValue;
    for (int i = 0; i < 7; ++i) {
        const int height = aValue ? kRowHeights[i].Legacy : kRowHeights[i].NotLegacy;
        FRows[i]->setFixedHeight(height);
        FRows[i]->setVisible(height > 0);
    }
}

void TfmLogin::setIsLoginProcessing(bool aValue)
{
    if (aValue == FIsLoginProcessing)
        return;
    FIsLoginProcessing = aValue;
    FLyLoginProcessing->setVisible(aValue);
    FLbItems->setVisible(!aValue);
}
