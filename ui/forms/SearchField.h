#pragma once
// The keys a search field of the windows answers the same everywhere.
class QLineEdit;

// Esc in aField while it holds text clears the text and goes no further, so
// that a dialog holding the field stays open with what the user has picked in
// it. In an empty field Esc goes on to the window as any other key does.
void ClearSearchOnEscape(QLineEdit& aField);
