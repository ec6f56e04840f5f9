/*
 * Keeps one dialog on screen in step with the navigator's current sheet. A change of sheet reaches
 * follow(), which keeps the open dialog if the id is the same, or else dismisses it and has make()
 * build the next. In the other direction, a dialog the user finishes clears the navigator's sheet.
 * m_sheet and m_id describe the open dialog and are cleared before anything that could lead back
 * into follow(), so the two directions don't chase each other.
 */
#include "app/shell/SheetRouter.h"

#include "app/model/AppModel.h"
#include "app/model/Navigator.h"
#include "app/shell/LockCover.h"
#include "app/shell/ShellViews.h"
#include "app/shell/ShellWidgets.h"
#include "app/ui/MoveSheet.h"
#include "app/ui/NameSheet.h"
#include "core/model/DriveItem.h"
#include "core/model/ShownText.h"
#include "nextapi/ServerMeta.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace nubo {

SheetRouter::SheetRouter(AppModel *model, Navigator *nav, const ShellViews *views, QWidget *window)
    : QObject(window)
    , m_model(model)
    , m_nav(nav)
    , m_views(views)
    , m_window(window) {
    // Signals cover later changes; the direct call picks up a sheet that was set before the router
    // existed.
    connect(nav, &Navigator::sheetChanged, this, &SheetRouter::follow);
    follow();
}

// The dialog's parent is the window, not the router, so it has to be closed here.
SheetRouter::~SheetRouter() {
    dismiss();
}

// Picks the name by the type of the held alternative, at compile time. Any alternative not named
// falls to the last branch. Only Versions depends on the server: api 1 gives "VersionsSheet", api
// 2 gives "VersionsTimeline". make() uses the result as the key into the registered factories.
QString SheetRouter::viewFor(const SheetKind &sheet, const ServerMeta &meta) {
    return std::visit(
        [&meta](const auto &value) -> QString {
            using Case = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Case, SheetKind::NewFolder> || std::is_same_v<Case, SheetKind::Rename>)
                return QStringLiteral("NameSheet");
            else if constexpr (std::is_same_v<Case, SheetKind::Move>)
                return QStringLiteral("MoveSheet");
            else if constexpr (std::is_same_v<Case, SheetKind::Share>)
                return QStringLiteral("ShareSheet");
            else if constexpr (std::is_same_v<Case, SheetKind::Portal>)
                return QStringLiteral("PortalSheet");
            else if constexpr (std::is_same_v<Case, SheetKind::Versions>)
                return meta.api < 2 ? QStringLiteral("VersionsSheet") : QStringLiteral("VersionsTimeline");
            else if constexpr (std::is_same_v<Case, SheetKind::Conflict>)
                return QStringLiteral("ConflictSheet");
            else if constexpr (std::is_same_v<Case, SheetKind::Members>)
                return QStringLiteral("MembersSheet");
            else if constexpr (std::is_same_v<Case, SheetKind::Collection>)
                return QStringLiteral("CollectionEditor");
            else if constexpr (std::is_same_v<Case, SheetKind::Ask>)
                return QStringLiteral("AskView");
            else
                return QStringLiteral("SuggestionsSheet");
        },
        sheet.value);
}

void SheetRouter::follow() {
    if (!m_nav) return;
    const std::optional<SheetKind> &sheet = m_nav->sheet();
    if (!sheet) {
        dismiss();
        return;
    }
    // Compared with the id of the open dialog. Since a dialog with the same id is kept, it goes on
    // showing the values it was built with.
    const QString id = sheet->id();
    // The same sheet stays, even when its payload changed.
    if (m_sheet && id == m_id) return;
    dismiss();
    QDialog *dialog = make(*sheet);
    // Nothing was built: m_sheet and m_id stay clear after dismiss(), so the next change tries
    // again.
    if (!dialog) return;
    // Counts dialogs really made; a sheet that is kept doesn't add to it.
    ++m_builds;
    m_id = id;
    m_sheet = dialog;
    // Blocks this window and leaves other main windows usable. It must be set before the dialog is
    // shown.
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        // Deferred, because the dialog is still emitting the signal that led here.
        dialog->deleteLater();
        // A dialog that is no longer the current one must not clear the sheet that replaced it.
        if (m_sheet != dialog) return;
        m_sheet = nullptr;
        m_id.clear();
        // Comes after m_sheet is cleared, so the follow() this leads to finds nothing to dismiss.
        if (m_nav) m_nav->setSheet(std::nullopt);
    });
    // Under the lock the sheet waits, unseen, until the lock lifts.
    LockCover::open(dialog);
}

// Closes the dialog from the navigator's side. m_sheet is cleared before done(), so a nested call
// returns at once.
void SheetRouter::dismiss() {
    if (!m_sheet) return;
    QDialog *dialog = m_sheet;
    m_sheet = nullptr;
    m_id.clear();
    // Its closing must not clear the navigator's new sheet.
    disconnect(dialog, &QDialog::finished, this, nullptr);
    dialog->done(QDialog::Rejected);
    // The finished handler that would have deleted the dialog was just disconnected.
    dialog->deleteLater();
}

// Builds the name, move and ask sheets itself and looks the others up among the registered
// factories. Returns null only when the model, the navigator or the window is gone.
QDialog *SheetRouter::make(const SheetKind &sheet) {
    if (!m_model || !m_nav || !m_window) return nullptr;
    if (const SheetKind::Ask *ask = sheet.as<SheetKind::Ask>()) return makeAsk(*ask);
    // Guarded copies for the callbacks, which run later, when the user confirms, and may outlive
    // either object.
    const QPointer<AppModel> model = m_model;
    const QPointer<Navigator> nav = m_nav;
    if (const SheetKind::NewFolder *folder = sheet.as<SheetKind::NewFolder>()) {
        // Copied, since the navigator can change its sheet while the dialog is open.
        const QString parent = folder->parent;
        return new NameSheet(QStringLiteral("Nouveau dossier"), QStringLiteral("Créer"),
                             QStringLiteral("Nouveau dossier"),
                             [model, nav, parent](const QString &name) {
                                 if (!model) return;
                                 // The new folder becomes the only selected item; a failure leaves the selection.
                                 if (const std::optional<DriveItem> made = model->createFolder(parent, name); made && nav)
                                     nav->setSelection({made->id});
                             },
                             m_window);
    }
    if (const SheetKind::Rename *rename = sheet.as<SheetKind::Rename>()) {
        // The callback renames the item as it was when the sheet opened.
        const DriveItem item = rename->item;
        return new NameSheet(QStringLiteral("Renommer ") + quotedName(item.name),
                             QStringLiteral("Renommer"), item.name,
                             [model, item](const QString &name) {
                                 if (model) model->rename(item, name);
                             },
                             m_window);
    }
    if (const SheetKind::Move *move = sheet.as<SheetKind::Move>()) {
        return new MoveSheet(
            m_model, move->items,
            [model](const std::vector<DriveItem> &items, const QString &folder) {
                if (model) model->move(items, folder);
            },
            m_window);
    }
    const QString view = viewFor(sheet, m_model->meta());
    // No views, no factory under this name and a factory that returns null all end at the
    // placeholder.
    if (m_views)
        if (const auto factory = m_views->sheets.value(view))
            if (QDialog *dialog = factory(*m_model, *m_nav, sheet, m_window)) return dialog;
    return placeholder(view);
}

// Wraps the ask view in a dialog of fixed size without margins, so the view fills it edge to edge.
QDialog *SheetRouter::makeAsk(const SheetKind::Ask &ask) {
    auto *dialog = new QDialog(m_window);
    dialog->setObjectName(QStringLiteral("ask-sheet"));
    dialog->setWindowTitle(QStringLiteral("Demander à mon Drive"));
    dialog->setFixedSize(askWidth, askHeight);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget *content = nullptr;
    if (m_views && m_views->ask) {
        // Either callback closes the sheet.
        const QPointer<Navigator> nav = m_nav;
        // Closes by clearing the navigator's sheet rather than the dialog, so follow() does the
        // dismissal and both stay in step.
        const auto close = [nav] {
            if (nav) nav->setSheet(std::nullopt);
        };
        content = m_views->ask(*m_model, m_nav, ask.item, close, close, dialog);
    }
    // Covers a missing ask factory as well as one that returned null.
    if (!content) content = new PlaceholderPage(QStringLiteral("AskView"), dialog);
    layout->addWidget(content);
    return dialog;
}

// Stands in for a view that could not be built, with the view's name as its title. The page takes
// the spare height and the stretch pushes the button to the right.
QDialog *SheetRouter::placeholder(const QString &view) {
    auto *dialog = new QDialog(m_window);
    dialog->setObjectName(QStringLiteral("placeholder-sheet"));
    dialog->setWindowTitle(view);
    dialog->resize(520, 360);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 16);
    layout->addWidget(new PlaceholderPage(view, dialog), 1);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(16, 0, 16, 0);
    buttons->addStretch(1);
    auto *close = new QPushButton(QStringLiteral("Fermer"), dialog);
    close->setDefault(true);
    // Rejecting emits finished, so the handler set in follow() clears the navigator's sheet as for
    // any other dialog.
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    return dialog;
}

} // namespace nubo
