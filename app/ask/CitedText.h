#pragma once

#include "app/ask/Citations.h"

#include <QString>
#include <QTextBrowser>

#include <functional>
#include <optional>
#include <vector>

namespace nubo {

// An answer as plain text whose citations of received sources are small
// highlighted links; a click on one hands its source to the open action.
// Read-only and selectable; as tall as its text at its width. Nothing in the
// text is interpreted: it is inserted as text, only our own formats (the
// citations' look and link, the line spacing) are applied.
class CitedText : public QTextBrowser {
    Q_OBJECT
public:
    using Open = std::function<void(const AISource &)>;

    explicit CitedText(QWidget *parent = nullptr);

    // Shows `text` with the citations of `sources`; nothing is redrawn when
    // both are unchanged.
    void setContent(const QString &text, const std::vector<AISource> &sources);
    void setOpen(Open open) { m_open = std::move(open); }

    const QString &text() const { return m_text; }
    const std::vector<CitedRun> &runs() const { return m_runs; }
    // Where the citation of `number` starts in the document, if it shows one.
    std::optional<int> citationPosition(qint64 number) const;

    // What a click on a link does: a citation of a received source calls the
    // open action; a web address (http, https) opens in the browser; any
    // other link does nothing.
    void activate(const QString &link);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void render();
    void fitHeight();

    QString m_text;
    std::vector<AISource> m_sources;
    std::vector<CitedRun> m_runs;
    Open m_open;
    QString m_pressedAnchor;
};

} // namespace nubo
