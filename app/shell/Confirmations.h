#pragma once

#include "app/model/AppModel.h"
#include "app/model/Navigator.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

#include <vector>

namespace nubo {

struct DriveItem;

// The main window's two confirmations, each a window-modal message box
// opened while the navigator asks for it: the permanent deletion of
// `confirmPurge` and the emptying of the trash. The destructive button comes
// first, "Annuler" (also Escape) second; closing the box by any means clears
// the request. The confirmed operation runs in a task of its own, on the
// items taken when the button was pressed.
class Confirmations : public QObject {
    Q_OBJECT
public:
    Confirmations(AppModel *model, Navigator *nav, QWidget *window);
    ~Confirmations() override;

    QMessageBox *purgeBox() const { return m_purge; }
    QMessageBox *emptyTrashBox() const { return m_emptyTrash; }

    // "Supprimer définitivement <n> élément(s) ?"
    static QString purgeTitle(size_t count);

    // A window-modal confirmation over `window`: the title as the box's text,
    // the message below it, the destructive button first and "Annuler" (the
    // default, also Escape) second. While the application is locked the box
    // is hidden, and one opened then waits, until the lock lifts (LockCover).
    static QMessageBox *makeBox(QWidget *window, const QString &name, const QString &title, const QString &message,
                                const QString &destructive);

private:
    void followPurge();
    void followEmptyTrash();
    void purgeAnswered(QAbstractButton *button);
    void emptyTrashAnswered(QAbstractButton *button);

    QPointer<AppModel> m_model;
    QPointer<Navigator> m_nav;
    QPointer<QWidget> m_window;
    QPointer<QMessageBox> m_purge;
    QPointer<QMessageBox> m_emptyTrash;
};

} // namespace nubo
