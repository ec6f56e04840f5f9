/*
 * Shows an older version of a file beside the current one. Each show, or a call to reload(),
 * starts load(), a coroutine that answers at once from the versions' metadata where it can, and
 * otherwise fetches both files through the version cache and reads them on worker threads. It
 * hands one outcome to setMode(), which stores it, fills the matching page of the stack, raises
 * that page and emits modeChanged(). The view may be destroyed or reloaded during a wait, so
 * load() checks for both before it touches the view again. The free functions here build or clear
 * the shared pieces of version history sheets.
 */
#include "app/insight/VersionCompare.h"

#include "app/insight/VersionCache.h"
#include "app/insight/VersionCompareText.h"
#include "app/model/AppModel.h"
#include "app/shell/ShellWidgets.h"
#include "app/ui/Components.h"
#include "app/ui/Formatting.h"
#include "app/ui/KeyedTask.h"
#include "app/ui/TextBlock.h"
#include "app/ui/Theme.h"

#include <QAbstractListModel>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QHBoxLayout>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPdfDocument>
#include <QPdfView>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <qcorofuture.h>

namespace nubo {

namespace {

// Row geometry shared by the delegate's paint() and sizeHint(), which must agree: text starts 8 +
// 12 + 6 = 26 from the row's left edge, and a further 8 on the right makes a row 34 wider than its
// text.
constexpr int gutterWidth = 12;
constexpr int rowSpacing = 6;
constexpr int rowPadding = 8;
// Lower bound of a row's width, reached when the widest text is 446 or less (480 - 34).
constexpr int minimumListWidth = 480;
// A row's line as it is in the file (empty for an empty line).
constexpr int lineRole = Qt::UserRole + 1;

// The rows of a line difference, built as they scroll into view.
class DiffModel : public QAbstractListModel {
public:
    // Measures every line once here, because all rows share the width of the widest one and
    // sizeHint() must not walk the whole list.
    explicit DiffModel(std::vector<LineDiff::Line> lines, QObject *parent)
        : QAbstractListModel(parent)
        , m_lines(std::move(lines)) {
        const QFontMetrics metrics(NBOTheme::mono());
        // Reads the member, since the parameter has been moved from by now.
        for (const LineDiff::Line &line : m_lines)
            m_widest = std::max(m_widest, metrics.horizontalAdvance(versioncompare::rowText(line)));
    }
    // The list is flat: a valid parent is a row, and rows have no children.
    int rowCount(const QModelIndex &parent) const override {
        return parent.isValid() ? 0 : int(m_lines.size());
    }
    // Serves the delegate, screen readers and the copy shortcut from one line. The kind travels as
    // an int under Qt::UserRole, and the delegate casts it back.
    QVariant data(const QModelIndex &index, int role) const override {
        if (!index.isValid() || index.row() >= int(m_lines.size())) return {};
        const LineDiff::Line &line = m_lines[std::size_t(index.row())];
        switch (role) {
        case Qt::DisplayRole:
            return versioncompare::rowText(line);
        case Qt::AccessibleTextRole:
            return versioncompare::rowAccessibleText(line);
        case Qt::UserRole:
            return int(line.kind);
        case lineRole:
            // Copying uses this rather than the display text, which stands a space in for an empty
            // line.
            return line.text;
        default:
            return {};
        }
    }
    int widestText() const { return m_widest; }

private:
    std::vector<LineDiff::Line> m_lines;
    int m_widest = 0;
};

// Draws a row entirely by itself, without the base class: the kind's tint, then the selection,
// then the sign and the text. Later layers cover earlier ones, so the order matters.
class DiffDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override {
        const auto kind = LineDiff::Kind(index.data(Qt::UserRole).toInt());
        // The view paints its rows with one painter, so the font and pen set here must not leak
        // into the next row.
        painter->save();
        if (kind == LineDiff::Kind::added)
            painter->fillRect(option.rect, NBOTheme::success().withOpacity(0.14).resolved());
        else if (kind == LineDiff::Kind::removed)
            painter->fillRect(option.rect, NBOTheme::danger().withOpacity(0.12).resolved());
        if (option.state & QStyle::State_Selected)
            painter->fillRect(option.rect, NBOTheme::accentSelection().resolved());
        painter->setFont(NBOTheme::mono());
        painter->setPen(kind == LineDiff::Kind::same ? NBOTheme::textSecondary().resolved()
                                                     : NBOTheme::textPrimary().resolved());
        // Takes 1 off the top and bottom, which sizeHint() adds back as the 2 on the font's
        // height.
        const QRect inner = option.rect.adjusted(rowPadding, 1, -rowPadding, -1);
        const QRect gutter(inner.left(), inner.top(), gutterWidth, inner.height());
        painter->drawText(gutter, Qt::AlignCenter, versioncompare::gutterSign(kind));
        // Starts 12 + 6 = 18 right of the gutter's left edge, so the text lines up in every row,
        // with or without a sign.
        const QRect text = inner.adjusted(gutterWidth + rowSpacing, 0, 0, 0);
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextExpandTabs,
                          index.data(Qt::DisplayRole).toString());
        painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override {
        // Holds only while the view's model is a DiffModel itself: a proxy model put between them
        // would make this cast undefined behaviour.
        const auto *model = static_cast<const DiffModel *>(index.model());
        // A widest text of 600 gives 8 + 12 + 6 + 600 + 8 = 634; one of 100 gives 134, which is
        // raised to 480.
        const int width = rowPadding + gutterWidth + rowSpacing + model->widestText() + rowPadding;
        return {std::max(width, minimumListWidth), QFontMetrics(NBOTheme::mono()).height() + 2};
    }
};

// One image scaled to fit on the well, with its pixel size under it.
class ImagePane : public QWidget {
public:
    // The picture is a plain widget whose paint events this pane handles in eventFilter(), so it
    // needs no class of its own.
    explicit ImagePane(QWidget *parent)
        : QWidget(parent) {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(4);
        m_picture = new QWidget(this);
        m_picture->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        m_picture->installEventFilter(this);
        layout->addWidget(m_picture, 1);
        m_size = new NBOText(QString(), NBOTheme::caption(), NBOTheme::textSecondary(), this);
        layout->addWidget(m_size, 0, Qt::AlignHCenter);
    }
    // Only schedules the repaint; the drawing happens later from m_image, which shares its pixels
    // with the caller's image until one of them is changed.
    void setImage(const QImage &image) {
        m_image = image;
        m_size->setText(QString::number(image.width()) + QStringLiteral(" \u00d7 ") +
                        QString::number(image.height()) + QStringLiteral(" px"));
        m_picture->update();
    }
    NBOText *sizeLabel() const { return m_size; }

protected:
    // Paints the picture area in place of the widget's own handler, and returns true so that the
    // event stops here. A painter may be opened on the picture because its paint event is being
    // delivered at this moment.
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched != m_picture || event->type() != QEvent::Paint)
            return QWidget::eventFilter(watched, event);
        QPainter painter(m_picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath well;
        well.addRoundedRect(QRectF(m_picture->rect()), 10, 10);
        painter.fillPath(well, NBOTheme::well().resolved());
        // Before the first setImage() only the empty well is drawn.
        if (!m_image.isNull()) {
            // Fits the image inside the area with its proportions kept: 4000 × 3000 in an area of
            // 500 × 500 becomes 500 × 375. A smaller image is enlarged in the same way.
            QSize fitted = m_image.size().scaled(m_picture->size(), Qt::KeepAspectRatio);
            QRect target(QPoint(), fitted);
            target.moveCenter(m_picture->rect().center());
            // Keeps the image's corners inside the well's rounded ones when it reaches the edges.
            painter.setClipPath(well);
            painter.drawImage(target, m_image);
        }
        return true;
    }

private:
    QWidget *m_picture;
    NBOText *m_size;
    QImage m_image;
};

// Runs on a worker thread, so it reads files and compares but touches no widget. A file that can't
// be opened gives the same statement as one that isn't UTF-8.
versioncompare::TextOutcome compareFiles(const QString &oldPath, const QString &currentPath,
                                         const QString &fingerprints) {
    QFile oldFile(oldPath);
    QFile currentFile(currentPath);
    if (!oldFile.open(QIODevice::ReadOnly) || !currentFile.open(QIODevice::ReadOnly))
        return u"Ces versions ne sont pas du texte UTF-8 lisible.\n"_qs + fingerprints;
    return versioncompare::compareTexts(oldFile.readAll(), currentFile.readAll(), fingerprints);
}

// Runs on a worker thread, which QImage allows and QPixmap in general does not. Both files must
// decode: one failure gives nothing, so the page never shows a lone image.
std::optional<VersionCompare::Images> decodeImages(const QString &oldPath, const QString &currentPath) {
    const auto decode = [](const QString &path) {
        QImageReader reader(path); // keeps Qt's allocation limit
        return reader.read();
    };
    VersionCompare::Images images{decode(oldPath), decode(currentPath)};
    if (images.old.isNull() || images.current.isNull()) return std::nullopt;
    return images;
}

// Runs on a worker thread with documents that live only for this check. The documents on screen
// belong to the view's thread, so fillPdfs() loads the files again there. A file that needs a
// password fails to load and counts as unreadable, and the second file isn't tried when the first
// fails.
bool pdfsReadable(const QString &oldPath, const QString &currentPath) {
    QPdfDocument old;
    QPdfDocument current;
    return old.load(oldPath) == QPdfDocument::Error::None &&
           current.load(currentPath) == QPdfDocument::Error::None;
}

// The rows' list, 8 above and below its rows.
class DiffListView : public QListView {
public:
    explicit DiffListView(QWidget *parent)
        : QListView(parent) {
        setViewportMargins(0, 8, 0, 8);
    }

protected:
    // Copy puts the selected rows' lines on the clipboard, in their order,
    // one a line.
    void keyPressEvent(QKeyEvent *event) override {
        if (!event->matches(QKeySequence::Copy)) return QListView::keyPressEvent(event);
        // The view has no selection model until it is given a model.
        QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
        // With nothing selected, the clipboard keeps what it had.
        if (rows.isEmpty()) return;
        // The selection comes in the order of its ranges, not of the rows: row 5 picked before row
        // 2 must still be copied after it.
        std::sort(rows.begin(), rows.end(),
                  [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
        QStringList lines;
        for (const QModelIndex &row : std::as_const(rows))
            lines.append(row.data(lineRole).toString());
        // Joined without a final newline: the rows "a", an empty line and "b" give "a", a blank
        // line and "b".
        QGuiApplication::clipboard()->setText(lines.join(u'\n'));
        event->accept();
    }
};

// The hairline under the header.
class HeaderRule : public QWidget {
public:
    explicit HeaderRule(QWidget *parent)
        : QWidget(parent) {
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter(this).fillRect(rect(), NBOTheme::hairline().resolved());
    }
};

} // namespace

// Gives out the rule as a plain QWidget, because its class is local to this source file.
QWidget *makeHairline(QWidget *parent) {
    return new HeaderRule(parent);
}

// Installs the sheet's main layout, so the sheet must not have one yet. The caller adds its
// content to the returned layout, below the hairline.
QVBoxLayout *addVersionsHeader(QDialog *sheet, QWidget *icon, const QString &title, const QFont &titleFont,
                               const QString &explanation, const QFont &explanationFont) {
    // Filling is off by default for a child widget, and without it the Window colour set below
    // might not be painted. The colour is resolved once, at this call.
    sheet->setAutoFillBackground(true);
    QPalette palette = sheet->palette();
    palette.setColor(QPalette::Window, NBOTheme::background().resolved());
    sheet->setPalette(palette);
    auto *layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QWidget(sheet);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 16, 16, 16);
    headerRow->setSpacing(12);
    // The header owns the icon from here on, whatever parent it came with.
    icon->setParent(header);
    headerRow->addWidget(icon);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    auto *titleText = new NBOText(title, titleFont, NBOTheme::textPrimary(), header);
    titleText->setMaxLines(1);
    titleText->setElideMode(Qt::ElideMiddle);
    titles->addWidget(titleText);
    titles->addWidget(new NBOText(explanation, explanationFont, NBOTheme::textSecondary(), header));
    // The titles take all the spare width, which pushes the button to the right edge.
    headerRow->addLayout(titles, 1);
    auto *done = new QPushButton(actionText(QStringLiteral("Terminé")), header);
    done->setObjectName(QStringLiteral("versions-done"));
    // Push buttons in a dialog are auto-default, so Enter could otherwise press this one and close
    // the sheet.
    done->setAutoDefault(false);
    QObject::connect(done, &QPushButton::clicked, sheet, &QDialog::reject);
    headerRow->addWidget(done);
    layout->addWidget(header);
    layout->addWidget(makeHairline(sheet));
    return layout;
}

// `text` is written without a check and must point to a real pointer. The label belongs to the bar
// and dies with it; a caller with a failure to tell sets its text and shows the bar.
QWidget *makeNoteBar(QWidget *parent, NBOText **text) {
    auto *bar = new QWidget(parent);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 12, 12, 12);
    row->addWidget(new NBOSymbol(QStringLiteral("exclamationmark.triangle"), 13, NBOTheme::danger(), bar));
    *text = new NBOText(QString(), NBOTheme::callout(), NBOTheme::danger(), bar);
    row->addWidget(*text, 1);
    bar->setVisible(false);
    return bar;
}

void takeRows(QLayout *layout) {
    // takeAt() hands the item over, so it is deleted below. Deleting a widget's item leaves the
    // widget itself alone, which is why the row has its own deletion.
    while (QLayoutItem *child = layout->takeAt(0)) {
        if (QWidget *row = child->widget()) {
            row->hide();
            // A row stays in the object tree until its deferred deletion runs, and a search by
            // name could find it instead of the row that replaces it. The names of everything
            // inside it go for the same reason.
            row->setObjectName(QString());
            for (QObject *part : row->findChildren<QObject *>())
                part->setObjectName(QString());
            row->deleteLater();
        }
        delete child;
    }
}

// The document may be null, which makes an empty pane to be filled later. The pane doesn't take
// ownership of it.
PDFPane::PDFPane(QPdfDocument *document, QWidget *parent)
    : QWidget(parent)
    , m_view(new QPdfView(this)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    m_view->setPageMode(QPdfView::PageMode::MultiPage);
    m_view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    m_view->setFrameShape(QFrame::NoFrame);
    // The viewport paints its own background apart from the frame, so both have to be made clear
    // for the sheet to show through.
    m_view->viewport()->setAutoFillBackground(false);
    m_view->setStyleSheet(QStringLiteral("QPdfView { background: transparent; }"));
    setDocument(document);
}

void PDFPane::setDocument(QPdfDocument *document) {
    // A reload brings the same document object with its file loaded again, and the view then stays
    // attached to it.
    if (m_view->document() != document) m_view->setDocument(document);
}

// Builds every page once and starts no load; the first show does that. The stack shows the first
// page added to it, so the progress page must be added first to be what is seen until setMode()
// picks another.
VersionCompare::VersionCompare(AppModel *model, DriveItem item, VersionInfo old, VersionInfo current,
                               QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_item(std::move(item))
    , m_old(std::move(old))
    , m_current(std::move(current))
    , m_task(new KeyedTask(model, this)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QWidget(this);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(12, 12, 12, 12);
    headerRow->addWidget(new NBOText(QStringLiteral("Version ") + QString::number(m_old.seq),
                                     NBOTheme::bodyMedium(), NBOTheme::textPrimary(), header));
    headerRow->addWidget(new NBOText(formatAbbreviatedDateTime(m_old.createdAt), NBOTheme::caption(),
                                     NBOTheme::textSecondary(), header));
    headerRow->addStretch(1);
    headerRow->addWidget(new NBOSymbol(QStringLiteral("arrow.right"), 13, NBOTheme::textTertiary(), header));
    headerRow->addStretch(1);
    headerRow->addWidget(new NBOText(QStringLiteral("Version ") + QString::number(m_current.seq) +
                                         QStringLiteral(" (actuelle)"),
                                     NBOTheme::bodyMedium(), NBOTheme::textPrimary(), header));
    headerRow->addWidget(new NBOText(formatAbbreviatedDateTime(m_current.createdAt), NBOTheme::caption(),
                                     NBOTheme::textSecondary(), header));
    layout->addWidget(header);
    layout->addWidget(makeHairline(this));

    m_pages = new QStackedWidget(this);
    layout->addWidget(m_pages, 1);

    m_loading = new QWidget(m_pages);
    auto *loadingLayout = new QVBoxLayout(m_loading);
    loadingLayout->addStretch(1);
    loadingLayout->addWidget(new BusyIndicator(24, m_loading), 0, Qt::AlignHCenter);
    loadingLayout->addWidget(new NBOText(QStringLiteral("Récupération des deux versions…"),
                                         NBOTheme::caption(), NBOTheme::textSecondary(), m_loading),
                             0, Qt::AlignHCenter);
    loadingLayout->addStretch(1);
    m_pages->addWidget(m_loading);

    m_failed = new NBOEmptyState(QStringLiteral("exclamationmark.triangle"),
                                 QStringLiteral("Comparaison impossible"), QString(), 320, {}, m_pages);
    m_pages->addWidget(m_failed);
    m_statement = new NBOEmptyState(QStringLiteral("equal.circle"), QStringLiteral("Pas d’aperçu comparé"),
                                    QString(), 340, {}, m_pages);
    m_pages->addWidget(m_statement);

    m_text = new QWidget(m_pages);
    auto *textLayout = new QVBoxLayout(m_text);
    textLayout->setContentsMargins(0, 0, 0, 0);
    textLayout->setSpacing(0);
    m_summary = new NBOText(QString(), NBOTheme::caption(), NBOTheme::textSecondary(), m_text);
    m_summary->setObjectName(QStringLiteral("diff-summary"));
    m_summary->setContentsMargins(12, 8, 12, 0);
    textLayout->addWidget(m_summary);
    m_list = new DiffListView(m_text);
    m_list->setObjectName(QStringLiteral("diff-list"));
    // Holds because the delegate gives every row the same size. The list can then measure one row
    // instead of all of them, which matters for long files.
    m_list->setUniformItemSizes(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Parented to the list, since a view doesn't take ownership of its delegate.
    m_list->setItemDelegate(new DiffDelegate(m_list));
    m_list->viewport()->setAutoFillBackground(false);
    textLayout->addWidget(m_list, 1);
    m_pages->addWidget(m_text);

    m_images = new QWidget(m_pages);
    m_images->setObjectName(QStringLiteral("compare-images"));
    auto *imagesRow = new QHBoxLayout(m_images);
    imagesRow->setContentsMargins(12, 12, 12, 12);
    imagesRow->setSpacing(12);
    // The old version's pane is made first and the current one's second; fillImages() tells them
    // apart by this order alone.
    imagesRow->addWidget(new ImagePane(m_images), 1);
    imagesRow->addWidget(new ImagePane(m_images), 1);
    m_pages->addWidget(m_images);

    m_pdf = new QWidget(m_pages);
    m_pdf->setObjectName(QStringLiteral("compare-pdf"));
    auto *pdfRow = new QHBoxLayout(m_pdf);
    pdfRow->setContentsMargins(0, 0, 0, 0);
    pdfRow->setSpacing(1);
    // Old first, then current, as fillPdfs() expects. The documents are made only when there is a
    // PDF to show.
    pdfRow->addWidget(new PDFPane(nullptr, m_pdf), 1);
    pdfRow->addWidget(new PDFPane(nullptr, m_pdf), 1);
    m_pages->addWidget(m_pdf);
}

VersionCompare::~VersionCompare() = default;

void VersionCompare::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    reload();
}

// Starts a new generation of the load and leaves the page on screen until that load has decided.
// The work holds a guarded pointer, which turns null if the view is destroyed.
void VersionCompare::reload() {
    const QPointer<VersionCompare> self(this);
    m_task->restart(m_old.id, [self](CancellationToken token, quint64 generation) {
        return load(self, std::move(token), generation);
    });
}

// Static, with its parameters taken by value, because the view can be destroyed while this is
// suspended: a member coroutine would keep a dangling `this`, and references could outlive what
// they refer to.
QCoro::Task<void> VersionCompare::load(QPointer<VersionCompare> self, CancellationToken token,
                                       quint64 generation) {
    if (!self || !self->m_model) co_return;
    const std::shared_ptr<NextClient> next = self->m_model->next();
    if (!next) co_return; // no second-family client yet: the progress stays
    // This and the values below are copied into the coroutine's frame, so the waits never need the
    // view.
    const NextClient client = *next;
    const DriveItem item = self->m_item;
    const VersionInfo old = self->m_old;
    const VersionInfo current = self->m_current;
    const QString extension = item.fileExtension().toLower();
    const QString fingerprints = versioncompare::fingerprints(old, current);

    // Answers from the metadata alone where that is enough, with no wait and so no check of the
    // view.
    if (const std::optional<QString> statement =
            versioncompare::statementBeforeDownload(old, current, extension)) {
        self->setMode(Loadable<Mode>::ready(Statement{*statement}));
        co_return;
    }

    const QString container = self->m_model->environment().container;
    QString oldPath;
    QString currentPath;
    // A failure is kept and handled after the check below, so that a load that was cancelled or
    // replaced shows no error.
    std::exception_ptr failure;
    try {
        // The files are fetched one after the other; when the old version fails, the current one
        // isn't asked for.
        oldPath = co_await versioncache::fetch(client, container, item.id, old, extension, token);
        currentPath = co_await versioncache::fetch(client, container, item.id, current, extension, token);
    } catch (...) {
        failure = std::current_exception();
    }
    // The view is tested first because the last test goes through it. A newer reload makes this
    // generation stale, and its result is dropped.
    if (!self || token.isCancelled() || !self->m_task->isCurrent(generation)) co_return;
    if (failure) {
        self->setMode(Loadable<Mode>::failed(userMessage(failure)));
        co_return;
    }

    Mode mode;
    switch (versioncompare::kindOf(extension)) {
    case versioncompare::Kind::text: {
        // Reading and comparing may take long, so they run off the interface's thread on copies of
        // the paths.
        versioncompare::TextOutcome outcome =
            co_await QtConcurrent::run(&compareFiles, oldPath, currentPath, fingerprints);
        if (auto *lines = std::get_if<std::vector<LineDiff::Line>>(&outcome))
            mode = std::move(*lines);
        else
            mode = Statement{std::get<QString>(outcome)};
        break;
    }
    case versioncompare::Kind::image: {
        std::optional<Images> images = co_await QtConcurrent::run(&decodeImages, oldPath, currentPath);
        if (images)
            mode = std::move(*images);
        else
            mode = Statement{u"Image illisible.\n"_qs + fingerprints};
        break;
    }
    case versioncompare::Kind::pdf: {
        // Only the answer comes back; the page gets the paths and loads its own documents.
        const bool readable = co_await QtConcurrent::run(&pdfsReadable, oldPath, currentPath);
        if (readable)
            mode = Pdfs{oldPath, currentPath};
        else
            mode = Statement{u"PDF illisible ou protégé.\n"_qs + fingerprints};
        break;
    }
    case versioncompare::Kind::other:
        co_return; // decided before any download
    }
    // Checked again, since the view may have gone or been reloaded during the work above.
    if (!self || token.isCancelled() || !self->m_task->isCurrent(generation)) co_return;
    self->setMode(Loadable<Mode>::ready(std::move(mode)));
}

// Stores the outcome before anything else, so that a receiver of modeChanged() finds it in mode().
// The pointers taken below refer to m_mode, not to the moved-from parameter.
void VersionCompare::setMode(Loadable<Mode> mode) {
    m_mode = std::move(mode);
    if (const auto failure = m_mode.failure()) {
        m_failed->messageView()->setText(*failure);
        m_pages->setCurrentWidget(m_failed);
    } else if (const Mode *ready = m_mode.value()) {
        if (const auto *statement = std::get_if<Statement>(ready)) {
            m_statement->messageView()->setText(statement->text);
            m_pages->setCurrentWidget(m_statement);
        } else if (const auto *lines = std::get_if<std::vector<LineDiff::Line>>(ready)) {
            m_summary->setText(versioncompare::summary(*lines));
            // Setting a model doesn't delete the former one, which would otherwise stay with the
            // list as its child, one more for each reload. It goes only after the new model has
            // taken its place.
            QAbstractItemModel *previous = m_list->model();
            // The model gets its own copy of the lines, as m_mode keeps them for mode().
            m_list->setModel(new DiffModel(*lines, m_list));
            if (previous) previous->deleteLater();
            m_pages->setCurrentWidget(m_text);
        } else if (const auto *images = std::get_if<Images>(ready)) {
            fillImages(*images);
            m_pages->setCurrentWidget(m_images);
        } else if (const auto *pdfs = std::get_if<Pdfs>(ready)) {
            fillPdfs(*pdfs);
            m_pages->setCurrentWidget(m_pdf);
        }
    }
    Q_EMIT modeChanged();
}

void VersionCompare::fillImages(const Images &images) {
    // Children are found in the order they were made, so index 0 is the old version and 1 the
    // current one.
    const QList<ImagePane *> panes = m_images->findChildren<ImagePane *>(Qt::FindDirectChildrenOnly);
    panes.at(0)->setImage(images.old);
    panes.at(1)->setImage(images.current);
}

void VersionCompare::fillPdfs(const Pdfs &pdfs) {
    // Takes the member pointer by reference, so the first use creates the document and later ones
    // load into the same object. The view is its parent and deletes it.
    const auto loaded = [this](QPdfDocument *&document, const QString &path) {
        if (!document) document = new QPdfDocument(this);
        document->load(path);
        return document;
    };
    const QList<PDFPane *> panes = m_pdf->findChildren<PDFPane *>(Qt::FindDirectChildrenOnly);
    panes.at(0)->setDocument(loaded(m_oldDocument, pdfs.old));
    panes.at(1)->setDocument(loaded(m_currentDocument, pdfs.current));
}

} // namespace nubo
