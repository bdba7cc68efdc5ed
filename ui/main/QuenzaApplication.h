#pragma once
// The messenger's application object. An exception that escapes an event
// handler cannot cross Qt's event loop, so it is caught here, in the one place
// every event passes, and handed to the exception handler the main form
// installs (the crash path).
#include <QApplication>

#include <functional>

class TQuenzaApplication : public QApplication {
    Q_OBJECT
public:
    // Receives the message of an exception that no handler caught.
    using TExceptionHandler = std::function<void(const QString& aMessage)>;

    TQuenzaApplication(int& argc, char** argv);

    void setOnException(TExceptionHandler aHandler) { FOnException = std::move(aHandler); }

    bool notify(QObject* aReceiver, QEvent* aEvent) override;

private:
    // Without a handler the error is logged and the program leaves its event loop.
    void onApplicationException(const QString& aMessage);

    TExceptionHandler FOnException;
};
