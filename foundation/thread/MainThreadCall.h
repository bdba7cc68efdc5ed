#pragma once
// Runs a fixed action on the main thread when any thread asks for it. The
// request is a write to an eventfd that a socket notifier of the main loop
// watches, so nothing of Qt's crosses threads: the owner's data travels under
// its own locks, where ThreadSanitizer can follow it (Qt's posted-event queue
// is locked in ways it cannot see). Freeing the object drops requests still
// pending, so no call reaches a freed owner.
//
// Create and free it on the main thread.
#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

class TMainThreadCall : public QObject {
public:
    explicit TMainThreadCall(std::function<void()> aAction);
    ~TMainThreadCall() override;

    // Any thread: the action runs once on a later turn of the main loop
    // (requests made before it runs count as one).
    void Post();

private:
    void Run();

    const std::function<void()> FAction;
    const int FEventFd;
    std::unique_ptr<QSocketNotifier> FNotifier;
};
