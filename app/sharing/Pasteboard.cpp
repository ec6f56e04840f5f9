/*
 * Replaces the clipboard's content through QGuiApplication, so the application object must exist
 * first; addresses become fully encoded text on the way, a space in a path being copied as %20.
 */
#include "app/sharing/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace nubo::pasteboard {

void copyText(const QString &text) {
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

QString addressText(const QUrl &address) {
    return address.toString(QUrl::FullyEncoded);
}

void copyAddress(const QUrl &address) {
    copyText(addressText(address));
}

void copyImage(const QImage &image) {
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setImage(image);
}

} // namespace nubo::pasteboard
