#include "app/transfers/ConflictSheet.h"

#include "app/model/ThumbnailStore.h"
#include "app/shell/ShellWidgets.h"
#include "app/transfers/ConflictTexts.h"
#include "app/transfers/TransferWidgets.h"
#include "app/ui/Appearance.h"
#include "app/ui/Components.h"
#include "app/ui/Elevation.h"
#include "app/ui/ItemViews.h"
#include "app/ui/KeyedTask.h"
#include "app/ui/PreviewPanel.h"
#include "app/ui/QuickLookCoordinator.h"
#include "app/ui/Symbols.h"
#include "app/ui/TextBlock.h"
#include "core/api/APIClient.h"
#include "core/model/DriveError.h"
#include "platform/Cancellation.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace nubo {

namespace {

constexpr int sheetWidth = 720;
constexpr int sheetHeight = 640;
constexpr int previewHeight = 140;
constexpr qreal iconSide = 72;
constexpr int labelWidth = 70;
constexpr int missingHeight = 200;

const QString failedNote = QStringLiteral("Le choix n’a pas pu être appliqué. Les deux versions sont toujours là.");

// A line of a symbol and a text in one colour.
QWidget *symbolLine(const QString &symbol, const QString &text, const QFont &font, const ThemeColor &colour,
                    QWidget *parent, NBOText **label = nullptr) {
    auto *line = new QWidget(parent);
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new NBOSymbol(symbol, QFontMetricsF(font).height() * 0.95, colour, line), 0, Qt::AlignTop);
    auto *words = new NBOText(text, font, colour, line);
    row->addWidget(words, 1);
    if (label) *label = words;
    return line;
}

QFont semibold(QFont font) {
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont spaced(QFont font, qreal spacing) {
    font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return font;
}

} // namespace

// ---- ConflictPreview ----

ConflictPreview::ConflictPreview(AppModel *model, const DriveItem &item, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_item(item) {
    setObjectName(QStringLiteral("conflict-preview"));
    setFixedHeight(previewHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Hidden from accessibility: the card says what it shows.
    setAccessibleName(QString());
    m_load = new KeyedTask(model, this);
    connect(AppearanceRelay::instance(), &AppearanceRelay::changed, this, [this] { QWidget::update(); });
    startLoad();
}

void ConflictPreview::setItem(const DriveItem &item) {
    m_item = item;
    startLoad();
    QWidget::update();
}

QSize ConflictPreview::sizeHint() const {
    return {200, previewHeight};
}

void ConflictPreview::startLoad() {
    const QPointer<ConflictPreview> self(this);
    const QPointer<AppModel> model = m_model;
    const DriveItem item = m_item;
    m_load->ensure(ThumbnailStore::key(item), [self, model, item](CancellationToken token, quint64 generation) {
        return load(self, model, item, token, generation);
    });
}

QCoro::Task<void> ConflictPreview::load(QPointer<ConflictPreview> self, QPointer<AppModel> model, DriveItem item,
                                        CancellationToken token, quint64 generation) {
    if (!model) co_return;
    auto asked = model->thumbnails()->image(item, token);
    const std::optional<QImage> thumbnail = co_await std::move(asked);
    if (!self || !model || !self->m_load->isCurrent(generation)) co_return;
    if (thumbnail) {
        self->m_image = thumbnail;
        self->update();
        emit self->imageChanged();
        co_return;
    }
    // No thumbnail from the server: a rendering of a local copy, for files that are not too large.
    if (item.size > largestCopied) co_return;
    QString path;
    try {
        path = co_await model->localCopy(item, true);
    } catch (const std::exception &) {
        co_return; // what the box shows stays
    }
    if (!self || !model || !self->m_load->isCurrent(generation)) co_return;
    auto rendering = model->thumbnails()->quickLookImage(item, path, side);
    const std::optional<QImage> rendered = co_await std::move(rendering);
    if (!self || !self->m_load->isCurrent(generation)) co_return;
    self->m_image = rendered;
    self->update();
    emit self->imageChanged();
}

void ConflictPreview::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    QPainterPath well;
    well.addRoundedRect(box, 10, 10);
    painter.fillPath(well, NBOTheme::well().resolved());
    if (m_image && !m_image->isNull()) {
        const QRectF room = box.adjusted(8, 8, -8, -8);
        QSizeF fitted = QSizeF(m_image->size()).scaled(room.size(), Qt::KeepAspectRatio);
        const QRectF shape(room.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
        const NBOTheme::Elevation shadow{3, 1, 0.07};
        ElevationModifier::paint(painter, shape, 6, shadow, Appearance::shared()->isDark());
        QPainterPath clip;
        clip.addRoundedRect(shape, 6, 6);
        painter.save();
        painter.setClipPath(clip);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(shape, *m_image);
        painter.restore();
        return;
    }
    const QRectF icon(box.center() - QPointF(iconSide / 2, iconSide / 2), QSizeF(iconSide, iconSide));
    paintItemIcon(painter, icon, m_item, devicePixelRatioF());
}

// ---- one side's card ----

struct ConflictSheet::Side {
    bool mine = false;
    NBOCard *card = nullptr;
    QWidget *content = nullptr;
    NBOPill *newer = nullptr;
    BusyIndicator *progress = nullptr;
    QWidget *waiting = nullptr;
    QWidget *missing = nullptr;
    QWidget *shown = nullptr;
    ConflictPreview *preview = nullptr;
    NBOText *name = nullptr;
    QList<QLabel *> values;
    QPushButton *look = nullptr;
    std::optional<DriveItem> item;
};

ConflictSheet::ConflictSheet(AppModel *model, Navigator *nav, const SyncConflict &conflict, QWidget *parent)
    : QDialog(parent)
    , m_model(model)
    , m_nav(nav)
    , m_conflict(conflict)
    , m_mineSide(std::make_unique<Side>())
    , m_serverSide(std::make_unique<Side>()) {
    setObjectName(QStringLiteral("conflict-sheet"));
    setWindowTitle(windowTitleText(conflicts::sheetTitle(conflict)));
    setFixedSize(sheetWidth, sheetHeight);
    setAutoFillBackground(true);
    m_load = new KeyedTask(model, this);

    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    // The header.
    auto *header = new QWidget(this);
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(24, 24, 24, 16);
    headerLayout->setSpacing(4);
    headerLayout->addWidget(symbolLine(QStringLiteral("exclamationmark.triangle.fill"),
                                       QStringLiteral("Conflit de versions").toUpper(), semibold(NBOTheme::caption()),
                                       NBOTheme::warning(), header));
    auto *title = new NBOText(conflicts::sheetTitle(conflict), NBOTheme::title(), NBOTheme::textPrimary(), header);
    title->setObjectName(QStringLiteral("conflict-title"));
    title->setMaxLines(2);
    headerLayout->addWidget(title);
    headerLayout->addWidget(new NBOText(
        QStringLiteral("Ce fichier a été modifié sur cet ordinateur pendant qu’un autre appareil le modifiait aussi. "
                       "Nubo a gardé les deux : choisissez laquelle doit porter le nom d’origine."),
        NBOTheme::callout(), NBOTheme::textSecondary(), header));
    stack->addWidget(header);

    // The two cards.
    auto *cards = new QHBoxLayout;
    cards->setContentsMargins(24, 0, 24, 0);
    cards->setSpacing(16);
    const auto makeSide = [&](Side &side, bool mine) {
        side.mine = mine;
        side.content = new QWidget;
        auto *column = new QVBoxLayout(side.content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        auto *heading = new QHBoxLayout;
        heading->setContentsMargins(0, 0, 0, 0);
        heading->addWidget(symbolLine(mine ? QStringLiteral("laptopcomputer") : QStringLiteral("server.rack"),
                                      (mine ? QStringLiteral("Sur cet ordinateur") : QStringLiteral("Sur le serveur"))
                                          .toUpper(),
                                      spaced(NBOTheme::sectionLabel(), 0.6), NBOTheme::textTertiary(), side.content));
        heading->addStretch(1);
        side.newer = new NBOPill(QStringLiteral("Plus récente"), QStringLiteral("clock"), NBOTheme::accent(),
                                 side.content);
        side.newer->setObjectName(QStringLiteral("conflict-newer"));
        heading->addWidget(side.newer);
        // As high with the pill as without, so that both cards line up.
        auto *headingBox = new QWidget(side.content);
        headingBox->setLayout(heading);
        headingBox->setFixedHeight(side.newer->sizeHint().height());
        column->addWidget(headingBox);

        side.waiting = new QWidget(side.content);
        side.waiting->setMinimumHeight(missingHeight);
        auto *waitingLayout = new QVBoxLayout(side.waiting);
        side.progress = new BusyIndicator(20, side.waiting);
        waitingLayout->addWidget(side.progress, 0, Qt::AlignCenter);
        column->addWidget(side.waiting);

        side.missing = new QWidget(side.content);
        side.missing->setObjectName(QStringLiteral("conflict-missing"));
        side.missing->setMinimumHeight(missingHeight);
        auto *missingLayout = new QVBoxLayout(side.missing);
        missingLayout->addWidget(
            symbolLine(QStringLiteral("questionmark.folder"),
                       mine ? QStringLiteral("La copie de cet ordinateur n’existe plus sur Nubo.")
                            : QStringLiteral("Le fichier d’origine n’existe plus sur Nubo."),
                       NBOTheme::callout(), NBOTheme::textSecondary(), side.missing),
            0, Qt::AlignCenter);
        column->addWidget(side.missing);

        side.shown = new QWidget(side.content);
        auto *shownLayout = new QVBoxLayout(side.shown);
        shownLayout->setContentsMargins(0, 0, 0, 0);
        shownLayout->setSpacing(12);
        side.name = new NBOText(QString(), NBOTheme::bodyMedium(), NBOTheme::textPrimary(), side.shown);
        side.name->setObjectName(QStringLiteral("conflict-side-name"));
        side.name->setMaxLines(2);
        side.name->setElideMode(Qt::ElideMiddle);
        shownLayout->addWidget(side.name);
        auto *figures = new QVBoxLayout;
        figures->setSpacing(4);
        for (const QString &label : {QStringLiteral("Modifié"), QStringLiteral("Taille"), QStringLiteral("Version"),
                                     QStringLiteral("Empreinte")}) {
            auto *line = new QHBoxLayout;
            line->setSpacing(0);
            auto *caption = new NBOText(label, NBOTheme::callout(), NBOTheme::textSecondary(), side.shown);
            caption->setMaxLines(1);
            caption->setFixedWidth(labelWidth);
            auto *value = new QLabel(side.shown);
            value->setObjectName(QStringLiteral("conflict-figure"));
            value->setFont(NBOTheme::callout());
            value->setTextFormat(Qt::PlainText);
            value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            value->setAccessibleName(label);
            line->addWidget(caption, 0, Qt::AlignTop);
            line->addWidget(value, 1, Qt::AlignTop);
            figures->addLayout(line);
            side.values.append(value);
        }
        shownLayout->addLayout(figures);
        side.look = new QPushButton(QStringLiteral("Coup d’œil"), side.shown);
        side.look->setObjectName(QStringLiteral("conflict-look"));
        side.look->setAutoDefault(false);
        side.look->setFont(NBOTheme::caption());
        side.look->setStyleSheet(QStringLiteral("QPushButton { padding: 2px 10px; min-height: 14px; }"));
        shownLayout->addWidget(side.look, 0, Qt::AlignLeft);
        column->addWidget(side.shown);
        column->addStretch(1);

        side.card = nubo::card(side.content, 16, 14);
        side.card->setObjectName(mine ? QStringLiteral("conflict-mine") : QStringLiteral("conflict-server"));
        side.card->setAccessibleName(mine ? QStringLiteral("Sur cet ordinateur") : QStringLiteral("Sur le serveur"));
        cards->addWidget(side.card, 1, Qt::AlignTop);
        Side *which = &side;
        connect(side.look, &QPushButton::clicked, this, [this, which] {
            if (which->item) open(*which->item);
        });
    };
    makeSide(*m_mineSide, true);
    makeSide(*m_serverSide, false);
    stack->addLayout(cards);

    m_sameLine = symbolLine(QStringLiteral("equal.circle"),
                            QStringLiteral("Les deux versions ont exactement le même contenu (même empreinte SHA-256)."),
                            NBOTheme::callout(), NBOTheme::textSecondary(), this);
    m_sameLine->setObjectName(QStringLiteral("conflict-same"));
    m_sameLine->setContentsMargins(24, 12, 24, 0);
    stack->addWidget(m_sameLine);
    m_noteLine = symbolLine(QStringLiteral("exclamationmark.circle"), QString(), NBOTheme::callout(),
                            NBOTheme::danger(), this, &m_noteText);
    m_noteLine->setObjectName(QStringLiteral("conflict-note"));
    m_noteLine->setContentsMargins(24, 12, 24, 0);
    stack->addWidget(m_noteLine);
    stack->addSpacing(16);
    stack->addStretch(1);
    stack->addWidget(new Hairline(this));

    // The decisions.
    m_decisions = new QWidget(this);
    m_decisions->setObjectName(QStringLiteral("conflict-decisions"));
    auto *decisions = new QHBoxLayout(m_decisions);
    decisions->setContentsMargins(16, 16, 16, 16);
    decisions->setSpacing(12);
    const struct {
        Decision decision;
        const char *name;
        QString title;
        QString explanation;
        bool prominent;
    } table[] = {
        {Decision::keepBoth, "conflict-keep-both", QStringLiteral("Garder les deux"),
         QStringLiteral("Les deux fichiers restent côte à côte dans le dossier."), false},
        {Decision::mineAsVersion, "conflict-keep-mine", QStringLiteral("Garder la mienne"),
         QStringLiteral("Elle devient la nouvelle version du fichier ; celle du serveur reste dans l’historique des "
                        "versions."),
         true},
        {Decision::server, "conflict-keep-server", QStringLiteral("Garder celle du serveur"),
         QStringLiteral("La copie de cet ordinateur va à la corbeille de Nubo, d’où elle reste récupérable."), false},
    };
    for (const auto &entry : table) {
        auto *column = new QVBoxLayout;
        column->setSpacing(4);
        auto *button = new QPushButton(actionText(entry.title), m_decisions);
        button->setObjectName(QString::fromLatin1(entry.name));
        button->setAutoDefault(false);
        button->setProperty("accent", entry.prominent);
        button->setMinimumHeight(32);
        // The indicator sits at the start of the button's label while its decision runs.
        auto *inside = new QHBoxLayout(button);
        inside->setContentsMargins(10, 0, 0, 0);
        auto *busy = new BusyIndicator(14, button);
        busy->hide();
        inside->addWidget(busy, 0, Qt::AlignVCenter);
        inside->addStretch(1);
        column->addWidget(button);
        column->addWidget(new NBOText(entry.explanation, NBOTheme::caption(), NBOTheme::textSecondary(), m_decisions));
        column->addStretch(1);
        decisions->addLayout(column, 1);
        const Decision decision = entry.decision;
        connect(button, &QPushButton::clicked, this, [this, decision] { choose(decision); });
        m_choices.push_back({decision, button, busy});
    }
    stack->addWidget(m_decisions);

    // The footer, never disabled.
    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(16, 0, 16, 16);
    footer->addWidget(new NBOText(QStringLiteral("Rien n’est jamais remplacé en silence : si le fichier change encore "
                                                 "pendant votre choix, Nubo s’arrête et vous le dit."),
                                  NBOTheme::caption(), NBOTheme::textTertiary(), this),
                      1, Qt::AlignVCenter);
    auto *later = new QPushButton(QStringLiteral("Plus tard"), this);
    later->setObjectName(QStringLiteral("conflict-later"));
    later->setAutoDefault(false);
    connect(later, &QPushButton::clicked, this, &QDialog::reject);
    footer->addWidget(later, 0, Qt::AlignVCenter);
    stack->addLayout(footer);

    refresh();
}

ConflictSheet::~ConflictSheet() = default;

QPushButton *ConflictSheet::decisionButton(Decision decision) const {
    for (const Choice &choice : m_choices)
        if (choice.decision == decision) return choice.button;
    return nullptr;
}

NBOCard *ConflictSheet::card(bool mine) const {
    return (mine ? m_mineSide : m_serverSide)->card;
}

void ConflictSheet::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    if (!m_load->key()) load();
}

void ConflictSheet::load() {
    const QPointer<ConflictSheet> self(this);
    const QPointer<AppModel> model = m_model;
    const SyncConflict conflict = m_conflict;
    m_load->restart(QStringLiteral("sides"), [self, model, conflict](CancellationToken token, quint64 generation) {
        return lookUp(self, model, conflict, token, generation);
    });
}

QCoro::Task<std::optional<DriveItem>> ConflictSheet::loadSide(QPointer<AppModel> model, std::optional<QString> id,
                                                              CancellationToken token) {
    if (!id || !model) co_return std::nullopt;
    if (const std::shared_ptr<APIClient> api = model->api()) {
        try {
            auto asked = api->item(*id, ItemKind::file, token);
            const std::optional<DriveItem> found = co_await std::move(asked);
            // The server's answer holds, a trashed file included.
            if (found) co_return conflicts::liveSide(found);
        } catch (const CancelledError &) {
            throw;
        } catch (const DriveError &error) {
            if (error.kind() == DriveError::Kind::cancelled) throw CancelledError();
        } catch (const std::exception &) {
        }
    }
    if (!model) co_return std::nullopt;
    co_return conflicts::liveSide(model->item(*id));
}

QCoro::Task<void> ConflictSheet::lookUp(QPointer<ConflictSheet> self, QPointer<AppModel> model,
                                        SyncConflict conflict, CancellationToken token, quint64 generation) {
    // Mine first, so that its card may fill while the server's still waits.
    auto mineAsked = loadSide(model, conflicts::copyOf(conflict), token);
    const std::optional<DriveItem> mine = co_await std::move(mineAsked);
    if (!self || !self->m_load->isCurrent(generation)) co_return;
    self->m_mine = mine;
    self->refresh();
    auto serverAsked = loadSide(model, conflict.itemID, token);
    const std::optional<DriveItem> server = co_await std::move(serverAsked);
    if (!self || !self->m_load->isCurrent(generation)) co_return;
    self->m_server = server;
    self->m_loaded = true;
    self->refresh();
}

void ConflictSheet::choose(Decision decision) {
    if (!m_model || m_busy || !m_loaded) return;
    m_busy = decision;
    m_note.reset();
    refresh();
    // A conflict whose copy names the server's file has no copy to trash or make the new version.
    SyncConflict settled = m_conflict;
    settled.copyID = conflicts::copyOf(m_conflict);
    m_model->adopt(QStringLiteral("conflict decision"),
                   decide(QPointer<ConflictSheet>(this), m_model, std::move(settled), decision));
}

QCoro::Task<void> ConflictSheet::decide(QPointer<ConflictSheet> self, QPointer<AppModel> model,
                                        SyncConflict conflict, Decision decision) {
    if (!model) co_return;
    const bool applied = co_await model->resolve(std::move(conflict), decision);
    if (!self) co_return; // the sheet went meanwhile: the decision is made all the same
    self->m_busy.reset();
    if (applied) {
        self->accept();
        co_return;
    }
    self->m_note = failedNote;
    self->refresh();
    self->load();
}

void ConflictSheet::open(const DriveItem &item) {
    if (m_model) m_model->adopt(QStringLiteral("conflict preview"), quickLook(m_model, item));
}

QCoro::Task<void> ConflictSheet::quickLook(QPointer<AppModel> model, DriveItem item) {
    if (!model) co_return;
    QString path;
    try {
        path = co_await model->localCopy(item, true);
    } catch (const std::exception &) {
        co_return; // nothing shown, nothing said
    }
    QuickLookCoordinator *coordinator = QuickLookCoordinator::shared();
    coordinator->onKey = nullptr;
    coordinator->show(QUrl::fromLocalFile(path), QStringLiteral("conflict-") + item.id);
}

void ConflictSheet::refreshSide(Side &side, const std::optional<DriveItem> &item,
                                const std::optional<DriveItem> &other) {
    side.newer->setVisible(conflicts::isNewer(item, other));
    side.waiting->setVisible(!item && !m_loaded);
    side.missing->setVisible(!item && m_loaded);
    side.shown->setVisible(item.has_value());
    side.item = item;
    if (!item) return;
    if (!side.preview) {
        side.preview = new ConflictPreview(m_model, *item, side.shown);
        static_cast<QVBoxLayout *>(side.shown->layout())->insertWidget(0, side.preview);
    } else if (!(side.preview->item() == *item)) {
        side.preview->setItem(*item);
    }
    side.name->setText(item->name);
    const std::vector<conflicts::FigureRow> rows = conflicts::figureRows(*item, other);
    for (qsizetype i = 0; i < side.values.size() && size_t(i) < rows.size(); ++i)
        side.values[i]->setText(rows[size_t(i)].value);
}

void ConflictSheet::refresh() {
    refreshSide(*m_mineSide, m_mine, m_server);
    refreshSide(*m_serverSide, m_server, m_mine);
    m_sameLine->setVisible(conflicts::sameContent(m_mine, m_server));
    m_noteLine->setVisible(m_note.has_value());
    m_noteText->setText(m_note.value_or(QString()));
    m_decisions->setEnabled(!m_busy && m_loaded);
    for (const Choice &choice : m_choices) {
        choice.button->setEnabled(conflicts::allows(choice.decision, m_mine.has_value(), m_server.has_value()));
        choice.busy->setVisible(m_busy == choice.decision);
    }
}

} // namespace nubo
