#pragma once
// A main-thread object with one fixed action that any thread can queue. The
// call goes through Qt's meta-call by name, so no functor object made on the
// worker crosses to the main thread: the data travels under the owner's own
// locks, where race checkers can see it. Freeing the object drops the calls
// still queued, so none reaches a freed owner.
#include <QObject>
#include <functional>

class TMainThreadCall : public QObject {
    Q_OBJECT
public:
    // The action runs on the thread of the application object.
    explicit TMainThreadCall(std::function<void()> aAction);

    // Any thread: queues one call of the action.
    void Post();

private:
    Q_INVOKABLE void Run();

    const std::function<void()> FAction;
};
