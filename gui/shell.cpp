/*
 * Open sends each address to the handler SetHandler installed, kept in one function-local static,
 * or to QDesktopServices when none is set.
 */
#include "gui/shell.h"

#include <QDesktopServices>

#include <utility>

namespace quellmar {

namespace {
std::function<void(const QUrl&)>& Handler() {
    static std::function<void(const QUrl&)> handler;
    return handler;
}
} // namespace

void Shell::Open(const QUrl& url) {
    // An empty std::function tests false, which is how an empty handler brings back the desktop
    // hand-off.
    if (Handler()) {
        Handler()(url);
        return;
    }
    QDesktopServices::openUrl(url);
}

void Shell::SetHandler(std::function<void(const QUrl&)> handler) {
    Handler() = std::move(handler);
}

} // namespace quellmar
