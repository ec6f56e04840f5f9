#pragma once

#include "app/transfers/TransferTexts.h"

#include <QPointer>
#include <QWidget>

#include <vector>

class QHBoxLayout;

namespace nubo {

class AppModel;
class FlowRow;
class NBOPill;
class NBOText;

// The queue at a glance ("transfer-summary"): a row of figure cells
// (throughput, bytes left, estimated time and, in the full form, running
// against allowed and queued) over the condition chips, laid out by a
// FlowRow that wraps them. It only reads the model (status, policy, power,
// network, the pause setting) and is redrawn whenever one of them changes;
// it has no state and no actions. The compact form (the tray's panel) keeps
// the first three cells and shows its chips only while the queue defers
// background work or is paused.
class TransferSummaryView : public QWidget {
    Q_OBJECT
public:
    TransferSummaryView(AppModel *model, bool compact, QWidget *parent = nullptr);

    bool isCompact() const { return m_compact; }
    // What the model says now.
    transfers::QueueState queueState() const;
    // The cells shown, as value and label.
    std::vector<transfers::Figure> shownFigures() const { return m_figures; }
    // The chips shown, in order.
    QList<NBOPill *> pills() const;
    QWidget *chipRow() const { return m_chipRow; }

private:
    void refresh();

    QPointer<AppModel> m_model;
    bool m_compact;
    QHBoxLayout *m_cells;
    QWidget *m_chipRow;
    FlowRow *m_flow;
    std::vector<transfers::Figure> m_figures;
    std::vector<transfers::Chip> m_chips;
    bool m_chipsBuilt = false;
};

} // namespace nubo
