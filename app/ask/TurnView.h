#pragma once

#include "app/ask/AskSession.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace nubo {

class AppModel;
class BusyIndicator;
class CitedText;
class Navigator;
class NBOText;
class PlainButton;
class RoundedBox;
class SymbolLabel;

// One question and its answer: the question in a bubble at the trailing
// edge, the documents left out for lack of indexed text, then the answer
// area: the failure alone, the nothing-matched notice alone, or the answer
// with its citations (a progress line while it is awaited), the box of cited
// sources and, once the answer has ended, the line naming the model, the
// provider and the tokens. Opening a source reveals its file in a main
// window's browser, then calls `onOpen`.
class TurnView : public QWidget {
    Q_OBJECT
public:
    TurnView(AppModel *model, Navigator *nav, const AskTurn &turn, std::function<void()> onOpen,
             const std::optional<AIProviders> &providers, QWidget *parent = nullptr);

    const AskTurn &turn() const { return m_turn; }
    // Shows the turn as it is now; parts that did not change stay as they are.
    void setTurn(const AskTurn &turn);
    void setProviders(const std::optional<AIProviders> &providers);

    // Reveals the source's file in the browser of `nav`, else of the key
    // main window, else of the primary one, and brings a main window
    // forward; true when it did. A file the mirror does not hold gives a
    // banner instead, and false.
    static bool openSource(const AISource &source, AppModel &model, Navigator *nav);

    // The parts, for tests.
    NBOText *questionView() const { return m_question; }
    SymbolLabel *unindexedNotice() const { return m_unindexed; }
    SymbolLabel *failureLabel() const { return m_failure; }
    SymbolLabel *nothingLabel() const { return m_nothing; }
    CitedText *citedText() const { return m_cited; }
    QWidget *progressLine() const { return m_progress; }
    NBOText *progressText() const { return m_progressText; }
    QWidget *sourcesBox() const;
    QList<PlainButton *> sourceRows() const;
    NBOText *footerView() const { return m_footer; }

private:
    void refresh();
    void rebuildSources();
    void open(const AISource &source);

    QPointer<AppModel> m_model;
    QPointer<Navigator> m_nav;
    AskTurn m_turn;
    std::function<void()> m_onOpen;
    std::optional<AIProviders> m_providers;

    NBOText *m_question;
    SymbolLabel *m_unindexed;
    SymbolLabel *m_failure;
    SymbolLabel *m_nothing;
    CitedText *m_cited;
    QWidget *m_progress;
    BusyIndicator *m_spinner;
    NBOText *m_progressText;
    RoundedBox *m_sourcesBox;
    QVBoxLayout *m_sourceRows;
    std::vector<AISource> m_shownSources;
    NBOText *m_footer;
};

} // namespace nubo
