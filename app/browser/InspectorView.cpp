#include "app/browser/InspectorView.h"

#include "app/browser/InspectorParts.h"
#include "app/browser/SingleInspector.h"
#include "app/model/AppModel.h"
#include "app/model/Navigator.h"
#include "app/model/SheetKind.h"
#include "app/ui/Components.h"
#include "app/ui/Formatting.h"
#include "app/ui/ItemThumbnail.h"
#include "app/ui/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <limits>

namespace nubo {

namespace {

constexpr int stackThumbnail = 72;
constexpr int stackHeight = 96;
constexpr int stackShown = 3;

// One thumbnail of the summary's stack, drawn turned by `angle` degrees and
// moved `shift` points sideways, over the whole box of the stack.
class TiltedThumbnail : public ItemThumbnail {
public:
    TiltedThumbnail(AppModel *model, const DriveItem &item, qreal angle, qreal shift, QWidget *parent)
        : ItemThumbnail(model, item, stackThumbnail, parent)
        , m_angle(angle)
        , m_shift(shift) {
        setProperty("angle", angle);
        setProperty("shift", shift);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *event) override {
        if (m_rendering) {
            ItemThumbnail::paintEvent(event);
            return;
        }
        const qreal dpr = devicePixelRatioF();
        QPixmap upright(size() * dpr);
        upright.setDevicePixelRatio(dpr);
        upright.fill(Qt::transparent);
        m_rendering = true;
        render(&upright, QPoint(), QRegion(), QWidget::DrawChildren);
        m_rendering = false;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPointF centre = QRectF(rect()).center();
        painter.translate(centre.x() + m_shift, centre.y());
        painter.rotate(m_angle);
        painter.translate(-centre);
        painter.drawPixmap(QPointF(0, 0), upright);
    }

private:
    qreal m_angle;
    qreal m_shift;
    bool m_rendering = false;
};

// The box of the stack; its thumbnails cover it, each later one above.
class ThumbnailStack : public QWidget {
public:
    ThumbnailStack(AppModel *model, const std::vector<DriveItem> &items, QWidget *parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("inspector-stack"));
        setFixedHeight(stackHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        for (size_t i = 0; i < items.size() && i < size_t(stackShown); ++i) {
            const qreal step = qreal(i) - 1;
            m_thumbnails.push_back(new TiltedThumbnail(model, items[i], 7 * step, 14 * step, this));
        }
    }

protected:
    void resizeEvent(QResizeEvent *) override {
        for (QWidget *thumbnail : m_thumbnails) thumbnail->setGeometry(rect());
    }

private:
    std::vector<QWidget *> m_thumbnails;
};

} // namespace

InspectorView::InspectorView(AppModel *model, Navigator *nav, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_nav(nav)
    , m_layout(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("inspector"));
    setMinimumWidth(minimumColumnWidth);
    setMaximumWidth(maximumColumnWidth);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    present(Content::empty);
}

QString InspectorView::summaryTitle(const std::vector<DriveItem> &items) {
    return QString::number(items.size()) + QStringLiteral(" éléments");
}

qint64 InspectorView::totalSize(const std::vector<DriveItem> &items) {
    qint64 total = 0;
    for (const DriveItem &item : items) {
        if (item.isFolder()) continue;
        const qint64 size = qMax<qint64>(item.size, 0);
        if (total > std::numeric_limits<qint64>::max() - size) return std::numeric_limits<qint64>::max();
        total += size;
    }
    return total;
}

QString InspectorView::countsLine(const std::vector<DriveItem> &items) {
    qint64 files = 0;
    for (const DriveItem &item : items)
        if (!item.isFolder()) ++files;
    const qint64 folders = qint64(items.size()) - files;
    return QString::number(files) + QStringLiteral(" fichier") + (files >= 2 ? QStringLiteral("s") : QString()) +
           QStringLiteral(", ") + QString::number(folders) + QStringLiteral(" dossier") +
           (folders >= 2 ? QStringLiteral("s") : QString()) + QStringLiteral(" · ") +
           formatByteCount(totalSize(items));
}

void InspectorView::setItems(const std::vector<DriveItem> &items) {
    m_items = items;
    if (items.empty()) {
        present(Content::empty);
    } else if (items.size() == 1) {
        // The same inspector goes on showing a single item, with its state.
        if (m_content == Content::single && m_single)
            m_single->setItem(items.front());
        else
            present(Content::single);
    } else {
        present(Content::summary);
    }
}

void InspectorView::present(Content content) {
    m_content = content;
    if (m_shown) {
        m_layout->removeWidget(m_shown);
        m_shown->hide();
        m_shown->deleteLater();
    }
    m_single = nullptr;
    switch (content) {
    case Content::empty: m_shown = emptyState(); break;
    case Content::single:
        m_single = new SingleInspector(m_model, m_nav, m_items.front(), this);
        m_shown = m_single;
        break;
    case Content::summary: m_shown = summary(); break;
    }
    m_layout->addWidget(m_shown);
}

QWidget *InspectorView::emptyState() {
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("inspector-empty"));
    auto *layout = new QVBoxLayout(page);
    layout->addStretch(1);
    layout->addWidget(new NBOEmptyState(QStringLiteral("info.circle"), QStringLiteral("Aucune sélection"),
                                        QStringLiteral("Sélectionnez un élément pour voir ses informations, ses "
                                                       "versions et ses partages."),
                                        220, {}, page),
                      0, Qt::AlignHCenter);
    layout->addStretch(1);
    return page;
}

QWidget *InspectorView::summary() {
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("inspector-summary"));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addStretch(1);
    column->addWidget(new ThumbnailStack(m_model, m_items, page));

    QLabel *title = inspector::plainLabel(summaryTitle(m_items), NBOTheme::title(), NBOTheme::textPrimary(), page);
    title->setObjectName(QStringLiteral("inspector-summary-title"));
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    QLabel *counts = inspector::plainLabel(countsLine(m_items), NBOTheme::callout(), NBOTheme::textSecondary(), page);
    counts->setObjectName(QStringLiteral("inspector-summary-counts"));
    counts->setAlignment(Qt::AlignHCenter);
    counts->setWordWrap(true);
    column->addWidget(counts);

    const bool anyTrashed = std::any_of(m_items.begin(), m_items.end(), [](const DriveItem &i) { return i.isTrashed(); });
    if (!anyTrashed) {
        auto *actions = new QWidget(page);
        actions->setObjectName(QStringLiteral("inspector-bulk-actions"));
        auto *row = new QHBoxLayout(actions);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        row->addStretch(1);
        const std::vector<DriveItem> items = m_items;
        const QPointer<AppModel> model = m_model;
        const QPointer<Navigator> nav = m_nav;
        const auto button = [&](const QString &name, const QString &title, const QString &symbol,
                                std::function<void()> action) {
            auto *b = new QPushButton(symbols::icon(symbol), title, actions);
            b->setObjectName(name);
            b->setProperty("symbol", symbol);
            b->setFont(NBOTheme::callout());
            connect(b, &QPushButton::clicked, actions, std::move(action));
            row->addWidget(b);
        };
        button(QStringLiteral("inspector-bulk-download"), QStringLiteral("Télécharger"),
               QStringLiteral("arrow.down.circle"), [items, model] {
                   if (model) model->download(items, std::nullopt);
               });
        button(QStringLiteral("inspector-bulk-move"), QStringLiteral("Déplacer…"), QStringLiteral("folder"),
               [items, nav] {
                   if (nav) nav->setSheet(SheetKind::move(items));
               });
        row->addStretch(1);
        column->addWidget(actions);
    }
    column->addStretch(1);
    return page;
}

void InspectorView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), NBOTheme::background().resolved());
}

} // namespace nubo
