/*
 * Shows a file's version history as a timeline beside a pane that compares an old version with the
 * current one. Actions run as coroutines spawned on the model; they update the sheet's list, note,
 * comparison choice and busy flag, then call showList, showComparison and showNote to redraw the
 * matching part. A restore or a deletion ends by awaiting load, so the rows come from the server's
 * answer and are not edited in place. Since the sheet can be destroyed at a suspension point, the
 * coroutines that update it check a guarded pointer after their awaits.
 */
#include "app/insight/VersionsTimeline.h"

#include "app/insight/VersionCompare.h"
#include "app/insight/VersionTimelineText.h"
#include "app/model/AppModel.h"
#include "app/shell/Confirmations.h"
#include "app/shell/ShellWidgets.h"
#include "app/ui/Components.h"
#include "app/ui/ItemThumbnail.h"
#include "app/ui/KeyedTask.h"
#include "app/ui/Symbols.h"
#include "app/ui/Theme.h"
#include "core/api/APIClient.h"
#include "core/model/DriveError.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace nubo {

namespace {

// The timeline's rail beside a row: a dot joined to the next row's by a line.
class Rail : public QWidget {
public:
    Rail(bool current, bool last, QWidget *parent)
        : QWidget(parent)
        , m_current(current)
        , m_last(last) {
        setFixedWidth(11);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The line starts at 15, where the dot's stroke ends (4.75 + 9.5 + 0.75), and is centred
        // on it: both have their middle at 5.5 of the 11 pixels. It runs to the bottom edge,
        // towards the next row's dot, so the last row draws none.
        if (!m_last)
            painter.fillRect(QRectF(width() / 2.0 - 0.75, 15, 1.5, height() - 15),
                             NBOTheme::hairline().resolved());
        const QRectF dot(0.75, 4.75, 9.5, 9.5); // 11 across with the stroke inside
        painter.setBrush(m_current ? NBOTheme::accent().resolved() : NBOTheme::surface().resolved());
        painter.setPen(
            QPen(m_current ? NBOTheme::accent().resolved() : NBOTheme::textTertiary().resolved(), 1.5));
        painter.drawEllipse(dot);
    }

private:
    bool m_current;
    bool m_last;
};

// The button carries an icon without text, so the label, which names the version, is what a screen
// reader can announce; the tooltip can stay generic.
QToolButton *symbolButton(const QString &symbol, const QString &help, const QString &label, QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setIcon(symbols::tintedIcon(symbol, 14, NBOTheme::textSecondary().resolved()));
    button->setToolTip(help);
    button->setAccessibleName(label);
    button->setAutoRaise(true);
    return button;
}

} // namespace

VersionsTimeline::VersionsTimeline(AppModel *model, DriveItem item, QWidget *parent)
    : QDialog(parent)
    , m_model(model)
    , m_item(std::move(item))
    , m_task(new KeyedTask(model, this)) {
    setObjectName(QStringLiteral("versions-timeline"));
    setFixedSize(sheetWidth, sheetHeight);
    QVBoxLayout *layout = addVersionsHeader(
        this, new ItemThumbnail(model, m_item, 30), QStringLiteral("Versions de « ") + m_item.name + QStringLiteral(" »"),
        NBOTheme::title(),
        QStringLiteral("Restaurer une version en crée une nouvelle : l’historique ne fait que grandir."),
        NBOTheme::callout());

    auto *split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    // Pages in order: loading, failure, list. showList picks the list by index 2, so the order of
    // the addWidget calls matters.
    m_listPane = new QStackedWidget(split);
    m_listPane->setMinimumWidth(300);
    m_listPane->setMaximumWidth(380);
    m_loading = new QWidget(m_listPane);
    auto *loadingLayout = new QVBoxLayout(m_loading);
    loadingLayout->addWidget(new BusyIndicator(24, m_loading), 0, Qt::AlignCenter);
    m_listPane->addWidget(m_loading);
    auto *retry = new QPushButton(actionText(QStringLiteral("Réessayer")));
    retry->setAutoDefault(false);
    // Runs the same load as reload, but spawned on the model instead of through the keyed task.
    // load itself checks the guarded pointer, in case the sheet closes before it starts.
    connect(retry, &QPushButton::clicked, this, [this] {
        const QPointer<VersionsTimeline> self(this);
        if (m_model)
            m_model->spawn(QStringLiteral("versions retry"),
                           [self](CancellationToken token) { return load(self, std::move(token)); });
    });
    m_failed = new NBOEmptyState(QStringLiteral("wifi.slash"), QStringLiteral("Historique indisponible"),
                                 QString(), 260, {retry}, m_listPane);
    m_listPane->addWidget(m_failed);
    auto *scroll = new QScrollArea(m_listPane);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_rows = new QWidget(scroll);
    m_rows->setObjectName(QStringLiteral("versions-list"));
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(16, 16, 16, 16);
    m_rowsLayout->setSpacing(0);
    scroll->setWidget(m_rows);
    m_listPane->addWidget(scroll);

    m_comparePane = new QWidget(split);
    m_comparePane->setMinimumWidth(420);
    m_compareLayout = new QVBoxLayout(m_comparePane);
    m_compareLayout->setContentsMargins(0, 0, 0, 0);
    m_compareEmpty = new NBOEmptyState(
        QStringLiteral("arrow.left.arrow.right"), QStringLiteral("Comparer"),
        QStringLiteral(
            "Choisissez « Comparer » sur une version ancienne pour la voir à côté de la version actuelle."),
        300, {}, m_comparePane);
    m_compareLayout->addWidget(m_compareEmpty);
    split->addWidget(m_listPane);
    split->addWidget(m_comparePane);
    split->setStretchFactor(1, 1);
    // The list starts at 330, between its limits of 300 and 380, and the comparison gets the rest.
    // The stretch factor above gives extra width to the comparison.
    split->setSizes({330, sheetWidth - 330});
    layout->addWidget(split, 1);

    m_noteBar = makeNoteBar(this, &m_noteText);
    layout->addWidget(m_noteBar);

    // Comes after the panes and the note bar are built, because showList and the load that follows
    // write to them.
    showList();
    reload();
}

VersionsTimeline::~VersionsTimeline() = default;

// Asks for the list under one key of the keyed task. The lambda holds a guarded pointer rather
// than this, since the request can outlive the sheet.
void VersionsTimeline::reload() {
    const QPointer<VersionsTimeline> self(this);
    m_task->restart(QStringLiteral("versions"),
                    [self](CancellationToken token, quint64) { return load(self, std::move(token)); });
}

// Fetches the versions and redraws all three parts. Called by reload and the retry button, and
// awaited by restoring and deleting after they changed something on the server.
QCoro::Task<void> VersionsTimeline::load(QPointer<VersionsTimeline> self, CancellationToken token) {
    if (!self || !self->m_model) co_return;
    // Held locally so that the client outlives the await even if the model or the sheet goes.
    const std::shared_ptr<NextClient> next = self->m_model->next();
    if (!next) co_return;
    std::optional<VersionList> list;
    std::exception_ptr failure;
    try {
        list = co_await next::versions(*next, self->m_item.id, token);
    } catch (...) {
        failure = std::current_exception();
    }
    // An answer that arrives after the sheet is gone or the request cancelled is dropped before
    // any member is touched.
    if (!self || token.isCancelled()) co_return;
    if (list) {
        self->m_list = Loadable<VersionList>::ready(std::move(*list));
        self->m_note.reset();
    } else if (self->m_list.isReady()) {
        self->m_note = userMessage(failure);
    } else {
        self->m_list = Loadable<VersionList>::failed(userMessage(failure));
    }
    self->showList();
    self->showComparison();
    self->showNote();
}

// Selects an old version for the comparison. The version is copied first, because the reference
// may belong to a row button that showList then replaces; the rebuilt rows move the "Comparée"
// mark.
void VersionsTimeline::compare(const VersionInfo &version) {
    m_compare = version;
    showList();
    showComparison();
}

// Starts a restore unless one is running. showList is called after setting the flag because the
// restore buttons read it when they are built; without a rebuild they would stay enabled.
void VersionsTimeline::restore(const VersionInfo &version) {
    if (!m_model || !m_model->next() || m_busy) return;
    m_busy = true;
    showList();
    const QPointer<VersionsTimeline> self(this);
    m_model->spawn(QStringLiteral("version restore"), [self, version](CancellationToken token) {
        return restoring(self, version, std::move(token));
    });
}

// Restores on the server, pokes the sync engine, then reloads. Failure skips the poke and the
// reload and leaves the list and the comparison in place, with the reason in the note bar.
QCoro::Task<void> VersionsTimeline::restoring(QPointer<VersionsTimeline> self, VersionInfo version,
                                              CancellationToken token) {
    if (!self || !self->m_model) co_return;
    const std::shared_ptr<NextClient> next = self->m_model->next();
    if (!next) co_return;
    // Kept apart from self so that the engine can still be poked after a successful restore when
    // the sheet has closed meanwhile.
    const QPointer<AppModel> model = self->m_model;
    std::exception_ptr failure;
    try {
        co_await next::restoreVersion(*next, self->m_item.id, version.id, token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure && model) co_await pokeEngine(model->engine());
    if (!self) co_return;
    if (failure) {
        self->m_note = userMessage(failure);
    } else {
        // A restore changes which version is current, while showComparison recognises an existing
        // comparison by its old version alone. Without this reset the pane would survive the
        // reload and go on showing the former current version.
        self->m_compare.reset();
        self->showComparison();
        co_await load(self, token);
        if (!self) co_return;
    }
    // Cleared after the reload, not before, so a second restore cannot start from the outdated
    // list. load drew its rows with the flag still set, hence the further showList to enable their
    // buttons.
    self->m_busy = false;
    self->showList();
    self->showNote();
}

// The coroutine gets the model and copies of the item and version but no pointer to the sheet, so
// closing the sheet does not stop the download.
void VersionsTimeline::download(const VersionInfo &version) {
    if (!m_model) return;
    const QPointer<AppModel> model = m_model;
    const DriveItem item = m_item;
    m_model->spawn(QStringLiteral("version download"), [model, item, version](CancellationToken token) {
        return downloading(model, item, version, std::move(token));
    });
}

// The model's download wants a FileVersion, whereas the timeline holds VersionInfo records. The
// file's details are therefore fetched first and the entry with the same id is taken from them.
QCoro::Task<void> VersionsTimeline::downloading(QPointer<AppModel> model, DriveItem item, VersionInfo version,
                                                CancellationToken token) {
    if (!model || !model->api()) co_return;
    const std::shared_ptr<APIClient> api = model->api();
    std::optional<FileDetails> details;
    try {
        details = co_await api->fileDetails(item.id, token);
    } catch (...) {
        // A failed look-up shows nothing.
    }
    if (!details) co_return;
    // The model may have been destroyed while the details were on their way.
    if (!model) co_return;
    const auto found = std::find_if(details->versions.begin(), details->versions.end(),
                                    [&](const FileVersion &candidate) { return candidate.id == version.id; });
    // The version can have been deleted since the timeline was loaded; then no download starts.
    if (found == details->versions.end()) co_return;
    const FileVersion chosen = *found;
    std::vector<DriveItem> items{item};
    co_await model->download(std::move(items), chosen);
}

// Asks before deleting and spawns the deletion on a yes. The handler holds its own copy of the
// version, so a list rebuilt while the box is open does not change what gets deleted.
void VersionsTimeline::confirmDelete(const VersionInfo &version) {
    // One confirmation at a time: a further request is ignored while a box exists.
    if (m_deleteBox) return;
    m_deleteBox = Confirmations::makeBox(
        this, QStringLiteral("confirm-delete-version"),
        QStringLiteral("Supprimer la version ") + QString::number(version.seq) + QStringLiteral(" ?"),
        QStringLiteral(
            "Cette version sera effacée définitivement. Les autres versions et le fichier ne changent pas."),
        QStringLiteral("Supprimer cette version"));
    QMessageBox *box = m_deleteBox;
    connect(box, &QMessageBox::finished, this, [this, box, version] {
        // Consent means a click on the button with the destructive role. Closing the box without a
        // button, or using another one, counts as a refusal.
        const bool confirmed =
            box->clickedButton() && box->buttonRole(box->clickedButton()) == QMessageBox::DestructiveRole;
        box->deleteLater();
        if (!confirmed || !m_model) return;
        const QPointer<VersionsTimeline> self(this);
        m_model->spawn(QStringLiteral("version delete"), [self, version](CancellationToken token) {
            return deleting(self, version, std::move(token));
        });
    });
    // open returns at once and the answer comes through finished, which is why the handler is
    // connected beforehand.
    box->open();
}

// Deletes one version, then reloads the list. On failure the rows and the comparison stay as they
// are and just the note changes.
QCoro::Task<void> VersionsTimeline::deleting(QPointer<VersionsTimeline> self, VersionInfo version,
                                             CancellationToken token) {
    if (!self || !self->m_model) co_return;
    const std::shared_ptr<APIClient> api = self->m_model->api();
    const QString fileId = self->m_item.id;
    std::exception_ptr failure;
    if (api) {
        try {
            co_await api->deleteVersion(fileId, version.id, token);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!self) co_return;
    if (failure) {
        self->m_note = DriveError::wrap(failure).errorDescription();
        self->showNote();
        co_return;
    }
    // The comparison is dropped if it shows the version just deleted. Deleting version 3 while
    // version 2 is compared leaves the pane alone, and the load below keeps it too.
    if (self->m_compare && self->m_compare->id == version.id) {
        self->m_compare.reset();
        self->showComparison();
    }
    co_await load(self, token);
}

// Chooses the page from the state of the list and, when it is ready, builds the rows anew. This
// happens on each call, also when just the busy flag or the compared version changed, so no
// pointer to a row widget may be kept from one call to the next.
void VersionsTimeline::showList() {
    if (const auto failure = m_list.failure()) {
        m_failed->messageView()->setText(*failure);
        m_listPane->setCurrentWidget(m_failed);
    } else if (m_list.isLoading()) {
        m_listPane->setCurrentWidget(m_loading);
    } else {
        m_listPane->setCurrentIndex(2);
        takeRows(m_rowsLayout);
        const std::vector<VersionInfo> &versions = m_list.value()->versions;
        for (std::size_t i = 0; i < versions.size(); ++i) {
            const VersionInfo &version = versions[i];
            auto *row = new QWidget(m_rows);
            row->setObjectName(QStringLiteral("version-") + QString::number(version.seq));
            auto *rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(0, 0, 0, 0);
            rowLayout->setSpacing(12);
            // i + 1 equals the size for the final row alone: with three versions, i = 2 gets the
            // rail without a line.
            rowLayout->addWidget(new Rail(version.current, i + 1 == versions.size(), row));
            auto *body = new QVBoxLayout;
            body->setSpacing(3);
            // The space between rows is a margin inside the body, not spacing in the rows' layout,
            // so the rail spans it and its line is not interrupted.
            body->setContentsMargins(0, 0, 0, 16);
            auto *titleLine = new QHBoxLayout;
            titleLine->setSpacing(6);
            titleLine->addWidget(new NBOText(QStringLiteral("Version ") + QString::number(version.seq),
                                             NBOTheme::bodyMedium(), NBOTheme::textPrimary(), row));
            if (version.current)
                titleLine->addWidget(
                    new NBOPill(QStringLiteral("Actuelle"), std::nullopt, NBOTheme::accent(), row));
            if (m_compare && m_compare->id == version.id)
                titleLine->addWidget(new NBOPill(QStringLiteral("Comparée"),
                                                 QStringLiteral("arrow.left.arrow.right"),
                                                 NBOTheme::textSecondary(), row));
            titleLine->addStretch(1);
            body->addLayout(titleLine);
            body->addWidget(new NBOText(versiontimeline::factsText(version, versions), NBOTheme::caption(),
                                        NBOTheme::textSecondary(), row));
            body->addWidget(new NBOText(versiontimeline::originText(version), NBOTheme::caption(),
                                        NBOTheme::textTertiary(), row));
            auto *actions = new QHBoxLayout;
            actions->setSpacing(8);
            actions->setContentsMargins(0, 2, 0, 0);
            // The current version gets no compare or restore button here, and no delete button
            // below; downloading is its sole action.
            if (!version.current) {
                auto *compareButton = new QPushButton(actionText(QStringLiteral("Comparer")), row);
                compareButton->setObjectName(QStringLiteral("compare-") + QString::number(version.seq));
                compareButton->setAutoDefault(false);
                // The captured copy outlives the list, which load replaces as a whole.
                connect(compareButton, &QPushButton::clicked, this, [this, version] { compare(version); });
                actions->addWidget(compareButton);
                auto *restoreButton = new QPushButton(actionText(QStringLiteral("Restaurer")), row);
                restoreButton->setObjectName(QStringLiteral("restore-") + QString::number(version.seq));
                restoreButton->setAutoDefault(false);
                restoreButton->setEnabled(!m_busy);
                connect(restoreButton, &QPushButton::clicked, this, [this, version] { restore(version); });
                actions->addWidget(restoreButton);
            }
            QToolButton *downloadButton =
                symbolButton(QStringLiteral("arrow.down.circle"), QStringLiteral("Télécharger cette version"),
                             QStringLiteral("Télécharger la version ") + QString::number(version.seq), row);
            downloadButton->setObjectName(QStringLiteral("download-") + QString::number(version.seq));
            connect(downloadButton, &QToolButton::clicked, this, [this, version] { download(version); });
            actions->addWidget(downloadButton);
            if (!version.current) {
                QToolButton *trash =
                    symbolButton(QStringLiteral("trash"), QStringLiteral("Supprimer cette version"),
                                 QStringLiteral("Supprimer la version ") + QString::number(version.seq), row);
                trash->setObjectName(QStringLiteral("delete-") + QString::number(version.seq));
                connect(trash, &QToolButton::clicked, this, [this, version] { confirmDelete(version); });
                actions->addWidget(trash);
            }
            actions->addStretch(1);
            body->addLayout(actions);
            rowLayout->addLayout(body, 1);
            m_rowsLayout->addWidget(row);
        }
        m_rowsLayout->addStretch(1);
    }
    Q_EMIT changed();
}

// Brings the right pane in line with the chosen old version and the list's current one. It needs
// both: with no choice, no list ready or no version marked current, the placeholder shows instead.
void VersionsTimeline::showComparison() {
    std::optional<VersionInfo> current;
    if (const VersionList *list = m_list.value()) {
        const auto found = std::find_if(list->versions.begin(), list->versions.end(),
                                        [](const VersionInfo &version) { return version.current; });
        if (found != list->versions.end()) current = *found;
    }
    const bool shows = m_compare && current;
    // A comparison of another old version starts from scratch.
    if (m_comparison && (!shows || m_comparison->property("oldId").toString() != m_compare->id)) {
        m_comparison->deleteLater();
        m_comparison = nullptr;
    }
    if (shows && !m_comparison) {
        m_comparison = new VersionCompare(m_model, m_item, *m_compare, *current, m_comparePane);
        // This is the key that the test above reads at the next call; without it each redraw would
        // throw the comparison away.
        m_comparison->setProperty("oldId", m_compare->id);
        m_compareLayout->addWidget(m_comparison);
    }
    m_compareEmpty->setVisible(!shows);
    if (m_comparison) m_comparison->setVisible(true);
    Q_EMIT changed();
}

// The bar is visible exactly while a note is set. A successful load resets the note, so an earlier
// failure disappears with the next good answer.
void VersionsTimeline::showNote() {
    m_noteText->setText(m_note.value_or(QString()));
    m_noteBar->setVisible(m_note.has_value());
    Q_EMIT changed();
}

} // namespace nubo
