#pragma once
// The viewer's dialogs for benchmarks: nothing is asked, no box waits; the first message is printed on
// standard error so that a failing run does not pass unnoticed, and all of them are counted.
#include <cstdio>
#include <optional>

#include "app/user_dialogs.h"

namespace veskar::bench {

class SilentDialogs : public UserDialogs {
public:
    int messages = 0;
    void Message(MessageKind, const QString&, const QString& text) override
    {
        if (messages++ == 0)
            std::fprintf(stderr, "message: %s\n", text.toUtf8().constData());
    }
    std::optional<QString> OpenFile(const QString&, const QString&) override { return std::nullopt; }
    std::optional<QString> SelectFolder(const QString&, const QString&) override { return std::nullopt; }
};

}  // namespace veskar::bench
