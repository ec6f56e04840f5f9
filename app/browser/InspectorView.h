#pragma once

#include "app/browser/SingleInspector.h"
#include "core/model/DriveItem.h"

#include <QPointer>
#include <QWidget>

#include <vector>

class QVBoxLayout;

namespace nubo {

class AppModel;
class Navigator;

// The content of the browser's inspector column for the selected items: an
// empty state for none, the single-item inspector for one (kept, with its
// loaded details, while the selection stays one item), and for several a
// summary: a fanned stack of the first three thumbnails, the count, the
// counts of files and folders with the files' total size, and two bulk
// actions unless an item is in the trash.
class InspectorView : public QWidget {
    Q_OBJECT

public:
    // The column's width: at least 270, 300 at first, at most 400.
    static constexpr int minimumColumnWidth = 270;
    static constexpr int idealColumnWidth = 300;
    static constexpr int maximumColumnWidth = 400;

    enum class Content { empty, single, summary };

    InspectorView(AppModel *model, Navigator *nav, QWidget *parent = nullptr);

    // The selected items the mirror holds, in the order the browser yields
    // them; the items shown already change nothing.
    void setItems(const std::vector<DriveItem> &items);
    const std::vector<DriveItem> &items() const { return m_items; }

    Content content() const { return m_content; }
    SingleInspector *single() const { return m_single; }

    // "<n> éléments".
    static QString summaryTitle(const std::vector<DriveItem> &items);
    // The files and folders counted, and the files' total size.
    static QString countsLine(const std::vector<DriveItem> &items);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void present(Content content);
    QWidget *emptyState();
    QWidget *summary();

    QPointer<AppModel> m_model;
    QPointer<Navigator> m_nav;
    std::vector<DriveItem> m_items;
    Content m_content = Content::empty;
    QVBoxLayout *m_layout;
    QPointer<QWidget> m_shown;
    QPointer<SingleInspector> m_single;
};

} // namespace nubo
