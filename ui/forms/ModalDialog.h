#pragma once
// Showing a dialog modally without a nested event loop.
#include <functional>

class QDialog;

// Shows aDialog modal to the whole program and returns at once; the caller
// reads the outcome from the dialog's `finished`, and the dialog is freed once
// it closes. No event loop runs inside the caller, so nothing that the caller
// belongs to can be freed under it. (QDialog::open() would make the dialog
// modal to its parent window alone, and to nothing when it has none.)
void OpenModal(QDialog* aDialog);
// The same; aAccepted runs when the dialog ends accepted. It runs while the
// dialog lives, so a dialog owned by a window (its parent) reaches nothing
// of a window freed meanwhile: the dialog went with it.
void OpenModal(QDialog* aDialog, std::function<void()> aAccepted);
