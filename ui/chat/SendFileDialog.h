#pragma once
// The file dialog of the chat window's file button: it opens in the folder a
// file was last sent from, or the user's documents, at a size where its
// columns read.
#include <QString>

#include <memory>

class QFileDialog;
class QWidget;

// The dialog, set up and not yet shown.
std::unique_ptr<QFileDialog> MakeSendFileDialog(QWidget* aParent);
// Asks for a file to send; empty when cancelled. The chosen file's folder is
// where the dialog opens next time.
QString ChooseFileToSend(QWidget* aParent);
