/*
 * Fills the summary widget once and then keeps it current by reading the model again after each
 * connected signal. The constructor lays out an empty figure row and an empty chip row, connects
 * the signals and calls refresh. Each refresh takes one snapshot through queueState and hands it
 * to the functions of transfers, which decide the texts, so the cells and chips of one pass
 * describe the same moment. The lists last shown stay in m_figures and m_chips, and comparing
 * against them decides whether widgets are kept or replaced.
 */
#include "app/transfers/TransferSummaryView.h"

#include "app/model/AppModel.h"
#include "app/model/AppSettings.h"
#include "app/ui/Components.h"
#include "app/ui/FlowRow.h"
#include "sync/SyncStatus.h"
#include "sync/TransferPolicy.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace nubo {

TransferSummaryView::TransferSummaryView(AppModel *model, bool compact, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_compact(compact) {
    setObjectName(QStringLiteral("transfer-summary"));
    setAccessibleName(QStringLiteral("Transferts"));
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    auto *figures = new QWidget(this);
    figures->setObjectName(QStringLiteral("transfer-figures"));
    m_cells = new QHBoxLayout(figures);
    m_cells->setContentsMargins(0, 0, 0, 0);
    m_cells->setSpacing(24);
    stack->addWidget(figures);
    m_chipRow = new QWidget(this);
    m_chipRow->setObjectName(QStringLiteral("transfer-chips"));
    m_flow = new FlowRow(4, m_chipRow);
    stack->addWidget(m_chipRow);

    if (model) {
        connect(model, &AppModel::statusChanged, this, &TransferSummaryView::refresh);
        connect(model, &AppModel::policyChanged, this, &TransferSummaryView::refresh);
        connect(model, &AppModel::powerChanged, this, &TransferSummaryView::refresh);
        connect(model, &AppModel::onlineChanged, this, &TransferSummaryView::refresh);
        // The pause setting belongs to AppSettings, not to the model's own signals, so it needs
        // its own connection.
        connect(model->settings(), &AppSettings::syncPausedChanged, this, &TransferSummaryView::refresh);
    }
    // The signals only report later changes, so this first call is what fills the two rows, with
    // or without a model.
    refresh();
}

// m_model is a QPointer and turns null when the model is destroyed; the defaults of QueueState
// then stand, which read as online and not paused.
transfers::QueueState TransferSummaryView::queueState() const {
    transfers::QueueState state;
    if (!m_model) return state;
    state.transfers = m_model->status().transfers;
    state.events = m_model->status().events;
    state.policy = m_model->policy();
    state.power = m_model->power();
    state.online = m_model->online();
    state.syncPaused = m_model->settings()->syncPaused();
    return state;
}

QList<NBOPill *> TransferSummaryView::pills() const {
    QList<NBOPill *> shown;
    for (int i = 0; i < m_flow->count(); ++i)
        if (auto *pill = qobject_cast<NBOPill *>(m_flow->itemAt(i)->widget())) shown.append(pill);
    return shown;
}

void TransferSummaryView::refresh() {
    const transfers::QueueState state = queueState();

    // The cells: values change in place, the cells themselves only when their number does.
    const std::vector<transfers::Figure> cells = transfers::figures(state, m_compact);
    // m_figures starts empty, so the first pass builds the cells. Afterwards their number depends
    // only on m_compact (three or five), so later passes reuse them.
    if (cells.size() != m_figures.size()) {
        // takeAt gives up ownership of the item, and an item does not own its widget, so both are
        // deleted. For the trailing stretch widget() is null, and deleting null does nothing.
        while (QLayoutItem *item = m_cells->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const transfers::Figure &figure : cells) {
            auto *cell = new QWidget;
            cell->setObjectName(QStringLiteral("transfer-figure"));
            auto *column = new QVBoxLayout(cell);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(0);
            auto *value = new NBOText(figure.value, m_compact ? NBOTheme::headline() : NBOTheme::metric(),
                                      NBOTheme::textPrimary(), cell);
            value->setObjectName(QStringLiteral("figure-value"));
            value->setMaxLines(1);
            // A value is never shortened; its label may be.
            value->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            auto *label = new NBOText(figure.label, NBOTheme::caption(), NBOTheme::textSecondary(), cell);
            label->setObjectName(QStringLiteral("figure-label"));
            label->setMaxLines(1);
            column->addWidget(value);
            column->addWidget(label);
            m_cells->addWidget(cell, 0, Qt::AlignTop);
        }
        // The stretch comes after the cells, so that index i in the layout stays the cell of
        // figure i in the loop below.
        m_cells->addStretch(1);
    }
    for (size_t i = 0; i < cells.size(); ++i) {
        QWidget *cell = m_cells->itemAt(int(i))->widget();
        // Found by the object name given at creation, so the two must change together. Only the
        // value is rewritten, as the labels are fixed for each form.
        auto *value = cell->findChild<NBOText *>(QStringLiteral("figure-value"));
        value->setText(cells[i].value);
        cell->setAccessibleName(cells[i].label + QStringLiteral(" : ") + cells[i].value);
    }
    m_figures = cells;

    // The chips, made anew when they change.
    const bool showChips = transfers::showsChips(state, m_compact);
    // Hidden chips count as an empty list, so hiding the row also drops its pills and showing it
    // again rebuilds them.
    const std::vector<transfers::Chip> chips = showChips ? transfers::chips(state) : std::vector<transfers::Chip>{};
    m_chipRow->setVisible(showChips);
    if (!m_chipsBuilt || chips != m_chips) {
        m_chipsBuilt = true;
        m_chips = chips;
        // One differing text, symbol, tint or position replaces the whole set, which keeps the
        // pills in the order of the list.
        while (QLayoutItem *item = m_flow->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const transfers::Chip &chip : chips) {
            auto *pill = new NBOPill(chip.text, chip.symbol, chip.tint, m_chipRow);
            pill->setObjectName(QStringLiteral("transfer-chip"));
            m_flow->addWidget(pill);
        }
    }
}

} // namespace nubo
