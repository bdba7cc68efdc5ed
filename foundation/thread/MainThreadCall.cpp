#include "foundation/thread/MainThreadCall.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

TMainThreadCall::TMainThreadCall(std::function<void()> aAction)
    : FAction(std::move(aAction))
{
    if (auto* app = QCoreApplication::instance())
        moveToThread(app->thread());
}

void TMainThreadCall::Post()
{
    QMetaObject::invokeMethod(this, "Run", Qt::QueuedConnection);
}

void TMainThreadCall::Run()
{
    FAction();
}
