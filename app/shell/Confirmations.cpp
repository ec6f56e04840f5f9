/*
 * Turns two requests held by the navigator into message boxes and carries out what is confirmed.
 * Changes of a request reach followPurge() or followEmptyTrash(), which open or dismiss the box to
 * match. A finished box leads to the matching answered method, which clears the request and hands
 * the operation to the model only for the destructive button. m_purge and m_emptyTrash are set
 * only while their box awaits an answer, which keeps it to one box of each kind.
 */
#include "app/shell/Confirmations.h"

#include "app/shell/LockCover.h"
#include "app/ui/TextBlock.h"
#include "core/model/DriveItem.h"

#include <QPushButton>

namespace nubo {

namespace {

const char *const destructiveName = "confirm-destructive";
const char *const cancelName = "confirm-cancel";

bool isDestructive(const QAbstractButton *button) {
    // The button is known by its object name, and a null button counts as a refusal.
    return button && button->objectName() == QLatin1String(destructiveName);
}

// Closes the box of a request that ended elsewhere; its answer is no longer followed.
void dismiss(QPointer<QMessageBox> &box, const QObject *follower) {
    if (!box) return;
    QMessageBox *gone = box;
    // `box` refers to the member, so this empties it. Clearing and disconnecting come before
    // close(), which emits finished() and would otherwise be taken for an answer.
    box = nullptr;
    QObject::disconnect(gone, nullptr, follower, nullptr);
    gone->close();
    gone->deleteLater();
}

} // namespace

Confirmations::Confirmations(AppModel *model, Navigator *nav, QWidget *window)
    : QObject(window)
    , m_model(model)
    , m_nav(nav)
    , m_window(window) {
    connect(nav, &Navigator::confirmPurgeChanged, this, &Confirmations::followPurge);
    connect(nav, &Navigator::confirmEmptyTrashChanged, this, &Confirmations::followEmptyTrash);
    // Picks up requests made before the signals were connected.
    followPurge();
    followEmptyTrash();
}

Confirmations::~Confirmations() {
    // The boxes are children of the window, not of this object. If the window has already
    // destroyed one, the pointer is null and the delete does nothing.
    delete m_purge.data();
    delete m_emptyTrash.data();
}

QString Confirmations::purgeTitle(size_t count) {
    return QStringLiteral("Supprimer définitivement ") + QString::number(count) + QStringLiteral(" élément(s) ?");
}

QMessageBox *Confirmations::makeBox(QWidget *window, const QString &name, const QString &title,
                                    const QString &message, const QString &destructive) {
    // Under the lock the box waits, unseen, until the lock lifts.
    auto *box = new CoveredMessageBox(window);
    box->setObjectName(name);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    // The title is the box's text: a window title may not show without a window manager.
    box->setTextFormat(Qt::PlainText);
    box->setText(title);
    box->setInformativeText(message);
    QPushButton *confirm = box->addButton(actionText(destructive), QMessageBox::DestructiveRole);
    confirm->setObjectName(QLatin1String(destructiveName));
    QPushButton *cancel = box->addButton(QStringLiteral("Annuler"), QMessageBox::RejectRole);
    cancel->setObjectName(QLatin1String(cancelName));
    // Return pressed without reading therefore cancels.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    return box;
}

void Confirmations::followPurge() {
    if (!m_nav || !m_window) return;
    const size_t count = m_nav->confirmPurge().size();
    if (count == 0) {
        dismiss(m_purge, this);
        return;
    }
    if (m_purge) {
        // Only the count needs updating, since the items themselves are read from the navigator
        // when the answer comes.
        m_purge->setText(purgeTitle(count));
        return;
    }
    m_purge = makeBox(m_window, QStringLiteral("confirm-purge"), purgeTitle(count),
                      QStringLiteral("Cette action est irréversible : les fichiers et toutes leurs versions seront "
                                     "effacés de Nubo."),
                      QStringLiteral("Supprimer définitivement"));
    QMessageBox *box = m_purge;
    connect(box, &QMessageBox::finished, this, [this, box] { purgeAnswered(box->clickedButton()); });
    // open() returns at once, so the answer arrives later through finished(), connected
    // beforehand.
    box->open();
}

void Confirmations::purgeAnswered(QAbstractButton *button) {
    if (m_purge) {
        m_purge->deleteLater();
        // Emptied before the request is cleared below: that change calls followPurge() again,
        // which then finds no box to dismiss.
        m_purge = nullptr;
    }
    if (!m_nav) return;
    // The items are fixed now: a later request does not change this deletion.
    const std::vector<DriveItem> items = m_nav->confirmPurge();
    m_nav->setConfirmPurge({});
    if (isDestructive(button) && m_model && !items.empty()) m_model->adopt(QStringLiteral("purge"), m_model->purge(items));
}

void Confirmations::followEmptyTrash() {
    if (!m_nav || !m_window) return;
    if (!m_nav->confirmEmptyTrash()) {
        dismiss(m_emptyTrash, this);
        return;
    }
    // The text does not depend on the request, so a box already open is left as it is.
    if (m_emptyTrash) return;
    m_emptyTrash = makeBox(m_window, QStringLiteral("confirm-empty-trash"), QStringLiteral("Vider la corbeille ?"),
                           QStringLiteral("Tout le contenu de la corbeille sera effacé définitivement de Nubo."),
                           QStringLiteral("Vider la corbeille"));
    QMessageBox *box = m_emptyTrash;
    connect(box, &QMessageBox::finished, this, [this, box] { emptyTrashAnswered(box->clickedButton()); });
    box->open();
}

void Confirmations::emptyTrashAnswered(QAbstractButton *button) {
    if (m_emptyTrash) {
        m_emptyTrash->deleteLater();
        // As for the purge, emptied before the request is cleared, so that followEmptyTrash()
        // finds nothing to dismiss.
        m_emptyTrash = nullptr;
    }
    if (m_nav) m_nav->setConfirmEmptyTrash(false);
    if (isDestructive(button) && m_model) m_model->adopt(QStringLiteral("empty trash"), m_model->emptyTrash());
}

} // namespace nubo
