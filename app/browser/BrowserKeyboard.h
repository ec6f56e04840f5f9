#pragma once

#include "app/browser/BrowserRows.h"
#include "platform/Date.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>
#include <vector>

class QKeyEvent;

namespace nubo {

class BrowserView;
class KeyCatcher;

// The browser's keyboard: arrows move (Shift extends) the selection through
// the list or the grid, Return starts the inline rename, Space toggles the
// preview, Escape ends a rename or clears the selection, and typed letters
// select the first name that begins with (else contains) what was typed in
// the last second. It serves the window's keys (through a KeyCatcher on the
// view) and the preview panel's (the rows of the moment the preview opened).
// Nothing is consumed outside the item sections, while a sheet or the
// palette is open, while a text field has the focus (the window's keys
// only) or while the application is locked. A child of the view.
class BrowserKeyboard : public QObject {
    Q_OBJECT
public:
    // A buffer older than this starts again (strictly more).
    static constexpr double typeAheadSeconds = 1.0;

    explicit BrowserKeyboard(BrowserView *view);
    ~BrowserKeyboard() override;

    // The key handler: true when the key was consumed.
    bool handleKeyDown(const QKeyEvent *event, const std::vector<BrowserRow> &rows, bool fromPreview);
    // Moves the selection by `delta` rows (extending it from the anchor
    // with `extend`); true when there are rows to move through.
    void moveSelection(int delta, const std::vector<BrowserRow> &rows, bool extend);
    void typeAhead(const QString &characters, const std::vector<BrowserRow> &rows);
    // The inline rename of the single selected item, when it may be renamed.
    void beginRename();
    // Closes the preview of `item` (or any, without one), else previews it.
    void togglePreview(const std::optional<DriveItem> &item);
    // The preview now shows this view's items: its keys come here with the
    // rows of this moment.
    void previewOpened();

    const QString &typed() const { return m_typed; }
    Date typedAt() const { return m_typedAt; }

private:
    bool arrows(const QKeyEvent *event, const std::vector<BrowserRow> &rows, bool fromPreview, bool shift);
    bool escape(bool fromPreview);
    std::optional<DriveItem> firstSelectedFile(const std::vector<BrowserRow> &rows) const;
    void select(const BrowserRow &row);

    QPointer<BrowserView> m_view;
    KeyCatcher *m_catcher;
    std::vector<BrowserRow> m_previewRows;
    QString m_typed;
    Date m_typedAt;
};

} // namespace nubo
