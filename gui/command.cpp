#include "gui/command.h"

#include "gui/dialogs.h"

#include <QApplication>

namespace quellmar {

void ShowException(const std::exception_ptr& error) {
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        text = QString::fromUtf8(e.what());
    } catch (...) {
        // Not a std::exception: nothing to say but that it happened.
    }
    Dialogs::Error(QApplication::activeWindow(), text);
}

void RunCommand(const std::function<void()>& command) {
    try {
        command();
    } catch (...) {
        ShowException(std::current_exception());
    }
}

} // namespace quellmar
