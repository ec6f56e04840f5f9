#pragma once

#include "app/sharing/ShareTexts.h"
#include "core/model/ShareLink.h"

#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QToolButton;
class QVBoxLayout;

namespace nubo {

// A link's actions menu: the symbol "ellipsis.circle" alone, named `name`,
// labelled `label`; the menu opens at once with the entries asked for then.
QToolButton *actionsButton(const QString &name, const QString &label,
                           std::function<std::vector<ItemMenuEntry>()> entries, QWidget *parent);

// A link's address on one line, selectable ("share-address"), and its
// button "Copier" ("share-copy"), which calls `copy`.
QWidget *addressLine(const QString &address, std::function<void()> copy, QWidget *parent = nullptr);

// One share link in the share sheet ("share-row"): its title and status
// badge, the actions menu ("Actions du lien"), the summary line, the address
// with "Copier" and its QR code while the sheet knows it (else, for an
// active link, the note that it shows only once), and the access history
// while it is shown. The row keeps nothing: the sheet builds it again with
// each new value and owns what the actions change.
class ShareRow : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal qrSide = 110;

    ShareRow(const ShareLink &link, const std::optional<QUrl> &url,
             const std::optional<std::vector<ShareAccessEvent>> &events, ShareRowActions actions,
             QWidget *parent = nullptr);

    const ShareLink &link() const { return m_link; }
    // The actions menu's entries as the button shows them now.
    std::vector<ItemMenuEntry> menuEntries() const;
    QToolButton *menuButton() const { return m_menuButton; }

private:
    void addAddress(QVBoxLayout *column, const QUrl &url);
    void addHistory(QVBoxLayout *column, const std::vector<ShareAccessEvent> &events);

    ShareLink m_link;
    bool m_historyShown;
    ShareRowActions m_actions;
    QToolButton *m_menuButton = nullptr;
};

} // namespace nubo
