/*
 * Turns key presses into selection moves, renames, previews and type-ahead. Keys come from the
 * catcher on the view, with the rows shown now, or from the preview, with the rows copied when
 * previewOpened was last called. Both go through handleKeyDown, whose result says whether the key
 * was used. The selection, anchor and rename live in the navigator and the lead, the moving end of
 * a range, in the view; what is kept here is the typed text, its time and the preview's rows.
 */
#include "app/browser/BrowserKeyboard.h"

#include "app/browser/BrowserGrid.h"
#include "app/browser/BrowserView.h"
#include "app/model/AppModel.h"
#include "app/model/AppSettings.h"
#include "app/model/Navigator.h"
#include "app/model/SheetKind.h"
#include "app/ui/Bridges.h"
#include "app/ui/PreviewPanel.h"
#include "app/ui/QuickLookCoordinator.h"
#include "core/model/NameRules.h"
#include "platform/Clock.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <algorithm>

namespace nubo {

namespace {

// Shift is not among them: it extends the selection with the arrows and types capitals in
// type-ahead.
constexpr Qt::KeyboardModifiers commandKeys = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

// The modifiers that count: keypad keys carry one of their own.
Qt::KeyboardModifiers modifiersOf(const QKeyEvent *event) {
    // Without this, Enter on the keypad would fail the comparison with NoModifier in handleKeyDown
    // and never start a rename.
    return event->modifiers() & ~Qt::KeypadModifier;
}

// The focus is in a text field: the search field, the rename field.
bool textHasFocus(const QWidget *window) {
    const QWidget *focus = QApplication::focusWidget();
    if (!focus || (window && focus->window() != window)) return false;
    return qobject_cast<const QLineEdit *>(focus) || qobject_cast<const QTextEdit *>(focus) ||
           qobject_cast<const QPlainTextEdit *>(focus) || qobject_cast<const QAbstractSpinBox *>(focus);
}

// The focus is in a list that moves its own selection: any item view but the grid.
bool tableHasFocus(const QWidget *window) {
    // The grid is left out because arrows() moves its selection for it.
    const QWidget *focus = QApplication::focusWidget();
    if (!focus || (window && focus->window() != window)) return false;
    return qobject_cast<const QAbstractItemView *>(focus) && !qobject_cast<const BrowserGrid *>(focus);
}

std::optional<int> indexOf(const std::vector<BrowserRow> &rows, const std::optional<QString> &id) {
    if (!id) return std::nullopt;
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].item.id == *id) return int(i);
    return std::nullopt;
}

// One user-perceived character whose first scalar is a letter or a digit,
// or punctuation continuing a buffer.
bool acceptsTypeAhead(const QString &text, bool continuing) {
    if (text.isEmpty()) return false;
    // Counted in code points, so a letter outside the basic plane, two QChars long, still counts
    // as one. A "-" is refused while nothing has been typed, but accepted after "a".
    const QList<uint> scalars = text.toUcs4();
    if (scalars.size() != 1) return false;
    const uint first = scalars.front();
    return QChar::isLetterOrNumber(first) || (continuing && QChar::isPunct(first));
}

} // namespace

// The distant past makes the first typed character start a new buffer, as after a long pause.
BrowserKeyboard::BrowserKeyboard(BrowserView *view)
    : QObject(view)
    , m_view(view)
    , m_typedAt(AppModel::distantPast()) {
    setObjectName(QStringLiteral("browser-keyboard"));
    m_catcher = new KeyCatcher(view, [this](QKeyEvent *event) {
        return m_view && handleKeyDown(event, m_view->rows(), false);
    });
    // The view holds this handler, so the QPointer makes it do nothing once this object is gone.
    view->setPreviewKeyHandler([self = QPointer<BrowserKeyboard>(this)](QKeyEvent *event) {
        return self && event && self->handleKeyDown(event, self->m_previewRows, true);
    });
}

BrowserKeyboard::~BrowserKeyboard() = default;

void BrowserKeyboard::previewOpened() {
    // A copy, so the arrows in the preview walk the rows as they were here even if the view's list
    // changes later. Until the first call it is empty and those arrows select nothing.
    if (m_view) m_previewRows = m_view->rows();
}

bool BrowserKeyboard::handleKeyDown(const QKeyEvent *event, const std::vector<BrowserRow> &rows, bool fromPreview) {
    if (!m_view || !event) return false;
    Navigator *nav = m_view->nav();
    AppModel *model = m_view->model();
    if (!nav || !model) return false;
    // The gate, in its order.
    if (!showsLocalItems(nav->section())) return false;
    if (nav->sheet()) return false;
    if (nav->showPalette()) return false;
    // A key from the preview is not meant for a text field of the browser window, so the focus
    // there does not stop it.
    if (!fromPreview && textHasFocus(m_view->window())) return false;
    if (model->locked()) return false;

    const Qt::KeyboardModifiers modifiers = modifiersOf(event);
    const bool plain = modifiers == Qt::NoModifier;
    // Weaker than plain, as it lets Shift through: Shift+Down extends the selection, while
    // Shift+Return is ignored.
    const bool noCommand = !(modifiers & commandKeys);
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (!noCommand) return false;
        return arrows(event, rows, fromPreview, modifiers & Qt::ShiftModifier);
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!plain || fromPreview) return false;
        beginRename();
        // beginRename may decline, so the key counts as used only if a rename is now set.
        return nav->renamingID().has_value();
    case Qt::Key_Escape:
        return escape(fromPreview);
    case Qt::Key_Space:
        if (plain) {
            togglePreview(firstSelectedFile(rows));
            return true;
        }
        // Space with a modifier goes on to the checks below, which refuse it: a space is neither a
        // letter, a digit nor punctuation.
        break;
    default:
        break;
    }
    if (fromPreview || !noCommand) return false;
    if (!acceptsTypeAhead(event->text(), !m_typed.isEmpty())) return false;
    typeAhead(event->text(), rows);
    return true;
}

bool BrowserKeyboard::arrows(const QKeyEvent *event, const std::vector<BrowserRow> &rows, bool fromPreview,
                             bool shift) {
    int delta = 0;
    if (m_view->model()->settings()->gridView()) {
        if (!fromPreview && tableHasFocus(m_view->window())) return false;
        // With 4 columns, Down from row 5 goes to row 9 and Up to row 1. At least 1, so that Up
        // and Down never become a step of zero.
        const int columns = std::max(1, m_view->gridColumns());
        switch (event->key()) {
        case Qt::Key_Up: delta = -columns; break;
        case Qt::Key_Down: delta = columns; break;
        case Qt::Key_Right: delta = 1; break;
        default: delta = -1; break;
        }
    } else {
        // The table moves its own selection.
        if (!fromPreview) return false;
        if (event->key() == Qt::Key_Up) delta = -1;
        else if (event->key() == Qt::Key_Down) delta = 1;
        else return false;
    }
    moveSelection(delta, rows, shift);
    return true;
}

void BrowserKeyboard::moveSelection(int delta, const std::vector<BrowserRow> &rows, bool extend) {
    Navigator *nav = m_view ? m_view->nav() : nullptr;
    if (!nav || rows.empty()) return;
    const int n = int(rows.size());
    const QSet<QString> &selection = nav->selection();
    // A single selected item is the starting point; with none or several, the anchor is.
    const std::optional<QString> currentID =
        selection.size() == 1 ? std::optional<QString>(*selection.begin()) : nav->anchorID();
    const std::optional<int> current = indexOf(rows, currentID);
    const std::optional<int> lead = indexOf(rows, m_view->leadID());
    // Extending goes on from the lead, the end that moved last, and not from the anchor, which
    // stays put.
    const std::optional<int> base = extend && lead ? lead : current;
    // Nothing to start from: begin at the last row going backwards, at the first going forwards.
    // Past this test base holds a value.
    if (!current && (!extend || !lead)) {
        const BrowserRow &row = delta < 0 ? rows.back() : rows.front();
        nav->setSelection({row.item.id});
        nav->setAnchorID(row.item.id);
        m_view->setLeadID(row.item.id);
        return;
    }
    int target = *base + delta;
    // Single steps stop at the ends, while a longer jump that would leave the list is not made at
    // all. With 10 rows and 4 columns, Down from row 8 would be 12, so the target stays 8 instead
    // of becoming the last row.
    if (target < 0 || target >= n) target = (delta == 1 || delta == -1) ? std::clamp(target, 0, n - 1) : *base;
    const BrowserRow &targetRow = rows[size_t(target)];
    std::optional<int> anchor;
    if (extend) {
        anchor = indexOf(rows, nav->anchorID());
        // The anchor may be unset or no longer among the rows; the current row then stands in.
        // Without that either, the target is selected alone.
        if (!anchor) anchor = current;
    }
    if (!anchor) {
        nav->setSelection({targetRow.item.id});
        nav->setAnchorID(targetRow.item.id);
    } else {
        QSet<QString> range;
        // The range is rebuilt from the anchor each time, so it can shrink: with the anchor at row
        // 2, a target of 5 selects 2 to 5, and going back to 4 leaves 2 to 4.
        for (int i = std::min(*anchor, target); i <= std::max(*anchor, target); ++i) range.insert(rows[size_t(i)].item.id);
        nav->setSelection(range);
        if (!nav->anchorID()) nav->setAnchorID(rows[size_t(*anchor)].item.id);
    }
    m_view->setLeadID(targetRow.item.id);
}

void BrowserKeyboard::typeAhead(const QString &characters, const std::vector<BrowserRow> &rows) {
    const Date now = Clock::shared()->now();
    // The pause is measured from the previous character, not the first, so steady typing keeps one
    // buffer growing however long it takes.
    if (now.secondsSince(m_typedAt) > typeAheadSeconds)
        m_typed = characters;
    else
        m_typed += characters;
    m_typedAt = now;
    const QString key = NameRules::searchKey(m_typed);
    const auto found = [&](bool prefix) -> const BrowserRow * {
        for (const BrowserRow &row : rows) {
            const QString name = NameRules::searchKey(row.item.name);
            if (prefix ? name.startsWith(key) : name.contains(key)) return &row;
        }
        return nullptr;
    };
    // Names that start with the text win over names that contain it, wherever they stand: "plan"
    // picks "plan b" even if "my plan" comes first. Without a match the selection stays and the
    // buffer is kept.
    const BrowserRow *match = found(true);
    if (!match) match = found(false);
    if (match) select(*match);
}

void BrowserKeyboard::select(const BrowserRow &row) {
    Navigator *nav = m_view->nav();
    // Selection, anchor and lead are set together, so the next arrow or Shift+arrow starts from
    // this row.
    nav->setSelection({row.item.id});
    nav->setAnchorID(row.item.id);
    m_view->setLeadID(row.item.id);
}

void BrowserKeyboard::beginRename() {
    Navigator *nav = m_view ? m_view->nav() : nullptr;
    AppModel *model = m_view ? m_view->model() : nullptr;
    if (!nav || !model || nav->selection().size() != 1) return;
    const std::optional<DriveItem> item = model->item(*nav->selection().begin());
    // A trashed item and a folder without a parent cannot be renamed.
    if (!item || item->isTrashed() || (item->isFolder() && !item->parentID)) return;
    nav->setRenamingID(item->id);
}

std::optional<DriveItem> BrowserKeyboard::firstSelectedFile(const std::vector<BrowserRow> &rows) const {
    const QSet<QString> &selection = m_view->nav()->selection();
    // The order shown, then whatever else is selected.
    for (const BrowserRow &row : rows)
        if (selection.contains(row.item.id) && !row.item.isFolder()) return row.item;
    for (const DriveItem &item : m_view->selectedItems(selection))
        if (!item.isFolder()) return item;
    return std::nullopt;
}

void BrowserKeyboard::togglePreview(const std::optional<DriveItem> &item) {
    QuickLookCoordinator *quickLook = QuickLookCoordinator::shared();
    const PreviewPanel *panel = quickLook->panel();
    // Closes only when the panel already shows this item or there is no file to show. With A in
    // the panel and B selected, B is previewed instead.
    if (panel && panel->isVisible() && (!item || item->id == quickLook->itemID())) {
        quickLook->close();
        return;
    }
    if (m_view) m_view->preview(item);
}

bool BrowserKeyboard::escape(bool fromPreview) {
    Navigator *nav = m_view->nav();
    // One press undoes one thing: a rename first, the selection at the next press. From the
    // preview the selection is kept and the key is reported as unused.
    if (nav->renamingID()) {
        nav->setRenamingID(std::nullopt);
        return true;
    }
    if (!fromPreview && !nav->selection().isEmpty()) {
        nav->setSelection({});
        return true;
    }
    return false;
}

} // namespace nubo
