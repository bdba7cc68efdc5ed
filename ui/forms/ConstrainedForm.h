#pragma once
// Bases of the program's borderless top-level windows.
//
// TConstrainedForm keeps a minimum size (the window system enforces it while
// the user resizes), offers minimising for custom title bars and remembers the
// work area of its display for an off-screen check. Shown, it fits into the
// work area of its screen (FitInWorkArea), its minimum size bounded by it. TLogForm also runs the
// process's logger for as long as the window lives.
#include "foundation/base/Logger.h"

#include <QRect>
#include <QString>
#include <QWidget>

class TConstrainedForm : public QWidget {
public:
    explicit TConstrainedForm(QWidget* aParent = nullptr);

    // 0 means no minimum.
    void SetMinSize(int aMinWidth, int aMinHeight);
    int MinWidth() const { return FMinWidth; }
    int MinHeight() const { return FMinHeight; }

    // The title bar's minimise button.
    void ExecMinimize();
    // Moves the window back into the remembered work area when it lies outside.
    void AdjustWindowsPos();
    // Where AdjustWindowsPos puts a window at aPos: inside means the left edge
    // between the area's left and its right minus 100, and the top edge between
    // its top and its bottom minus 100; otherwise the area's top left plus 20.
    static QPoint AdjustedPos(const QPoint& aPos, const QRect& aWorkArea);

protected:
    // Fits the window into its screen's work area before it is mapped.
    void showEvent(QShowEvent* aEvent) override;

private:
    void SaveCurrentScreenPos();

    QRect FLastScrDispWorkArea;
    int FMinWidth = 0;
    int FMinHeight = 0;
};

// How a TLogForm starts the logger.
struct TLoggerSetup {
    QString LogDir;
    int MaxLogCount = 1000;
    TLoggingLevel MinLevel = lolInfo;
    int BufferSize = 0; // bytes; 0 keeps the logger's default ring
};

class TLogForm : public TConstrainedForm {
public:
    // Starts the logger before anything of the window can log.
    explicit TLogForm(const TLoggerSetup& aSetup, QWidget* aParent = nullptr);
    // Stops the logger after its buffered lines are written.
    ~TLogForm() override;

    // The folder name under the program's folder that the logs go to.
    static QString GetDirNameForLogging() { return QStringLiteral("log"); }
};
