#include "ui/chat/SendFileDialog.h"

#include "ui/forms/ModalDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QScreen>
#include <QStandardPaths>
#include <QTreeView>

#include <algorithm>

namespace {

// Wide enough for a name, a size, a type and a date side by side.
constexpr QSize kSendFileDialogSize(820, 500);

// The folder of the last file sent in this run.
QString& LastSendFolder()
{
    static QString folder;
    return folder;
}

} // namespace

std::unique_ptr<QFileDialog> MakeSendFileDialog(QWidget* aParent)
{
    QString folder = LastSendFolder();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!QFileInfo(folder).isDir())
        folder = QDir::homePath();
    auto dialog = std::make_unique<QFileDialog>(aParent, QStringLiteral("전송할 파일 선택"), folder);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setViewMode(QFileDialog::Detail);
    QSize size = kSendFileDialogSize;
    if (const QScreen* screen = aParent ? aParent->screen() : nullptr)
        size = size.boundedTo(screen->availableGeometry().size() * 0.95);
    dialog->resize(size);
    // The name takes the room the size, type and date leave; those are never cut.
    if (auto* list = dialog->findChild<QTreeView*>()) {
        QHeaderView* header = list->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(QHeaderView::ResizeToContents);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
    }
    return dialog;
}

void OpenSendFileChooser(QWidget* aParent, std::function<void(const QString& aPath)> aChosen)
{
    QFileDialog* dialog = MakeSendFileDialog(aParent).release();
    QObject::connect(
        dialog, &QFileDialog::fileSelected, dialog, [chosen = std::move(aChosen)](const QString& aPath) {
            if (aPath.isEmpty())
                return;
            LastSendFolder() = QFileInfo(aPath).absolutePath();
            chosen(aPath);
        });
    OpenModal(dialog);
}
