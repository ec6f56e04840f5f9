/*
 * Shows the stored versions of one file in a dialog and runs their download, restore and delete
 * actions. The coroutines write their results into a shared State, and showState then brings the
 * widgets in line with it: loading page, failure page or list, note bar and enabled buttons. A
 * restore or delete passes through act, which sets busy, and acting, which calls the server and
 * then awaits loading for a fresh list before busy is cleared. The coroutines are static and hold
 * guarded pointers, since the sheet can be destroyed while they are suspended.
 */
#include "app/insight/VersionsSheet.h"

#include "app/insight/VersionCompare.h"
#include "app/insight/VersionTimelineText.h"
#include "app/model/AppModel.h"
#include "app/shell/ShellWidgets.h"
#include "app/ui/Components.h"
#include "app/ui/Formatting.h"
#include "app/ui/ItemViews.h"
#include "app/ui/KeyedTask.h"
#include "app/ui/Symbols.h"
#include "app/ui/TextBlock.h"
#include "app/ui/Theme.h"
#include "core/api/APIClient.h"
#include "core/model/DriveError.h"
#include "core/store/MetadataStore.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace nubo {

namespace {

// Marks the buttons that `busy` disables.
constexpr const char *gatedProperty = "gatedByBusy";

QFont digestFont() {
    QFont font = NBOTheme::mono();
    font.setPixelSize(10);
    return font;
}

} // namespace

VersionsSheet::VersionsSheet(AppModel *model, DriveItem item, QWidget *parent)
    : QDialog(parent)
    , m_model(model)
    , m_item(std::move(item))
    , m_state(std::make_shared<State>())
    , m_task(new KeyedTask(model, this)) {
    setObjectName(QStringLiteral("versions-sheet"));
    setFixedSize(sheetWidth, sheetHeight);
    QVBoxLayout *layout = addVersionsHeader(
        this, new ItemIcon(m_item, 28), QStringLiteral("Versions de « ") + m_item.name + QStringLiteral(" »"),
        NBOTheme::headline(), QStringLiteral("Restaurer une version en crée une nouvelle : rien n’est remplacé."),
        NBOTheme::caption());

    // The pages are added in a fixed order, loading, failure, list, and showState selects the list
    // by its index 2. A page inserted before the scroll area would break that.
    m_content = new QStackedWidget(this);
    m_loading = new QWidget(m_content);
    auto *loadingLayout = new QVBoxLayout(m_loading);
    loadingLayout->addWidget(new BusyIndicator(24, m_loading), 0, Qt::AlignCenter);
    m_content->addWidget(m_loading);
    m_failed = new NBOEmptyState(QStringLiteral("wifi.slash"), QStringLiteral("Historique indisponible"),
                                 QString(), 360, {}, m_content);
    m_failed->setObjectName(QStringLiteral("versions-unavailable"));
    m_content->addWidget(m_failed);
    auto *scroll = new QScrollArea(m_content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_rows = new QWidget(scroll);
    m_rows->setObjectName(QStringLiteral("versions-list"));
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(16, 8, 16, 8);
    m_rowsLayout->setSpacing(0);
    scroll->setWidget(m_rows);
    m_content->addWidget(scroll);
    layout->addWidget(m_content, 1);

    // A failure once the list shows (a restore, a deletion, a reload) is
    // told here; the list stays as it was.
    m_noteBar = makeNoteBar(this, &m_noteText);
    m_noteBar->setObjectName(QStringLiteral("versions-note"));
    layout->addWidget(m_noteBar);

    // The new State has neither details nor error, so this first call selects the loading page.
    // Both calls come last because they touch the stack, the rows and the note bar built above.
    showState();
    load();
}

VersionsSheet::~VersionsSheet() = default;

QString VersionsSheet::sizeChange(const FileVersion &version, const std::vector<FileVersion> &versions) {
    return versiontimeline::sizeChangeIn(version, versions);
}

QString VersionsSheet::detailText(const FileVersion &version, const std::vector<FileVersion> &versions) {
    QString text =
        formatAbbreviatedDateTime(version.createdAt) + QStringLiteral(" · ") + formatByteCount(version.size);
    // The note appears as the server wrote it; the translation done by versiontimeline::noteText
    // is not applied here.
    if (!version.note.isEmpty()) text += QStringLiteral(" · ") + version.note;
    return text + sizeChange(version, versions);
}

// A digest of 16 characters or fewer is kept whole but still gets the ellipsis, so an empty one
// shows as "…" alone.
QString VersionsSheet::digestText(const FileVersion &version) {
    return version.sha256.left(16) + QStringLiteral("…");
}

void VersionsSheet::load() {
    const QPointer<VersionsSheet> self(this);
    m_task->restart(QStringLiteral("versions"),
                    [self](CancellationToken token, quint64) { return loading(self, std::move(token)); });
}

// Fetches the file's details into the State. It is started by load under the keyed task and
// awaited directly by acting, so it must not assume which of the two called it.
QCoro::Task<void> VersionsSheet::loading(QPointer<VersionsSheet> self, CancellationToken token) {
    if (!self || !self->m_model) co_return;
    // The local shared pointers keep the client and the State alive across the await, whatever
    // happens to the sheet meanwhile.
    const std::shared_ptr<APIClient> api = self->m_model->api();
    const std::shared_ptr<State> state = self->m_state;
    // With no client, both fields are cleared and showState falls back to the loading page.
    if (!api) {
        state->details.reset();
        state->error.reset();
        self->showState();
        co_return;
    }
    std::optional<FileDetails> details;
    std::exception_ptr failure;
    try {
        details = co_await api->fileDetails(self->m_item.id, token);
    } catch (...) {
        failure = std::current_exception();
    }
    // The sheet may have been destroyed during the await, and a cancelled request must not
    // overwrite what is shown, so both are checked before the State is written.
    if (!self || token.isCancelled()) co_return;
    if (details) {
        state->details = std::move(details);
        state->error.reset();
    } else {
        // The details are left untouched: a failed first load has none and gets the failure page,
        // while a failed reload keeps its list with the error below it.
        state->error = DriveError::wrap(failure).errorDescription();
    }
    self->showState();
}

void VersionsSheet::restore(const FileVersion &version) {
    act(version, Action::restore);
}

void VersionsSheet::remove(const FileVersion &version) {
    act(version, Action::remove);
}

// Starts a restore or a deletion unless one is already running. busy is set before the coroutine
// is spawned, so a second click finds it set and does nothing. The item and version are copied
// into the lambda, because the sheet and the row that was clicked may be gone before the work
// ends.
void VersionsSheet::act(const FileVersion &version, Action action) {
    if (!m_model || m_state->busy) return;
    m_state->busy = true;
    showState();
    const std::shared_ptr<State> state = m_state;
    const QPointer<AppModel> model = m_model;
    const QPointer<VersionsSheet> self(this);
    const DriveItem item = m_item;
    m_model->spawn(action == Action::restore ? QStringLiteral("version restore") : QStringLiteral("version delete"),
                   [state, model, self, item, version, action](CancellationToken token) {
                       return acting(state, model, self, item, version, action, std::move(token));
                   });
}

// Does the server call, then refreshes. It works on the shared State and uses the sheet just to
// redraw, so each use of self after an await is preceded by a check. Each way out clears busy; a
// path that forgot to would leave the buttons disabled.
QCoro::Task<void> VersionsSheet::acting(std::shared_ptr<State> state, QPointer<AppModel> model,
                                        QPointer<VersionsSheet> self, DriveItem item, FileVersion version,
                                        Action action, CancellationToken token) {
    const std::shared_ptr<APIClient> api = model ? model->api() : nullptr;
    if (api) {
        // Set by a restore alone, so a deletion skips the store update below.
        std::optional<DriveItem> restored;
        std::exception_ptr failure;
        try {
            if (action == Action::restore)
                restored = co_await api->restoreVersion(item.id, version.id, token);
            else
                co_await api->deleteVersion(item.id, version.id, token);
        } catch (...) {
            failure = std::current_exception();
        }
        // A failure leaves the list as it is.
        if (failure) {
            state->error = DriveError::wrap(failure).errorDescription();
            state->busy = false;
            if (self) self->showState();
            co_return;
        }
        // The model is tested again because it may have gone during the await. Writing the
        // restored item now lets the local store reflect it without waiting for a sync.
        if (restored && model && model->store()) {
            try {
                model->store()->upsert({*restored});
            } catch (...) {
                // The mirror catches up at the next sync pass.
            }
        }
    }
    // A deletion changes nothing that the sync would bring.
    if (action == Action::restore && model) co_await pokeEngine(model->engine());
    // busy is still set while the new list is fetched, so rows built by this reload have their
    // restore and delete buttons disabled until the final showState. If the fetch fails, the old
    // list stays and the error goes to the note bar.
    if (self) co_await loading(self, token);
    state->busy = false;
    if (self) self->showState();
}

// Not held back by busy: a version can be downloaded while a restore or deletion runs.
void VersionsSheet::download(const FileVersion &version) {
    if (m_model) m_model->adopt(QStringLiteral("version download"), m_model->download({m_item}, version));
}

// Derives the whole display from the State, so it can be called after any change to it. Details
// win over an error when choosing the page: with both set, the list stays and the note bar carries
// the error.
void VersionsSheet::showState() {
    const State &state = *m_state;
    if (!state.details) {
        if (state.error) {
            m_failed->messageView()->setText(*state.error);
            m_content->setCurrentWidget(m_failed);
        } else {
            m_content->setCurrentWidget(m_loading);
        }
    } else {
        // The rows are rebuilt when the versions differ from those last drawn. A change of busy
        // alone, as at the start of a restore, keeps the widgets and just updates their enabled
        // state.
        if (!m_shown || *m_shown != state.details->versions) buildRows();
        m_content->setCurrentIndex(2);
    }
    // Must follow buildRows, whose new buttons start out enabled. The search goes through all
    // descendants of the rows, and the property singles out restore and delete buttons.
    for (QWidget *button : m_rows->findChildren<QWidget *>())
        if (button->property(gatedProperty).toBool()) button->setEnabled(!state.busy);
    // The error shows in place of the list until there is one, then below it.
    const bool note = state.details && state.error;
    m_noteText->setText(note ? *state.error : QString());
    m_noteBar->setVisible(note);
    Q_EMIT changed();
}

// Replaces the rows with one per version, in the order the server gave. Requires details to be
// set, as showState has checked.
void VersionsSheet::buildRows() {
    takeRows(m_rowsLayout);
    const std::vector<FileVersion> &versions = m_state->details->versions;
    // A copy, not a reference, so that it still holds the old list when a reload replaces the
    // details and showState compares the two.
    m_shown = versions;
    for (std::size_t i = 0; i < versions.size(); ++i) {
        const FileVersion &version = versions[i];
        const QString number = QString::number(version.seq);
        auto *row = new QWidget(m_rows);
        row->setObjectName(QStringLiteral("version-") + number);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 8, 0, 8);
        rowLayout->setSpacing(8);
        auto *text = new QVBoxLayout;
        text->setSpacing(2);
        auto *titleLine = new QHBoxLayout;
        titleLine->setSpacing(6);
        titleLine->addWidget(new NBOText(QStringLiteral("Version ") + number, NBOTheme::bodyMedium(),
                                         NBOTheme::textPrimary(), row));
        if (version.current)
            titleLine->addWidget(
                new NBOPill(QStringLiteral("Actuelle"), std::nullopt, NBOTheme::accent(), row));
        titleLine->addStretch(1);
        text->addLayout(titleLine);
        text->addWidget(
            new NBOText(detailText(version, versions), NBOTheme::caption(), NBOTheme::textSecondary(), row));
        text->addWidget(new NBOText(digestText(version), digestFont(), NBOTheme::textTertiary(), row));
        rowLayout->addLayout(text, 1);

        auto *downloadButton = new QPushButton(actionText(QStringLiteral("Télécharger")), row);
        downloadButton->setObjectName(QStringLiteral("download-") + number);
        // Push buttons in a QDialog are auto-default, so without this the Enter key could start a
        // row's action.
        downloadButton->setAutoDefault(false);
        // version refers into the State's details, which the next load replaces, so the handler
        // captures a copy.
        connect(downloadButton, &QPushButton::clicked, this, [this, version] { download(version); });
        rowLayout->addWidget(downloadButton, 0, Qt::AlignVCenter);
        if (!version.current) {
            auto *restoreButton = new QPushButton(actionText(QStringLiteral("Restaurer")), row);
            restoreButton->setObjectName(QStringLiteral("restore-") + number);
            restoreButton->setAutoDefault(false);
            restoreButton->setProperty(gatedProperty, true);
            connect(restoreButton, &QPushButton::clicked, this, [this, version] { restore(version); });
            rowLayout->addWidget(restoreButton, 0, Qt::AlignVCenter);
            auto *trash = new QToolButton(row);
            trash->setObjectName(QStringLiteral("delete-") + number);
            trash->setIcon(symbols::tintedIcon(QStringLiteral("trash"), 14, NBOTheme::danger().resolved()));
            trash->setToolTip(QStringLiteral("Supprimer cette version"));
            trash->setAccessibleName(QStringLiteral("Supprimer la version ") + number);
            trash->setAutoRaise(true);
            trash->setProperty(gatedProperty, true);
            connect(trash, &QToolButton::clicked, this, [this, version] { remove(version); });
            rowLayout->addWidget(trash, 0, Qt::AlignVCenter);
        }
        m_rowsLayout->addWidget(row);
        // Separators go between rows only: three versions get two lines.
        if (i + 1 < versions.size()) m_rowsLayout->addWidget(makeHairline(m_rows));
    }
    m_rowsLayout->addStretch(1);
}

} // namespace nubo
