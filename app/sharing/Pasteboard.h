#pragma once

// The general pasteboard of the sharing views: the desktop's clipboard. Each
// copy first clears what the clipboard held, then puts one thing on it, so
// that nothing copied earlier goes along.

#include <QImage>
#include <QString>
#include <QUrl>

namespace nubo::pasteboard {

// Plain text only.
void copyText(const QString &text);
// The address's absolute text (fully encoded), as plain text.
void copyAddress(const QUrl &address);
// The image alone (the platform offers its usual image formats).
void copyImage(const QImage &image);

// The text an address is copied and shown as.
QString addressText(const QUrl &address);

} // namespace nubo::pasteboard
