/*
 * Builds the fixed parts of a question-and-answer block once, in the constructor, and afterwards
 * changes only their text and visibility. setTurn and setProviders store a changed value and call
 * refresh, which decides from the stored turn what shows and has the source rows rebuilt when the
 * sources differ from those on display. Clicks on a citation and on a source row both end in open,
 * which goes through the static openSource and calls the owner's callback only after a successful
 * reveal.
 */
#include "app/ask/TurnView.h"

#include "app/ask/AskTexts.h"
#include "app/ask/AskWidgets.h"
#include "app/ask/CitedText.h"
#include "app/model/AppModel.h"
#include "app/model/Navigator.h"
#include "app/model/SheetKind.h"
#include "app/shell/ShellWidgets.h"
#include "app/ui/AppDelegate.h"
#include "app/ui/Components.h"
#include "app/ui/SecondFamily.h"
#include "app/ui/TextBlock.h"
#include "core/model/ShownText.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace nubo {

namespace {

// Both the height of a badge and its least width, so a short number sits on a full circle.
constexpr int badgeSide = 17;

// The number of a source on an accent disc (a capsule past two digits).
class SourceBadge : public QWidget {
public:
    SourceBadge(qint64 number, QWidget *parent)
        : QWidget(parent)
        , m_text(QString::number(number)) {
        m_font = NBOTheme::caption();
        m_font.setWeight(QFont::DemiBold);
        // The text width is rounded up so that no glyph is cut, then gets 4 pixels of air on each
        // side. A number 6.2 wide needs 7 + 8 = 15 and is raised to 17; one 13.5 wide needs 14 + 8
        // = 22 and gives a capsule.
        const int width =
            std::max(badgeSide, int(std::ceil(QFontMetricsF(m_font).horizontalAdvance(m_text))) + 8);
        setFixedSize(width, badgeSide);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(NBOTheme::accent().resolved());
        // Half the height, 8.5: a badge 17 wide becomes a circle, and a wider one keeps round ends
        // with a straight middle.
        const qreal radius = badgeSide / 2.0;
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
        painter.setPen(NBOTheme::onAccent().resolved());
        painter.setFont(m_font);
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, m_text);
    }

private:
    QString m_text;
    QFont m_font;
};

// Builds one row, the badge beside a title over its passage, without connecting the click:
// rebuildSources does that. The row has to be a direct child of the sources box, since sourceRows
// finds it there.
PlainButton *sourceRow(const AISource &source, QWidget *parent) {
    auto *row = new PlainButton(parent);
    row->setObjectName(QStringLiteral("ask-source-") + QString::number(source.n));
    const QString title = sourceTitle(source);
    // What the row says, for the probe and assistive technologies.
    row->setText(title);
    row->setAccessibleName(QStringLiteral("Source ") + QString::number(source.n) + QStringLiteral(" : ") +
                           source.name);
    row->setToolTip(
        plainToolTip(QStringLiteral("Afficher ") + quotedName(source.name) + QStringLiteral(" dans Nubo")));
    QBoxLayout *content = row->content();
    content->setSpacing(8);
    content->setContentsMargins(0, 2, 0, 2);
    content->addWidget(new SourceBadge(source.n, row), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(1);
    QFont titleFont = NBOTheme::callout();
    titleFont.setWeight(QFont::Medium);
    auto *name = new NBOText(title, titleFont, NBOTheme::textPrimary(), row);
    name->setMaxLines(1);
    // With a single line allowed, cutting in the middle keeps both ends of a long title readable.
    name->setElideMode(Qt::ElideMiddle);
    auto *passage = new NBOText(source.text, NBOTheme::caption(), NBOTheme::textSecondary(), row);
    passage->setMaxLines(2);
    texts->addWidget(name);
    texts->addWidget(passage);
    // The stretch hands the texts all the width the badge leaves, which is what their line limits
    // are measured against.
    content->addLayout(texts, 1);
    return row;
}

} // namespace

// Parts are added to the column in the order they appear on screen. Those created with an empty
// text get it from refresh, so the constructor decides nothing about what is visible.
TurnView::TurnView(AppModel *model, Navigator *nav, const AskTurn &turn, std::function<void()> onOpen,
                   const std::optional<AIProviders> &providers, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_nav(nav)
    , m_turn(turn)
    , m_onOpen(std::move(onOpen))
    , m_providers(providers) {
    setObjectName(QStringLiteral("ask-turn"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    // The question, at the trailing edge.
    auto *bubble = new RoundedBox(NBOTheme::accentSoft(), std::nullopt, 10, this);
    auto *bubbleLayout = new QVBoxLayout(bubble);
    bubbleLayout->setContentsMargins(12, 8, 12, 8);
    m_question = new NBOText(turn.question, NBOTheme::bodyMedium(), NBOTheme::textPrimary(), bubble);
    m_question->setObjectName(QStringLiteral("ask-question"));
    bubbleLayout->addWidget(m_question);
    auto *bubbleRow = new QHBoxLayout;
    bubbleRow->setContentsMargins(0, 0, 0, 0);
    // The stretch takes the free width and so pushes the bubble to the trailing edge.
    bubbleRow->addStretch(1);
    bubbleRow->addWidget(bubble, 0, Qt::AlignRight);
    column->addLayout(bubbleRow);

    m_unindexed = new SymbolLabel(QStringLiteral("doc.questionmark"), QString(), NBOTheme::caption(),
                                  NBOTheme::warning(), this);
    m_unindexed->setObjectName(QStringLiteral("ask-unindexed"));
    column->addWidget(m_unindexed);

    m_failure = new SymbolLabel(QStringLiteral("exclamationmark.triangle"), QString(), NBOTheme::callout(),
                                NBOTheme::danger(), this);
    m_failure->setObjectName(QStringLiteral("ask-failure"));
    column->addWidget(m_failure);
    m_nothing = new SymbolLabel(
        QStringLiteral("magnifyingglass"),
        QStringLiteral(
            "Rien, dans ces documents, ne correspond à la question : le modèle n’a pas été interrogé."),
        NBOTheme::callout(), NBOTheme::textSecondary(), this);
    m_nothing->setObjectName(QStringLiteral("ask-nothing"));
    column->addWidget(m_nothing);

    m_cited = new CitedText(this);
    m_cited->setOpen([this](const AISource &source) { open(source); });
    column->addWidget(m_cited);

    m_progress = new QWidget(this);
    m_progress->setObjectName(QStringLiteral("ask-progress"));
    auto *progressRow = new QHBoxLayout(m_progress);
    progressRow->setContentsMargins(0, 0, 0, 0);
    progressRow->setSpacing(6);
    m_spinner = new BusyIndicator(12, m_progress);
    m_progressText = new NBOText(QString(), NBOTheme::callout(), NBOTheme::textSecondary(), m_progress);
    progressRow->addWidget(m_spinner, 0, Qt::AlignVCenter);
    progressRow->addWidget(m_progressText, 1, Qt::AlignVCenter);
    column->addWidget(m_progress);

    m_sourcesBox = new RoundedBox(NBOTheme::surface(), NBOTheme::hairline(), 10, this);
    m_sourcesBox->setObjectName(QStringLiteral("ask-sources"));
    // The heading is the first entry of this layout and stays there: rebuildSources removes
    // buttons only and appends the new rows after it.
    m_sourceRows = new QVBoxLayout(m_sourcesBox);
    m_sourceRows->setContentsMargins(12, 12, 12, 12);
    m_sourceRows->setSpacing(4);
    QFont heading = NBOTheme::sectionLabel();
    heading.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    m_sourceRows->addWidget(
        new NBOText(QStringLiteral("SOURCES"), heading, NBOTheme::textTertiary(), m_sourcesBox));
    column->addWidget(m_sourcesBox);

    m_footer = new NBOText(QString(), NBOTheme::caption(), NBOTheme::textTertiary(), this);
    m_footer->setObjectName(QStringLiteral("ask-footer"));
    column->addWidget(m_footer);

    // Has to come last, because it touches the parts created above. m_shownSources is still empty
    // here, so a turn that already has sources gets its rows now.
    refresh();
}

void TurnView::setTurn(const AskTurn &turn) {
    // An equal turn stops here, which spares the texts and the source rows a needless update.
    if (turn == m_turn) return;
    m_turn = turn;
    refresh();
}

void TurnView::setProviders(const std::optional<AIProviders> &providers) {
    if (providers == m_providers) return;
    m_providers = providers;
    refresh();
}

QWidget *TurnView::sourcesBox() const {
    return m_sourcesBox;
}

QList<PlainButton *> TurnView::sourceRows() const {
    // Only direct children count, so a button nested deeper in a row would not be taken for a row.
    // The heading is left out by its type.
    return m_sourcesBox->findChildren<PlainButton *>(QString(), Qt::FindDirectChildrenOnly);
}

// Works everything out again from m_turn, so it can run at any moment and any number of times.
// Failure comes before the nothing-matched notice, and that before the answer: exactly one of the
// three booleans below is true.
void TurnView::refresh() {
    const AskTurn &turn = m_turn;
    m_question->setText(turn.question);
    m_unindexed->setVisible(!turn.unindexed.empty());
    if (!turn.unindexed.empty()) m_unindexed->setText(unindexedText(turn.unindexed));

    const bool failed = turn.failure.has_value();
    // A finished turn that does not say whether it was empty counts as not empty and goes on to
    // the answer.
    const bool nothing = !failed && turn.done && turn.done->empty.value_or(false);
    const bool answering = !failed && !nothing;
    m_failure->setVisible(failed);
    if (failed) m_failure->setText(*turn.failure);
    m_nothing->setVisible(nothing);

    // While streaming with no text yet, the progress line stands in for the answer; the first
    // characters swap the two. A stream that ended without any text also shows the answer view,
    // since otherwise the progress line would stay for good.
    const bool showsText = answering && (!turn.answer.isEmpty() || !turn.streaming);
    m_cited->setVisible(showsText);
    if (showsText) m_cited->setContent(turn.answer, turn.sources);
    const bool waiting = answering && !showsText;
    m_progress->setVisible(waiting);
    // The sources tell the two waits apart: none yet means the search is still running, some means
    // the answer itself is awaited.
    if (waiting)
        m_progressText->setText(turn.sources.empty() ? QStringLiteral("Recherche des passages…")
                                                     : QStringLiteral("Le modèle répond…"));

    m_sourcesBox->setVisible(answering && !turn.sources.empty());
    // Comparing with the rows on display keeps them alive while only the answer grows. The check
    // does not depend on visibility, so the rows are up to date even when the box is hidden.
    if (turn.sources != m_shownSources) rebuildSources();

    // Requires the closing data as well as the end of streaming, because answerFooter reads
    // *turn.done.
    const bool footer = answering && turn.done && !turn.streaming;
    m_footer->setVisible(footer);
    if (footer) m_footer->setText(answerFooter(*turn.done, m_providers));
}

void TurnView::rebuildSources() {
    for (PlainButton *row : sourceRows()) {
        // Deletion waits for the event loop, so the old row leaves the layout and is hidden at
        // once; otherwise it would stay on screen beside its replacement.
        m_sourceRows->removeWidget(row);
        row->hide();
        // A row may be delivering the click that changed the turn.
        row->deleteLater();
    }
    // Recorded before the new rows are made, so the next refresh with the same sources finds
    // nothing to rebuild.
    m_shownSources = m_turn.sources;
    for (const AISource &source : m_shownSources) {
        PlainButton *row = sourceRow(source, m_sourcesBox);
        // Captured by value: a later rebuild replaces m_shownSources, and a reference into it
        // would dangle.
        const AISource opened = source;
        connect(row, &QAbstractButton::clicked, this, [this, opened] { open(opened); });
        m_sourceRows->addWidget(row);
    }
}

// The model is held by a QPointer and may be gone by the time of a click, which then does nothing.
void TurnView::open(const AISource &source) {
    if (!m_model) return;
    if (!openSource(source, *m_model, m_nav)) return;
    if (m_onOpen) m_onOpen();
}

// Uses nothing of a particular turn, so other code can reveal a source without a TurnView.
bool TurnView::openSource(const AISource &source, AppModel &model, Navigator *nav) {
    Navigator *target = nav ? nav : (model.activeNav() ? model.activeNav() : model.nav());
    // Looked up before any window state changes: when the file is not found, the sheet, the search
    // and the section stay as they were, and only the banner appears.
    const std::optional<DriveItem> item = model.item(source.fileId);
    if (!item) {
        model.setBanner(Banner::make(sourceMissingText(source), false));
        return false;
    }
    // The sheet, the search text and the section are settled first, so the reveal acts on the
    // plain drive browser.
    target->setSheet(std::nullopt);
    target->setSearchText(QString());
    if (target->section() != SidebarItem::drive) target->setSection(SidebarItem::drive);
    revealInBrowser(model, item->id, item->parentID, *target);
    AppDelegate::showMainWindow();
    return true;
}

} // namespace nubo
