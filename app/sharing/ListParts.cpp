/*
 * Builds the toolbar and the two-page stack of the sharing lists, and adds and removes the list's
 * rows. addListPages ends the layout with a stretch; clearRows stops at it and appendRow inserts
 * before it, so both need a layout made that way.
 */
#include "app/sharing/ListParts.h"

#include "app/sharing/SheetParts.h"
#include "app/shell/ShellWidgets.h"
#include "app/ui/Symbols.h"
#include "app/ui/Theme.h"

#include <QAction>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>

namespace nubo {

QToolBar *refreshToolBar(const QString &name, std::function<void()> refresh) {
    auto *bar = new QToolBar;
    bar->setObjectName(name + QStringLiteral("-toolbar"));
    QAction *reload = bar->addAction(QStringLiteral("Actualiser"));
    reload->setObjectName(name + QStringLiteral("-refresh"));
    reload->setIcon(
        symbols::tintedIcon(QStringLiteral("arrow.clockwise"), 16, NBOTheme::textSecondary().resolved()));
    QObject::connect(reload, &QAction::triggered, bar, [refresh] {
        // An empty function is allowed: the click then does nothing.
        if (refresh) refresh();
    });
    return bar;
}

QVBoxLayout *addListPages(QStackedWidget *pages, const QString &name) {
    auto *list = new QWidget;
    list->setObjectName(name + QStringLiteral("-list"));
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(16, 12, 16, 12);
    rows->setSpacing(4);
    rows->addStretch(1);
    pages->addWidget(sheetScrollArea(list, pages));

    auto *busy = new QWidget;
    auto *busyLayout = new QVBoxLayout(busy);
    auto *spinner = new BusyIndicator(20, busy);
    spinner->setObjectName(name + QStringLiteral("-loading"));
    busyLayout->addWidget(spinner, 0, Qt::AlignCenter);
    pages->addWidget(busy);
    return rows;
}

void clearRows(QVBoxLayout *list) {
    // With three rows the count is 4: three passes leave 1, the stretch.
    while (list->count() > 1) {
        QLayoutItem *item = list->takeAt(0);
        if (QWidget *widget = item->widget()) {
            // Hidden now, because the deletion waits for the event loop.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt hands the item over, and deleting it leaves the widget alone.
        delete item;
    }
}

void appendRow(QVBoxLayout *list, QWidget *row) {
    // With two rows the count is 3, so the new row lands at index 2 and the stretch moves to 3.
    list->insertWidget(list->count() - 1, row);
    row->show();
}

} // namespace nubo
