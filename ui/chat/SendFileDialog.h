#pragma once
// The file dialog of the chat window's file button: it opens in the folder a
// file was last sent from, or the user's documents, at a size where its
// columns read.
#include <QString>

#include <functional>
#include <memory>

class QFileDialog;
class QWidget;

// The dialog, set up and not yet shown.
std::unique_ptr<QFileDialog> MakeSendFileDialog(QWidget* aParent);
// Shows the dialog modally and returns at once; aChosen hears the file once
// the user chose one, and its folder is where the dialog opens next time. The
// dialog belongs to aParent and goes with it, aChosen unheard.
void OpenSendFileChooser(QWidget* aParent, std::function<void(const QString& aPath)> aChosen);
