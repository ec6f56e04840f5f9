/*
 * Fetches the sessions signed in to the account, draws a row for each and revokes one on request.
 * loading() turns the answer or the exception into one Loadable value and hands it to
 * setSessions(), the single place that replaces m_sessions, redraws and signals. A revocation
 * removes no row itself: revoking() sends the request and calls load(), so the rows change only
 * with the server's next answer. Both coroutines hold the section through a QPointer and check it
 * after waiting.
 */
#include "app/settings/DevicesSection.h"

#include "app/model/AppModel.h"
#include "app/settings/SettingsParts.h"
#include "app/settings/SettingsTexts.h"
#include "app/shell/ShellWidgets.h"
#include "app/ui/Components.h"
#include "app/ui/KeyedTask.h"
#include "app/ui/TextBlock.h"
#include "nextapi/NextClient.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace nubo {

namespace {

// The caption font less one point: the origin line.
QFont smallerCaption() {
    QFont font = NBOTheme::caption();
    // A 12 pixel caption gives 11. The lower bound is there because setPixelSize() needs a value
    // above zero.
    font.setPixelSize(std::max(1, font.pixelSize() - 1));
    return font;
}

} // namespace

DevicesSection::DevicesSection(AppModel *model, QWidget *parent)
    : ServerSection(QStringLiteral("Appareils connectés"), model, parent) {
    setObjectName(QStringLiteral("devices-section"));
    // Puts the loading text in place before the first load() is called.
    rebuild();
}

DevicesSection::~DevicesSection() = default;

void DevicesSection::load() {
    const std::shared_ptr<NextClient> client = m_model ? m_model->next() : nullptr;
    // The rows and any load already running stay as they are, whereas AIConsentSection clears
    // itself in this case.
    if (!client) return;
    const QPointer<DevicesSection> self(this);
    m_load->restart(QStringLiteral("sessions"), [self, client](CancellationToken token, quint64 generation) {
        return loading(self, client, token, generation);
    });
}

QCoro::Task<void> DevicesSection::loading(QPointer<DevicesSection> self, std::shared_ptr<NextClient> client,
                                          CancellationToken token, quint64 generation) {
    Sessions outcome;
    try {
        QCoro::Task<std::vector<NextLoginSession>> asked = next::sessions(*client, token);
        outcome = Sessions::ready(co_await std::move(asked));
    } catch (...) {
        // The failure takes the place of the whole value, so rows from an earlier load give way to
        // its text.
        outcome = Sessions::failed(userMessage(std::current_exception()));
    }
    // An answer counts only if the section still exists and no later load has been started; self
    // comes first because m_load is read through it.
    if (!self || !self->m_load->isCurrent(generation)) co_return;
    self->setSessions(std::move(outcome));
}

void DevicesSection::revoke(const NextLoginSession &session) {
    if (!m_model) return;
    // The client is taken at the click and the id is passed by value, so the request depends
    // neither on the row nor on the session object that started it.
    m_model->adopt(QStringLiteral("revoke device session"),
                   revoking(QPointer<DevicesSection>(this), m_model->next(), session.id));
}

QCoro::Task<void> DevicesSection::revoking(QPointer<DevicesSection> self, std::shared_ptr<NextClient> client,
                                           QString id) {
    if (client) {
        try {
            QCoro::Task<void> asked = next::revokeSession(*client, id);
            co_await std::move(asked);
        } catch (...) {
            // The reload shows the session still there.
        }
    }
    // Runs whether the request succeeded, failed or had no client. load() asks the model for its
    // current client instead of reusing the one held here.
    if (self) self->load();
}

void DevicesSection::setSessions(Sessions sessions) {
    // The value is stored before rebuild(), which reads it, and the signal goes last so that
    // listeners find the new rows in place.
    m_sessions = std::move(sessions);
    rebuild();
    emit sessionsChanged();
}

void DevicesSection::rebuild() {
    clearRows(rows());
    // There are three cases: a value gives rows, a failure gives its text, and neither gives
    // "Chargement…". An empty list is a value too, so it adds no row and no text, and the box
    // below is hidden.
    if (const std::vector<NextLoginSession> *sessions = m_sessions.value()) {
        for (size_t i = 0; i < sessions->size(); ++i) {
            if (i > 0) rows()->addWidget(new Hairline);
            rows()->addWidget(row((*sessions)[i]));
        }
    } else {
        auto *text = new NBOText(m_sessions.failure().value_or(QStringLiteral("Chargement…")),
                                 NBOTheme::body(), NBOTheme::textSecondary());
        text->setObjectName(QStringLiteral("devices-message"));
        rows()->addWidget(contentRow(text));
    }
    // An empty list leaves the header alone.
    box()->setVisible(rows()->count() > 0);
}

QWidget *DevicesSection::row(const NextLoginSession &session) {
    // The row is created without a parent; the caller must add it to a layout, which takes it
    // over. The widgets inside belong to the row and go with it.
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("device-row"));
    row->setAccessibleName(settings::sessionName(session.deviceName, session.kind));
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(formRowHorizontalMargin, formRowVerticalMargin, formRowHorizontalMargin,
                             formRowVerticalMargin);
    line->setSpacing(12);
    auto *symbol = new NBOSymbol(settings::deviceSymbol(session), 20,
                                 session.current ? NBOTheme::accent() : NBOTheme::textSecondary(), row);
    symbol->setObjectName(QStringLiteral("device-symbol"));
    // The fixed width, wider than the symbol's size of 20, lets the names of all rows start at the
    // same place whatever the symbol.
    symbol->setFixedWidth(26);
    line->addWidget(symbol, 0, Qt::AlignVCenter);

    auto *column = new QVBoxLayout;
    column->setSpacing(1);
    auto *titleLine = new QHBoxLayout;
    titleLine->setSpacing(6);
    auto *name = new NBOText(settings::sessionName(session.deviceName, session.kind), NBOTheme::body(),
                             NBOTheme::textPrimary(), row);
    name->setObjectName(QStringLiteral("device-name"));
    name->setMaxLines(1);
    titleLine->addWidget(name);
    if (session.current) {
        auto *pill = new NBOPill(QStringLiteral("Cet appareil"), std::nullopt, NBOTheme::accent(), row);
        pill->setObjectName(QStringLiteral("device-current"));
        titleLine->addWidget(pill, 0, Qt::AlignVCenter);
    }
    // The stretch takes the spare width, which keeps the pill right beside the name.
    titleLine->addStretch(1);
    column->addLayout(titleLine);
    auto *detail =
        new NBOText(settings::deviceDetail(session), NBOTheme::caption(), NBOTheme::textSecondary(), row);
    detail->setObjectName(QStringLiteral("device-detail"));
    detail->setMaxLines(1);
    column->addWidget(detail);
    auto *origin =
        new NBOText(settings::deviceOrigin(session), smallerCaption(), NBOTheme::textTertiary(), row);
    origin->setObjectName(QStringLiteral("device-origin"));
    origin->setMaxLines(1);
    column->addWidget(origin);
    // The column takes the remaining width, so the button sits at the right edge.
    line->addLayout(column, 1);

    // The session in use cannot be revoked from its own row; the pill marks it instead.
    if (!session.current) {
        auto *button = new QPushButton(QStringLiteral("Révoquer"), row);
        button->setObjectName(QStringLiteral("revoke-session"));
        button->setAutoDefault(false);
        button->setToolTip(QStringLiteral("Ferme cette session immédiatement"));
        // The session is captured by copy, since setSessions() replaces the vector that the
        // reference points into.
        connect(button, &QPushButton::clicked, this, [this, session] { revoke(session); });
        line->addWidget(button, 0, Qt::AlignVCenter);
    }
    return row;
}

} // namespace nubo
