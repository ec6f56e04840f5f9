/*
 * Builds two pieces of a file list: a row with thumbnail, name, subtitle and an optional widget at
 * its end, and a search snippet with its matches highlighted. The row is filled once, in its
 * constructor, from the file and, when there is one, the model. The snippet joins the runs of a
 * match into a single text with format ranges, and recolours those ranges when the appearance
 * changes.
 */
#include "app/ui/NextFileRow.h"

#include "app/model/AppModel.h"
#include "app/ui/Components.h"
#include "app/ui/Formatting.h"
#include "app/ui/ItemThumbnail.h"
#include "app/ui/SecondFamily.h"
#include "core/model/ShownText.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace nubo {

NextFileRow::NextFileRow(AppModel *model, const NextFile &file, const std::optional<QString> &subtitle,
                         const std::function<QWidget *()> &trailing, QWidget *parent)
    : QWidget(parent)
    , m_file(file)
    , m_item(model ? driveItem(file, *model) : DriveItem()) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_thumbnail = new ItemThumbnail(model, m_item, 24, this);
    row->addWidget(m_thumbnail, 0, Qt::AlignVCenter);

    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(1);
    m_name = new NBOText(shownName(file.name), NBOTheme::body(), NBOTheme::textPrimary(), this);
    m_name->setMaxLines(1);
    m_name->setElideMode(Qt::ElideMiddle);
    // A given subtitle wins, even an empty one. Otherwise the location is looked up through the
    // model, and without a model the root's name stands in.
    const QString sub = subtitle ? *subtitle : (model ? locationText(*model, m_item) : QStringLiteral("Mon Drive"));
    m_subtitle = new NBOText(sub, NBOTheme::caption(), NBOTheme::textTertiary(), this);
    m_subtitle->setMaxLines(1);
    // Cut on the left, so the end of the line stays readable; the name above is cut in the middle
    // and keeps its beginning and its extension.
    m_subtitle->setElideMode(Qt::ElideLeft);
    texts->addWidget(m_name);
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);

    row->addSpacing(8);
    if (trailing) {
        // The factory is called once, during construction, and may return null, which leaves the
        // row without a trailing widget. Reparenting gives the row ownership of what it returns.
        m_trailing = trailing();
        if (m_trailing) {
            m_trailing->setParent(this);
            row->addWidget(m_trailing, 0, Qt::AlignVCenter);
        }
    }
    setAccessibleName(file.name + QStringLiteral(", ") + sub);
}

QString NextFileRow::locationText(const AppModel &model, const DriveItem &item) {
    // The namespace must be spelled out: the bare name would find this member first, and it would
    // call itself without end.
    return nubo::locationText(model, item);
}

QWidget *fileSizeText(const NextFile &file) {
    // Created without a parent, so the caller owns it until it is placed; as a trailing widget the
    // row adopts it.
    auto *text = new NBOText(formatByteCount(file.size), NBOTheme::caption(), NBOTheme::textSecondary());
    text->setMaxLines(1);
    // Keeps the size at its natural width, leaving the spare room to the texts.
    text->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    text->setObjectName(QStringLiteral("file-size"));
    return text;
}

SnippetText::SnippetText(const SearchMatch &match, QWidget *parent)
    : QWidget(parent) {
    QString text;
    QList<QTextLayout::FormatRange> formats;
    QFont strong = NBOTheme::callout();
    strong.setWeight(QFont::DemiBold);
    for (const SearchMatch::Run &run : match.snippetRuns()) {
        if (run.matched) {
            QTextLayout::FormatRange range;
            // The range starts where the text ends so far, so it must be computed before the run
            // is appended. For the runs "le ", "chat" (matched) and " noir", it starts at 3 with
            // length 4.
            range.start = int(text.size());
            range.length = int(run.text.size());
            range.format.setFont(strong);
            range.format.setForeground(NBOTheme::textPrimary().resolved());
            range.format.setBackground(NBOTheme::accentSoft().resolved());
            formats << range;
        }
        text += run.text;
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_text = new NBOText(text, NBOTheme::callout(), NBOTheme::textSecondary(), this);
    m_text->setMaxLines(3);
    m_text->setFormats(formats);
    layout->addWidget(m_text);
    // The highlight colours follow the appearance.
    connect(AppearanceRelay::instance(), &AppearanceRelay::changed, this, [this] {
        // The ranges hold resolved colours, not theme tokens, so they would keep the old
        // appearance. Only the two colours are replaced; position, length and font stay as they
        // were.
        QList<QTextLayout::FormatRange> recoloured = m_text->block().formats();
        for (QTextLayout::FormatRange &range : recoloured) {
            range.format.setForeground(NBOTheme::textPrimary().resolved());
            range.format.setBackground(NBOTheme::accentSoft().resolved());
        }
        m_text->setFormats(recoloured);
    });
}

QString SnippetText::plainText() const {
    return m_text->text();
}

QList<QTextLayout::FormatRange> SnippetText::highlights() const {
    return m_text->block().formats();
}

} // namespace nubo
