/*
 * Answers every dialog with no one present: messages go to the standard error and every file or
 * folder question comes back unanswered.
 */
#include "app/printing_dialogs.h"

#include <cstdio>

namespace veskar {

void PrintingDialogs::Message(MessageKind, const QString& caption, const QString& text)
{
    std::fprintf(stderr, "[%s] %s\n", qPrintable(caption), qPrintable(text));
}

// An empty result is what a cancelled dialog gives, so callers go the way they go on Cancel.
std::optional<QString> PrintingDialogs::OpenFile(const QString&, const QString&) { return std::nullopt; }

std::optional<QString> PrintingDialogs::SelectFolder(const QString&, const QString&) { return std::nullopt; }

}  // namespace veskar
