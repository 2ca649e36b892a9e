/*
 * RunGuarded and GuardedApplication::notify both catch an exception that escapes a handler and
 * pass its text to ShowUncaughtError, which shows it in an error box captioned with the
 * application title. The program then goes on, and the exception does not cross the event loop.
 */
#include "app/guard.h"

#include <exception>

#include "platform/errors.h"

namespace veskar {

QString UncaughtErrorText(const char* what) { return DisplayText(WithFullStop(what ? what : "")); }

void ShowUncaughtError(UserDialogs& dialogs, const char* what)
{
    dialogs.Message(MessageKind::Error, kApplicationTitle, UncaughtErrorText(what));
}

void RunGuarded(UserDialogs& dialogs, const std::function<void()>& body)
{
    try {
        body();
    } catch (const std::exception& error) {
        ShowUncaughtError(dialogs, error.what());
    } catch (...) {
        // An exception that is not a std::exception has no text of its own, so a fixed text is
        // shown instead.
        ShowUncaughtError(dialogs, "Unexpected error");
    }
}

GuardedApplication::GuardedApplication(int& argc, char** argv, UserDialogs& dialogs)
    : QApplication(argc, argv), dialogs_(dialogs)
{
}

bool GuardedApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ShowUncaughtError(dialogs_, error.what());
    }
    // Reached only after a std::exception was shown, so the event counts as not handled. Other
    // exception types are not caught here.
    return false;
}

}  // namespace veskar
