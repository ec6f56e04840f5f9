#pragma once

// Pieces the sharing lists share.

#include <QString>

#include <functional>

class QStackedWidget;
class QToolBar;
class QVBoxLayout;
class QWidget;

namespace nubo {

// A toolbar holding "Actualiser" (the symbol "arrow.clockwise"), which calls `refresh`.
QToolBar *refreshToolBar(const QString &name, std::function<void()> refresh);
// Adds the list page (index 0; rows go before the layout's trailing
// stretch) and the progress page (index 1) named `name` + "-list" and
// `name` + "-loading"; gives the list's layout.
QVBoxLayout *addListPages(QStackedWidget *pages, const QString &name);
// Takes every row out of the list but its trailing stretch; a row may be
// delivering the click that changed the list, so each goes later.
void clearRows(QVBoxLayout *list);
// Adds a row before the trailing stretch, shown at once (not when the event
// loop next runs).
void appendRow(QVBoxLayout *list, QWidget *row);

} // namespace nubo
