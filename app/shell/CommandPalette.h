#pragma once

#include "app/shell/CommandActions.h"
#include "app/shell/PaletteCommand.h"

#include <QPointer>
#include <QWidget>

#include <vector>

class QKeyEvent;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace nubo {

class AppModel;
class KeyCatcher;
class NBOSymbol;
class NBOText;
class Navigator;

// One row of the palette: the command's symbol, its title (and subtitle),
// its shortcut text; filled with the accent while highlighted. A click
// (press and release on the row) emits clicked().
class PaletteRow : public QWidget {
    Q_OBJECT
public:
    PaletteRow(const PaletteCommand &command, bool selected, QWidget *parent = nullptr);

    const PaletteCommand &command() const { return m_command; }
    bool isSelected() const { return m_selected; }
    NBOText *titleView() const { return m_title; }
    NBOText *subtitleView() const { return m_subtitle; }
    NBOText *shortcutView() const { return m_shortcut; }

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    PaletteCommand m_command;
    bool m_selected;
    bool m_pressed = false;
    NBOText *m_title;
    NBOText *m_subtitle = nullptr;
    NBOText *m_shortcut = nullptr;
};

// The command palette of one main window: a search field over the list of
// commands and found items, grouped under headers. The list is rebuilt from
// the model, the window's navigator and the mirror whenever what it shows
// may have changed. Return and Enter run the highlighted entry (closing the
// palette first), Escape closes, Up and Down move the highlight; the keys
// reach it through a KeyCatcher before the field sees them, never while the
// palette is closed or the application is locked. Each opening starts with
// an empty query and the first row highlighted.
class CommandPalette : public QWidget {
    Q_OBJECT
public:
    static constexpr int searchRowHeight = 50;
    static constexpr int fieldFontSize = 17;
    static constexpr int listMaxHeight = 380;

    CommandPalette(AppModel *model, Navigator *nav, WindowActions actions, QWidget *parent = nullptr);
    ~CommandPalette() override;

    QLineEdit *field() const { return m_field; }
    QString query() const;
    int index() const { return m_index; }
    const std::vector<PaletteCommand> &results() const { return m_results; }
    // The rows shown now, in order, and the no-result text when shown.
    QList<PaletteRow *> rows() const { return m_rows; }
    NBOText *emptyText() const { return m_empty; }
    QScrollArea *list() const { return m_scroll; }

    // Runs the highlighted entry after closing the palette; nothing when the
    // highlight lies outside the list.
    void runSelected();
    // Hides the palette.
    void close();
    // The window's key handler: true when the key was consumed.
    bool handleKey(const QKeyEvent *event);

    // The text shown when nothing matches.
    static QString noResultText(const QString &query);

private:
    void rebuild();
    void queryChanged();
    void setIndex(int index);
    void opened();
    void showRows();
    // A row of the entry at `index`, which runs it when clicked.
    PaletteRow *makeRow(const PaletteCommand &command, int index);

    QPointer<AppModel> m_model;
    QPointer<Navigator> m_nav;
    WindowActions m_actions;
    QLineEdit *m_field;
    QWidget *m_emptyBox;
    NBOText *m_empty;
    QScrollArea *m_scroll;
    QWidget *m_listContent;
    QVBoxLayout *m_listLayout;
    KeyCatcher *m_keys;
    std::vector<PaletteCommand> m_results;
    QList<PaletteRow *> m_rows;
    int m_index = 0;
};

} // namespace nubo
