#pragma once
// The default error handler: every event handler body runs inside RunGuarded, which shows an error
// that escapes it in an error box captioned with the application title, and lets the program go on.
#include <QApplication>
#include <functional>

#include "app/user_dialogs.h"

namespace veskar {

// The error box's text: the error text with the full-stop rule, carriage returns as line breaks.
QString UncaughtErrorText(const char* what);

void ShowUncaughtError(UserDialogs& dialogs, const char* what);

// Runs body; an exception it throws is shown by ShowUncaughtError and goes no further.
void RunGuarded(UserDialogs& dialogs, const std::function<void()>& body);

// The last line of defence: an exception that an event handler let through is shown like the others
// instead of crossing the event loop.
class GuardedApplication : public QApplication {
public:
    GuardedApplication(int& argc, char** argv, UserDialogs& dialogs);
    bool notify(QObject* receiver, QEvent* event) override;

private:
    UserDialogs& dialogs_;
};

}  // namespace veskar
