#pragma once

#include "core/model/DriveItem.h"
#include "nextapi/NextFiles.h"

#include <QPointer>
#include <QTextLayout>
#include <QWidget>

#include <functional>
#include <optional>

namespace nubo {

class AppModel;
class ItemThumbnail;
class NBOText;

// The row of a second-family file: its 24-point thumbnail, its name on one
// line (elided in the middle) over a subtitle on one line (elided at the
// start; the file's location by default), then a trailing view. One
// accessible element.
class NextFileRow : public QWidget {
    Q_OBJECT
public:
    // `trailing` builds the trailing view (none: nothing).
    NextFileRow(AppModel *model, const NextFile &file, const std::optional<QString> &subtitle = std::nullopt,
                const std::function<QWidget *()> &trailing = {}, QWidget *parent = nullptr);

    const NextFile &file() const { return m_file; }
    const DriveItem &item() const { return m_item; }
    ItemThumbnail *thumbnail() const { return m_thumbnail; }
    NBOText *nameView() const { return m_name; }
    NBOText *subtitleView() const { return m_subtitle; }
    QWidget *trailingView() const { return m_trailing; }

    // The default subtitle: where the item lies.
    static QString locationText(const AppModel &model, const DriveItem &item);

private:
    NextFile m_file;
    DriveItem m_item;
    ItemThumbnail *m_thumbnail;
    NBOText *m_name;
    NBOText *m_subtitle;
    QWidget *m_trailing = nullptr;
};

// The trailing view of a row: the file's size in the caption font, secondary
// colour, with digits of equal width.
QWidget *fileSizeText(const NextFile &file);

// The snippet of a search match: its highlighted runs in semibold primary
// text over the soft accent, the rest in secondary text, three lines at most.
// Markup in the snippet is shown as text.
class SnippetText : public QWidget {
    Q_OBJECT
public:
    explicit SnippetText(const SearchMatch &match, QWidget *parent = nullptr);
    NBOText *textView() const { return m_text; }
    // The text shown and the ranges that are highlighted.
    QString plainText() const;
    QList<QTextLayout::FormatRange> highlights() const;

private:
    NBOText *m_text;
};

} // namespace nubo
