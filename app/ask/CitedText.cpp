/*
 * Shows an answer as a document rebuilt from its cited runs. New content or a change of appearance
 * goes through render(), which splits the text, inserts each run with its own format and fits the
 * height. Mouse clicks bypass the browser's own navigation: the press remembers the link under it
 * and the release passes it to activate().
 */
#include "app/ask/CitedText.h"

#include "app/ui/Theme.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <cmath>

namespace nubo {

namespace {

constexpr qreal lineSpacing = 3;

} // namespace

CitedText::CitedText(QWidget *parent)
    : QTextBrowser(parent) {
    setObjectName(QStringLiteral("cited-text"));
    setReadOnly(true);
    // Keeps QTextBrowser from loading a clicked link as its next document; the mouse handlers
    // below decide instead.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
    setFrameShape(QFrame::NoFrame);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard |
                            Qt::LinksAccessibleByMouse);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Transparent over whatever it sits on; the application's style gives
    // text views a frame and a fill of their own.
    setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; border: none; padding: 0; }"));
    viewport()->setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    document()->setDefaultFont(NBOTheme::body());
    // A new width rewraps the text and changes the document's size, so the height has to follow.
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &CitedText::fitHeight);
    // The formats carry the colours of the moment.
    connect(AppearanceRelay::instance(), &AppearanceRelay::changed, this, &CitedText::render);
    render();
}

void CitedText::setContent(const QString &text, const std::vector<AISource> &sources) {
    // Sources count as well as text: an unchanged "[2]" becomes a link once source 2 is among
    // them.
    if (text == m_text && sources == m_sources) return;
    m_text = text;
    m_sources = sources;
    render();
}

void CitedText::render() {
    m_runs = linkedText(m_text, m_sources);
    QTextDocument *doc = document();
    // Clearing drops the block format too, so the line spacing is set again before any text goes
    // in; paragraphs begun by later line breaks inherit it.
    doc->clear();
    QTextCursor cursor(doc);
    QTextBlockFormat block;
    block.setLineHeight(lineSpacing, QTextBlockFormat::LineDistanceHeight);
    cursor.setBlockFormat(block);

    QTextCharFormat plain;
    plain.setFont(NBOTheme::body());
    plain.setForeground(NBOTheme::textPrimary().resolved());
    QFont citationFont = NBOTheme::caption();
    citationFont.setWeight(QFont::DemiBold);
    for (const CitedRun &run : m_runs) {
        if (!run.source) {
            // As text: line breaks become paragraphs, nothing is read as markup.
            cursor.insertText(run.text, plain);
            continue;
        }
        QTextCharFormat citation;
        citation.setFont(citationFont);
        citation.setForeground(NBOTheme::accent().resolved());
        citation.setBackground(NBOTheme::accentSoft().resolved());
        citation.setAnchor(true);
        citation.setAnchorHref(citationLink(*run.source));
        cursor.insertText(run.text, citation);
    }
    fitHeight();
}

std::optional<int> CitedText::citationPosition(qint64 number) const {
    int position = 0;
    for (const CitedRun &run : m_runs) {
        if (run.source && *run.source == number) return position;
        // Positions are summed from the lengths of the earlier runs: "See [2]" has the runs "See "
        // and " 2 ", so citation 2 starts at 4.
        position += int(run.text.size());
    }
    return std::nullopt;
}

void CitedText::fitHeight() {
    const int height = int(std::ceil(document()->size().height()));
    if (height != this->height() || minimumHeight() != height) setFixedHeight(std::max(height, 1));
    updateGeometry();
}

QSize CitedText::sizeHint() const {
    return {QTextBrowser::sizeHint().width(), std::max(int(std::ceil(document()->size().height())), 1)};
}

QSize CitedText::minimumSizeHint() const {
    // No minimum width, so a layout can narrow the view and let the text wrap, while the full text
    // height is still asked for.
    return {0, std::max(int(std::ceil(document()->size().height())), 1)};
}

void CitedText::activate(const QString &link) {
    if (openLink(link, m_sources, m_open) == LinkOutcome::handled) return;
    // Links of our own are citations only; a web address would be the
    // system's to open.
    const QUrl url(link, QUrl::StrictMode);
    if (url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")))
        QDesktopServices::openUrl(url);
}

void CitedText::mousePressEvent(QMouseEvent *event) {
    // Any other button clears the remembered link, so its release can't complete a click.
    m_pressedAnchor = event->button() == Qt::LeftButton ? anchorAt(event->position().toPoint()) : QString();
    QTextBrowser::mousePressEvent(event);
}

void CitedText::mouseReleaseEvent(QMouseEvent *event) {
    QTextBrowser::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton) return;
    // The link's text as written, never parsed into a URL first.
    const QString anchor = anchorAt(event->position().toPoint());
    const QString pressed = std::exchange(m_pressedAnchor, QString());
    // A drag that starts on one link and ends on another, or on plain text, opens nothing. Links
    // are compared by target, so two citations of one source count as the same.
    if (anchor.isEmpty() || anchor != pressed) return;
    activate(anchor);
}

} // namespace nubo
