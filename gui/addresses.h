// The project's web page and feedback address: shown in the status bar and the About window,
// and handed to the desktop shell by the menu and the About window's links.
#pragma once

#include <QString>
#include <QUrl>

namespace quellmar {

inline constexpr char kWebAddress[] = "https://quellmar.example.org/";
inline constexpr char kFeedbackAddress[] = "feedback@quellmar.example.org";

inline QUrl WebPageUrl() {
    return QUrl(QString::fromLatin1(kWebAddress));
}
inline QUrl FeedbackUrl() {
    return QUrl(QStringLiteral("mailto:") + QString::fromLatin1(kFeedbackAddress));
}

} // namespace quellmar
