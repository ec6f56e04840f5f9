/*
 * Turns the typed query and the state of the model and navigator into a list of entries, and runs
 * the chosen one. Edits of the field and signals from those objects lead to rebuild(), which gets
 * the matches and passes them to showRows(), which makes the row widgets anew. m_results, m_rows
 * and m_index share one numbering: row i shows result i, and m_index picks the highlighted one. A
 * click, Return or Enter ends in runSelected(). Whether the palette is open is recorded by the
 * navigator's showPalette() flag, which this class reads and clears but does not mirror in a
 * field.
 */
#include "app/shell/CommandPalette.h"

#include "app/model/AppModel.h"
#include "app/model/AppSettings.h"
#include "app/model/Navigator.h"
#include "app/shell/CommandKeys.h"
#include "app/shell/PaletteCommands.h"
#include "app/ui/Appearance.h"
#include "app/ui/Bridges.h"
#include "app/ui/Components.h"
#include "app/ui/Theme.h"
#include "core/model/ShownText.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace nubo {

namespace {

// The Escape key's hint beside the field: its name in a caption, in a thin
// rounded outline.
class KeyHint : public QWidget {
public:
    explicit KeyHint(QWidget *parent)
        : QWidget(parent)
        , m_text(shortcutText(QKeySequence(Qt::Key_Escape))) {
        setObjectName(QStringLiteral("palette-esc"));
        // The text is painted here, not held by a label, so the property is what makes it readable
        // from outside.
        setProperty("text", m_text);
    }
    // Leaves 5 pixels on each side and 1 above and below: a text 20 wide and 14 high asks for 30
    // by 16.
    QSize sizeHint() const override {
        const QFontMetrics metrics(NBOTheme::caption());
        return {metrics.horizontalAdvance(m_text) + 10, metrics.height() + 2};
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(NBOTheme::hairline().resolved(), 1));
        // A one-pixel pen is centred on its path, so the half-pixel inset puts the stroke on whole
        // pixels and keeps it inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3.5, 3.5);
        painter.setFont(NBOTheme::caption());
        painter.setPen(NBOTheme::textTertiary().resolved());
        painter.drawText(rect(), Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
};

// A hairline rule one pixel high.
class Rule : public QWidget {
public:
    explicit Rule(QWidget *parent)
        : QWidget(parent) {
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.fillRect(rect(), NBOTheme::hairline().resolved());
    }
};

QFont headerFont() {
    QFont font = NBOTheme::sectionLabel();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    return font;
}

// A group's header: its title in capitals.
QWidget *makeHeader(PaletteCommand::Group group, QWidget *parent) {
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("palette-header"));
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(12, 8, 12, 2);
    auto *text = new NBOText(PaletteCommand::rawValue(group).toUpper(), headerFont(), NBOTheme::textTertiary(), box);
    text->setMaxLines(1);
    layout->addWidget(text);
    return box;
}

} // namespace

// ---- PaletteRow ----

PaletteRow::PaletteRow(const PaletteCommand &command, bool selected, QWidget *parent)
    : QWidget(parent)
    , m_command(command)
    , m_selected(selected) {
    // The highlight is fixed for the life of a row: colours are chosen here from `selected`, and
    // CommandPalette::setIndex() swaps in a new row instead of changing this one.
    setObjectName(QStringLiteral("palette-row"));
    setProperty("commandID", command.id);
    setCursor(Qt::PointingHandCursor);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(12);
    const ThemeColor &ink = selected ? NBOTheme::onAccent() : NBOTheme::textPrimary();
    auto *symbol = new NBOSymbol(command.symbol, 15, selected ? NBOTheme::onAccent() : NBOTheme::accent(), this);
    symbol->setFixedWidth(20);
    layout->addWidget(symbol);
    auto *column = new QVBoxLayout;
    column->setSpacing(0);
    // An item's title is its name.
    const bool named = command.group == PaletteCommand::Group::item;
    m_title = new NBOText(named ? shownName(command.title) : command.title, NBOTheme::body(), ink, this);
    m_title->setMaxLines(1);
    // Eliding in the middle keeps both ends of a long name readable, including a file's extension;
    // the subtitle below is cut on the left, which keeps its end.
    m_title->setElideMode(Qt::ElideMiddle);
    column->addWidget(m_title);
    // Without a subtitle no label is made and subtitleView() stays null; shortcutView() likewise
    // for a command without keys.
    if (!command.subtitle.isEmpty()) {
        m_subtitle = new NBOText(command.subtitle, NBOTheme::caption(),
                                 selected ? NBOTheme::onAccent().withOpacity(0.8) : NBOTheme::textTertiary(), this);
        m_subtitle->setMaxLines(1);
        m_subtitle->setElideMode(Qt::ElideLeft);
        column->addWidget(m_subtitle);
    }
    layout->addLayout(column, 1);
    if (!command.keys.isEmpty()) {
        m_shortcut = new NBOText(shortcutText(command.keys), NBOTheme::callout(),
                                 selected ? NBOTheme::onAccent().withOpacity(0.85) : NBOTheme::textTertiary(), this);
        m_shortcut->setMaxLines(1);
        layout->addWidget(m_shortcut);
    }
    setAccessibleName(command.subtitle.isEmpty() ? command.title : command.title + QStringLiteral(", ") + command.subtitle);
}

void PaletteRow::paintEvent(QPaintEvent *) {
    // A row that is not highlighted paints nothing itself, so the list's background shows through.
    if (!m_selected) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(NBOTheme::accent().resolved());
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
}

void PaletteRow::mousePressEvent(QMouseEvent *event) {
    // A press with another button clears the flag, so a left release after it is no click.
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void PaletteRow::mouseReleaseEvent(QMouseEvent *event) {
    // Both halves must be on the row: pressing here and releasing outside cancels the click.
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    // Emitted last, with the flag already reset, because the slot runs the entry and may retire
    // this row; nothing touches the row afterwards.
    if (click) Q_EMIT clicked();
}

// ---- CommandPalette ----

CommandPalette::CommandPalette(AppModel *model, Navigator *nav, WindowActions actions, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_nav(nav)
    , m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("command-palette"));
    setAccessibleName(QStringLiteral("Palette de commandes"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *searchRow = new QWidget(this);
    searchRow->setObjectName(QStringLiteral("palette-search"));
    searchRow->setFixedHeight(searchRowHeight);
    auto *rowLayout = new QHBoxLayout(searchRow);
    rowLayout->setContentsMargins(16, 0, 16, 0);
    rowLayout->setSpacing(8);
    rowLayout->addWidget(new NBOSymbol(QStringLiteral("command"), 15, NBOTheme::accent(), searchRow));
    m_field = new QLineEdit(searchRow);
    m_field->setObjectName(QStringLiteral("palette-field"));
    m_field->setPlaceholderText(QStringLiteral("Une commande, un dossier, un fichier…"));
    m_field->setFrame(false);
    m_field->setFont(NBOTheme::systemFont(fieldFontSize));
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; }"));
    rowLayout->addWidget(m_field, 1);
    rowLayout->addWidget(new KeyHint(searchRow), 0, Qt::AlignVCenter);
    layout->addWidget(searchRow);
    layout->addWidget(new Rule(this));

    m_emptyBox = new QWidget(this);
    auto *emptyLayout = new QVBoxLayout(m_emptyBox);
    emptyLayout->setContentsMargins(24, 24, 24, 24);
    m_empty = new NBOText(QString(), NBOTheme::callout(), NBOTheme::textSecondary(), m_emptyBox);
    m_empty->setObjectName(QStringLiteral("palette-empty"));
    m_empty->setMaxLines(3);
    emptyLayout->addWidget(m_empty);
    layout->addWidget(m_emptyBox);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("palette-list"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_listContent = new QWidget;
    m_listLayout = new QVBoxLayout(m_listContent);
    m_listLayout->setContentsMargins(8, 8, 8, 8);
    m_listLayout->setSpacing(1);
    // This stretch stays the last item of the layout: showRows() removes everything before it and
    // inserts ahead of it, so that few rows sit at the top.
    m_listLayout->addStretch(1);
    m_scroll->setWidget(m_listContent);
    // Has to follow setWidget(), which turns the widget's background filling on.
    m_listContent->setAutoFillBackground(false);
    layout->addWidget(m_scroll);
    setFocusProxy(m_field);

    connect(m_field, &QLineEdit::textChanged, this, &CommandPalette::queryChanged);
    // Return and Enter reach the field only when the key handler let them go.
    connect(m_field, &QLineEdit::returnPressed, this, &CommandPalette::runSelected);
    m_keys = new KeyCatcher(this, [this](QKeyEvent *event) { return handleKey(event); });

    if (model) {
        // The braced list needs a single element type, so it can hold only signals of one class
        // with the same signature; the settings' signal is connected separately for that reason.
        for (auto signal : {&AppModel::revisionChanged, &AppModel::metaChanged, &AppModel::transfersChanged,
                            &AppModel::conflictsChanged, &AppModel::finderRegisteredChanged,
                            &AppModel::finderEnabledChanged, &AppModel::storeChanged, &AppModel::accountChanged})
            connect(model, signal, this, &CommandPalette::rebuild);
        connect(model->settings(), &AppSettings::syncPausedChanged, this, &CommandPalette::rebuild);
    }
    if (nav) {
        for (auto signal : {&Navigator::selectionChanged, &Navigator::sectionChanged, &Navigator::folderIDChanged,
                            &Navigator::showInspectorChanged, &Navigator::backStackChanged})
            connect(nav, signal, this, &CommandPalette::rebuild);
        // Only the change to open is acted on. After closing, the results stay until the next
        // rebuild finds the flag cleared.
        connect(nav, &Navigator::showPaletteChanged, this, [this] {
            if (m_nav && m_nav->showPalette()) opened();
        });
    }
    // A change of appearance remakes the widgets from the results at hand, without a new search.
    connect(AppearanceRelay::instance(), &AppearanceRelay::changed, this, &CommandPalette::showRows);
    // Covers a palette built while the navigator already shows it, for which no change signal
    // would come; when it is closed this leaves an empty list.
    opened();
}

CommandPalette::~CommandPalette() = default;

QString CommandPalette::query() const {
    return m_field->text();
}

QString CommandPalette::noResultText(const QString &query) {
    return QStringLiteral("Aucune commande ni aucun élément pour ") + quotedName(query) + QStringLiteral(".");
}

void CommandPalette::opened() {
    // A fresh start: empty query, first row, the field focused.
    const QSignalBlocker blocker(m_field);
    // With signals blocked, clearing the field does not go through queryChanged(), and the single
    // rebuild() below does the work. m_index is reset before it because makeRow() reads the index
    // to decide the highlight.
    m_field->clear();
    m_index = 0;
    rebuild();
    m_field->setFocus(Qt::OtherFocusReason);
}

void CommandPalette::queryChanged() {
    // A new query gives other entries, so the old position means nothing. Rebuilds caused by the
    // model or navigator do not pass here and keep the position.
    m_index = 0;
    rebuild();
}

void CommandPalette::rebuild() {
    if (!m_model || !m_nav) return;
    if (!m_nav->showPalette()) {
        // Nothing is kept while closed; the next opening builds afresh.
        m_results.clear();
        showRows();
        return;
    }
    m_results = paletteResults(m_field->text(), paletteCommands(*m_model, *m_nav, m_actions), m_model->store(),
                               m_nav);
    showRows();
}

void CommandPalette::showRows() {
    // The old rows go later: one of them may be delivering the click that
    // led here.
    while (m_listLayout->count() > 1) {
        // takeAt() hands over the layout item but not its widget, so the two are released
        // separately: the item at once, the widget through the event loop.
        QLayoutItem *item = m_listLayout->takeAt(0);
        if (QWidget *widget = item->widget()) {
            // Hidden right away, or the old rows would stay on screen beside the new ones until
            // their deletion.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    m_rows.clear();
    const bool empty = m_results.empty();
    m_empty->setText(empty ? noResultText(m_field->text()) : QString());
    // A closed palette has no results either, so the message also depends on the flag.
    m_emptyBox->setVisible(empty && m_nav && m_nav->showPalette());
    m_scroll->setVisible(!empty);
    // Counts headers as well as rows, unlike i. With two entries of one group and one of another,
    // the headers take positions 0 and 3 and the rows 1, 2 and 4, so result 2 lies at position 4.
    int position = 0;
    std::optional<PaletteCommand::Group> previous;
    for (size_t i = 0; i < m_results.size(); ++i) {
        const PaletteCommand &entry = m_results[i];
        // A header appears wherever the group differs from the entry before, and always before the
        // first entry. Entries of one group must therefore be adjacent in m_results, or its header
        // is repeated.
        if (!previous || *previous != entry.group) {
            QWidget *header = makeHeader(entry.group, m_listContent);
            m_listLayout->insertWidget(position++, header);
            // A child added to a parent already on screen starts hidden, and a layout leaves
            // hidden widgets out of its size; showing headers and rows here makes the height
            // computed below count them.
            header->show();
        }
        previous = entry.group;
        PaletteRow *row = makeRow(entry, int(i));
        m_listLayout->insertWidget(position++, row);
        row->show();
        m_rows.append(row);
    }
    // The content takes its new size before the scroll position is worked out from the rows.
    m_listContent->adjustSize();
    const int natural = m_listLayout->sizeHint().height();
    // The list is as high as its rows up to the limit: a natural height of 200 gives 200, while
    // 600 gives 380 and scrolls.
    m_scroll->setFixedHeight(std::min(listMaxHeight, natural));
    if (m_index >= 0 && m_index < m_rows.size()) m_scroll->ensureWidgetVisible(m_rows[m_index], 0, 0);
    updateGeometry();
}

PaletteRow *CommandPalette::makeRow(const PaletteCommand &command, int index) {
    // The highlight comes from comparing with m_index at this moment, so callers set m_index
    // before making rows.
    auto *row = new PaletteRow(command, index == m_index, m_listContent);
    connect(row, &PaletteRow::clicked, this, [this, index] {
        // Set directly, not through setIndex(): the palette closes next, so moving the highlight
        // would be wasted work. The captured index stays right because new results always come
        // with new rows.
        m_index = index;
        runSelected();
    });
    return row;
}

void CommandPalette::setIndex(int index) {
    if (index == m_index) return;
    const int old = m_index;
    m_index = index;
    // Only the two rows that change are redrawn.
    for (int i : {old, index}) {
        // The old index can lie outside the rows, for instance when a rebuild has shortened the
        // list; there is then nothing to redraw for it.
        if (i < 0 || i >= m_rows.size()) continue;
        PaletteRow *before = m_rows[i];
        // m_index already holds the new value, so moving from 0 to 1 makes row 0 plain and row 1
        // highlighted.
        PaletteRow *row = makeRow(before->command(), i);
        // replaceWidget() keeps the position and returns the old layout item, which the caller
        // owns; the old widget is not deleted with it.
        delete m_listLayout->replaceWidget(before, row);
        row->show();
        before->hide();
        before->deleteLater();
        m_rows[i] = row;
    }
    if (m_index >= 0 && m_index < m_rows.size()) m_scroll->ensureWidgetVisible(m_rows[m_index], 0, 0);
}

void CommandPalette::runSelected() {
    // Covers an empty list and an index beyond a shortened one: with m_index at 4 and three
    // results, nothing runs and the palette stays open.
    if (m_index < 0 || m_index >= int(m_results.size())) return;
    // The palette has gone when the command runs (a sheet or a chooser finds it closed).
    const PaletteCommand chosen = m_results[size_t(m_index)];
    // The entry was copied because, once the flag is cleared, a signal raised by the running
    // command makes rebuild() empty m_results; a reference into it would dangle in mid-call.
    close();
    if (chosen.run) chosen.run();
}

void CommandPalette::close() {
    // Clears the navigator's flag only; the widget does not hide itself.
    if (m_nav) m_nav->setShowPalette(false);
}

bool CommandPalette::handleKey(const QKeyEvent *event) {
    if (!m_nav || !m_nav->showPalette()) return false;
    // Under the lock even Escape and Return are reported as not consumed.
    if (m_model && m_model->locked()) return false;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        runSelected();
        return true;
    case Qt::Key_Escape:
        close();
        return true;
    case Qt::Key_Down: {
        // The size becomes an int before the subtraction, since an unsigned 0 - 1 would wrap. An
        // empty list gives 0, and three results give 2, where Down stops without wrapping to the
        // top.
        const int last = std::max(0, int(m_results.size()) - 1);
        setIndex(std::min(m_index + 1, last));
        return true;
    }
    case Qt::Key_Up:
        setIndex(std::max(m_index - 1, 0));
        return true;
    default:
        // Keys not handled above, typed characters among them, go on to the field.
        return false;
    }
}

} // namespace nubo
