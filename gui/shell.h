// Hands addresses to the desktop shell (browser, mail program). Tests install a handler to see
// what would have been opened instead of starting a program.
#pragma once

#include <QUrl>

#include <functional>

namespace quellmar {

class Shell {
public:
    // Opens `url` with the desktop's default program. Fire-and-forget: a failure is not
    // reported, the user simply sees nothing happen.
    static void Open(const QUrl& url);

    // Replaces the desktop hand-off; an empty handler restores it.
    static void SetHandler(std::function<void(const QUrl&)> handler);
};

} // namespace quellmar
