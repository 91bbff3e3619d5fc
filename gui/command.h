// Command handlers and exceptions. Qt's own code is built without exception support: an
// exception that travels through its frames skips their clean-up (leaking, or worse). So every
// command handler is connected through ConnectCommand, which catches what escapes the handler at
// its edge, shows it in the error dialog and lets the event loop go on. The application's
// notify() does the same for anything that escapes elsewhere, as a last resort.
#pragma once

#include <QObject>

#include <exception>
#include <functional>
#include <utility>

namespace quellmar {

// The error dialog for an escaped exception: a std::exception shows its what() (UTF-8), anything
// else an empty text.
void ShowException(const std::exception_ptr& error);

// Runs `command`; an exception escaping it is shown in the error dialog.
void RunCommand(const std::function<void()>& command);

// Connects `signal` of `sender` to the member function `handler` of `receiver`, which takes the
// signal's arguments (or a leading part of them), guarded as RunCommand.
template <class Sender, class Signal, class Receiver, class... Args>
QMetaObject::Connection ConnectCommand(Sender* sender, Signal signal, Receiver* receiver,
                                       void (Receiver::*handler)(Args...)) {
    return QObject::connect(sender, signal, receiver, [receiver, handler](Args... args) {
        RunCommand([&] { (receiver->*handler)(std::forward<Args>(args)...); });
    });
}

// Connects `signal` of `sender` to `command`, which takes no arguments, guarded as RunCommand.
template <class Sender, class Signal>
QMetaObject::Connection ConnectCommand(Sender* sender, Signal signal, QObject* context,
                                       std::function<void()> command) {
    return QObject::connect(sender, signal, context, [command = std::move(command)] { RunCommand(command); });
}

} // namespace quellmar
