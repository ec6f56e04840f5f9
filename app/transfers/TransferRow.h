#pragma once

#include "app/transfers/TransferTexts.h"
#include "sync/Transfer.h"

#include <QPointer>
#include <QWidget>

#include <vector>

class QHBoxLayout;
class QProgressBar;
class QToolButton;

namespace nubo {

class AppModel;
class MotionModifier;
class NBOPill;
class NBOSymbol;
class NBOText;
struct ItemMenuEntry;

// One transfer: its direction and state as a coloured icon, its name
// (shortened in the middle), the pill of an urgent transfer, a progress bar
// while bytes move, the status line, and in the full form the icon-only
// buttons that its state allows. Both forms carry the same context menu.
// The row keeps no state of the transfer's own: the view that lists it
// hands it each new value (setTransfer) and keeps the widget, so that a
// progress update only moves the bar. Every queue action is a task of the
// model's (commands::changeTransfer) that then reloads the list; revealing a
// finished download selects its file in the file manager.
class TransferRow : public QWidget {
    Q_OBJECT
public:
    TransferRow(AppModel *model, const Transfer &transfer, bool compact, QWidget *parent = nullptr);

    const Transfer &transfer() const { return m_t; }
    bool isCompact() const { return m_compact; }
    void setTransfer(const Transfer &transfer);

    // The context menu's entries, each doing what the row's menu does.
    std::vector<ItemMenuEntry> menuEntries() const;
    // Runs what a button or an entry asks for.
    void perform(transfers::TransferCommand command);
    // Selects the downloaded file in the file manager.
    void revealInFinder();

    NBOText *statusLabel() const { return m_status; }
    NBOText *nameLabel() const { return m_name; }
    QProgressBar *progressBar() const { return m_bar; }
    NBOPill *urgentPill() const { return m_pill; }
    NBOSymbol *icon() const { return m_icon; }
    // The inline buttons shown now, in order.
    QList<QToolButton *> buttons() const;

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void refresh();
    void updateButtons();
    void moveBar(int percent);

    QPointer<AppModel> m_model;
    Transfer m_t;
    bool m_compact;
    NBOSymbol *m_icon;
    NBOText *m_name;
    NBOPill *m_pill;
    QProgressBar *m_bar;
    NBOText *m_status;
    QWidget *m_buttonBox = nullptr;
    QHBoxLayout *m_buttonLayout = nullptr;
    std::vector<transfers::TransferButton> m_shownButtons;
    MotionModifier *m_motion;
    int m_barTarget = -1;
};

} // namespace nubo
