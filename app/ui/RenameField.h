#pragma once

#include <QLineEdit>
#include <QString>

#include <functional>

namespace nubo {

// The field in which a name is edited where it is shown (objectName
// "inline-rename"). One turn of the event loop after it is made, when it is
// placed in a window, it takes the focus and selects the name without its
// extension (the whole name for a folder, or when nothing is left).
//
// It finishes once, on the first of: Escape (cancel), Return (commit with
// the text), the focus leaving it or the field being hidden (commit with the
// text as typed). Neither callback is called again afterwards.
class RenameField : public QLineEdit {
    Q_OBJECT
public:
    using Commit = std::function<void(const QString &text)>;
    using Cancel = std::function<void()>;

    RenameField(const QString &initial, bool isFolder, Qt::Alignment alignment, Commit commit, Cancel cancel,
                QWidget *parent = nullptr);

    // The length, in UTF-16 code units, of what is selected at first: the
    // name without its last extension (the part after a last "." that is not
    // the name's first character); the whole name for a folder, or when that
    // length is 0.
    static int selectionLength(const QString &name, bool isFolder);

    bool isFinished() const { return m_finished; }
    // Later callbacks replace these, as the view that shows the field changes.
    void setCallbacks(Commit commit, Cancel cancel);

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void begin();
    void commitOnce();
    void cancelOnce();

    QString m_initial;
    bool m_isFolder;
    Commit m_commit;
    Cancel m_cancel;
    bool m_finished = false;
};

} // namespace nubo
