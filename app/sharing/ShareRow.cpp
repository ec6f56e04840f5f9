/*
 * Lays out one share link as a column: title, status and menu button, then the summary, the
 * address with its QR code, and the access history. The constructor decides which parts appear
 * from the optionals it receives, and the actions it is given serve both the menu and the copy
 * button. The menu button and the address line are free functions, because the deposit-link rows
 * of PortalsView use them too.
 */
#include "app/sharing/ShareRow.h"

#include "app/sharing/Pasteboard.h"
#include "app/sharing/QRCodeView.h"
#include "app/sharing/SheetParts.h"
#include "app/sharing/StatusBadge.h"
#include "app/ui/Components.h"
#include "app/ui/Symbols.h"
#include "app/ui/TextBlock.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace nubo {

// `events` has three cases: no value leaves the history out, an empty list shows it with a
// sentence saying so, and a filled list shows its lines. Whether it had a value is kept in
// m_historyShown for the menu. `actions` is moved into the member, so the body and its helpers
// must use m_actions and not the parameter.
ShareRow::ShareRow(const ShareLink &link, const std::optional<QUrl> &url,
                   const std::optional<std::vector<ShareAccessEvent>> &events, ShareRowActions actions,
                   QWidget *parent)
    : QWidget(parent)
    , m_link(link)
    , m_historyShown(events.has_value())
    , m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("share-row"));
    setProperty("linkId", link.id);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(6);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(6);
    auto *title = new NBOText(shareTitle(link), NBOTheme::bodyMedium(), NBOTheme::textPrimary(), this);
    title->setObjectName(QStringLiteral("share-title"));
    title->setMaxLines(1);
    header->addWidget(title, 0, Qt::AlignVCenter);
    header->addWidget(new StatusBadge(shareStatusStyle(link.status), this), 0, Qt::AlignVCenter);
    header->addStretch(1);
    // The handler may hold a bare `this` because the button is a child of the row and is destroyed
    // with it.
    m_menuButton = actionsButton(
        QStringLiteral("share-actions"), QStringLiteral("Actions du lien"), [this] { return menuEntries(); },
        this);
    header->addWidget(m_menuButton, 0, Qt::AlignVCenter);
    column->addLayout(header);

    auto *summary = new NBOText(shareSummary(link), NBOTheme::caption(), NBOTheme::textSecondary(), this);
    summary->setObjectName(QStringLiteral("share-summary"));
    column->addWidget(summary);

    // The address is passed in only while it is known. Without it, an active link gets the note
    // about renewing, and a link that is no longer active gets neither.
    if (url) {
        addAddress(column, *url);
    } else if (link.isActive()) {
        auto *note =
            new NBOText(QStringLiteral("L’adresse n’est affichée qu’à la création : renouvelez-la pour "
                                       "en obtenir une nouvelle."),
                        NBOTheme::caption(), NBOTheme::textTertiary(), this);
        note->setObjectName(QStringLiteral("share-address-note"));
        column->addWidget(note);
    }
    if (events) addHistory(column, *events);
}

// The menu starts empty and is filled by calling `entries` each time it is about to show, so the
// entries match the state at that moment and not at the button's creation. `entries` must hold a
// function, as it is called without a test. The menu belongs to the button and goes with it.
QToolButton *actionsButton(const QString &name, const QString &label,
                           std::function<std::vector<ItemMenuEntry>()> entries, QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAccessibleName(label);
    button->setToolTip(label);
    button->setAutoRaise(true);
    button->setIcon(
        symbols::tintedIcon(QStringLiteral("ellipsis.circle"), 16, NBOTheme::textSecondary().resolved()));
    button->setPopupMode(QToolButton::InstantPopup);
    // Qt draws a small arrow on a tool button that has a menu; this removes it and the width it
    // takes, leaving the icon alone.
    button->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    auto *menu = new QMenu(button);
    menu->setObjectName(name + QStringLiteral("-menu"));
    QObject::connect(menu, &QMenu::aboutToShow, button, [menu, entries] {
        // Without this, every opening would add the entries again below those of the last one.
        menu->clear();
        fillMenu(*menu, entries());
    });
    button->setMenu(menu);
    return button;
}

// `copy` may be empty, in which case the button does nothing. It is captured by value because a
// click comes long after this function has returned.
QWidget *addressLine(const QString &address, std::function<void()> copy, QWidget *parent) {
    auto *holder = new QWidget(parent);
    auto *line = new QHBoxLayout(holder);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    // Read-only and frameless: the whole address can be selected and copied.
    auto *field = new QLineEdit(address, holder);
    field->setObjectName(QStringLiteral("share-address"));
    field->setReadOnly(true);
    field->setFrame(false);
    field->setFont(NBOTheme::mono());
    // A long address then shows from its beginning; otherwise the field would scroll to the end,
    // where the cursor is after the text is set. The tooltip carries the address for when the
    // field is too narrow.
    field->setCursorPosition(0);
    field->setToolTip(plainToolTip(address));
    field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; }"));
    line->addWidget(field, 1, Qt::AlignVCenter);
    auto *button = sheetButton(QStringLiteral("Copier"), false, holder);
    button->setObjectName(QStringLiteral("share-copy"));
    QObject::connect(button, &QPushButton::clicked, holder, [copy] {
        if (copy) copy();
    });
    line->addWidget(button, 0, Qt::AlignVCenter);
    return holder;
}

// Called by the menu button at each opening. The link and the history flag are the ones this row
// was built with.
std::vector<ItemMenuEntry> ShareRow::menuEntries() const {
    return shareRowMenu(m_link, m_historyShown, m_actions);
}

// One string feeds both the field and the QR code, so what is scanned is the same as what is read.
// The copy button runs the action supplied by the row's creator.
void ShareRow::addAddress(QVBoxLayout *column, const QUrl &url) {
    const QString address = pasteboard::addressText(url);
    column->addWidget(addressLine(address, m_actions.copy, this));

    auto *code = new QHBoxLayout;
    code->setContentsMargins(0, 0, 0, 0);
    code->setSpacing(12);
    auto *qr = new QRCodeView(address, qrSide, this);
    qr->setObjectName(QStringLiteral("share-qr"));
    code->addWidget(qr, 0, Qt::AlignTop);
    auto *explanation = new NBOText(
        QStringLiteral("Code QR de cette adresse, dessiné sur cet ordinateur. Comme l’adresse, il n’est "
                       "disponible que maintenant : renouvelez le lien pour en obtenir un autre."),
        NBOTheme::caption(), NBOTheme::textSecondary(), this);
    explanation->setObjectName(QStringLiteral("share-qr-note"));
    code->addWidget(explanation, 1, Qt::AlignTop);
    column->addLayout(code);
}

// Shows the first events in the order received, without sorting them, so the caller's order
// decides which ones appear when there are too many.
void ShareRow::addHistory(QVBoxLayout *column, const std::vector<ShareAccessEvent> &events) {
    auto *history = new QWidget(this);
    history->setObjectName(QStringLiteral("share-history"));
    auto *lines = new QVBoxLayout(history);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(4);
    if (events.empty()) {
        auto *none = new NBOText(QStringLiteral("Aucun accès enregistré."), NBOTheme::caption(),
                                 NBOTheme::textSecondary(), history);
        none->setObjectName(QStringLiteral("share-history-empty"));
        lines->addWidget(none);
    }
    // A list shorter than the limit is shown whole, for example 3 events under a larger limit;
    // beyond it the rest are left out without a notice. The cast gives std::min two arguments of
    // the same type. With no events the loop does not run and only the sentence above remains.
    const size_t shown = std::min(events.size(), size_t(shownAccessEvents));
    for (size_t i = 0; i < shown; ++i) {
        const ShareAccessEvent &event = events[i];
        auto *row = new QWidget(history);
        row->setObjectName(QStringLiteral("share-event"));
        row->setProperty("eventId", event.id);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        line->addWidget(
            new NBOSymbol(event.ok ? QStringLiteral("checkmark.circle") : QStringLiteral("xmark.circle"), 12,
                          event.ok ? NBOTheme::success() : NBOTheme::warning(), row),
            0, Qt::AlignVCenter);
        auto *text = new NBOText(accessEventLine(event), NBOTheme::caption(), NBOTheme::textSecondary(), row);
        text->setObjectName(QStringLiteral("share-event-text"));
        text->setMaxLines(1);
        line->addWidget(text, 1, Qt::AlignVCenter);
        lines->addWidget(row);
    }
    column->addWidget(history);
}

} // namespace nubo
