#pragma once

#include "app/insight/LineDiff.h"
#include "app/ui/SecondFamily.h"
#include "core/model/DriveItem.h"
#include "nextapi/NextVersions.h"
#include "platform/Cancellation.h"

#include <QCoroTask>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <variant>
#include <vector>

class QListView;
class QPdfDocument;
class QPdfView;
class QDialog;
class QFont;
class QLayout;
class QVBoxLayout;
class QStackedWidget;

namespace nubo {

class AppModel;
class KeyedTask;
class NBOEmptyState;
class NBOText;

// A rule 1 high of the theme's hairline colour across the width.
QWidget *makeHairline(QWidget *parent);
// Lays out a version history sheet on the theme's background and gives its
// layout, which holds the header: `icon`, the title (one line, elided in the
// middle) over its explanation, and "Terminé", which closes the sheet as
// Escape does; then a hairline.
QVBoxLayout *addVersionsHeader(QDialog *sheet, QWidget *icon, const QString &title, const QFont &titleFont,
                               const QString &explanation, const QFont &explanationFont);
// The bar under a version history's list that tells a failure in the danger
// colour beside the warning symbol, hidden at first; `text` is set to its text.
QWidget *makeNoteBar(QWidget *parent, NBOText **text);
// Takes every row out of a list's layout at once, hidden and without their
// names; one of them may be running the click that rebuilds the list, so
// each is deleted later (or with its parent).
void takeRows(QLayout *layout);

// One PDF document in one continuous column of pages, scaled to the width,
// on a clear background.
class PDFPane : public QWidget {
    Q_OBJECT
public:
    explicit PDFPane(QPdfDocument *document, QWidget *parent = nullptr);
    // Shows `document` unless it shows that very document already.
    void setDocument(QPdfDocument *document);
    QPdfView *view() const { return m_view; }

private:
    QPdfView *m_view;
};

// An older version of a file beside its current version: both are fetched
// into the version cache, then shown by the file's kind as a line
// difference, two images or two PDF documents, or as a statement with both
// fingerprints. Each showing runs the load again (the cache spares the
// downloads); a comparison of another old version is a new view.
class VersionCompare : public QWidget {
    Q_OBJECT
public:
    struct Images {
        QImage old;
        QImage current;
        bool operator==(const Images &) const = default;
    };
    struct Pdfs {
        QString old; // the cached files, checked readable
        QString current;
        bool operator==(const Pdfs &) const = default;
    };
    struct Statement {
        QString text;
        bool operator==(const Statement &) const = default;
    };
    using Mode = std::variant<std::vector<LineDiff::Line>, Images, Pdfs, Statement>;

    VersionCompare(AppModel *model, DriveItem item, VersionInfo old, VersionInfo current,
                   QWidget *parent = nullptr);
    ~VersionCompare() override;

    const Loadable<Mode> &mode() const { return m_mode; }
    // Runs the load now (as showing the view does).
    void reload();

    QStackedWidget *pages() const { return m_pages; }
    QWidget *loadingPage() const { return m_loading; }
    NBOEmptyState *failedState() const { return m_failed; }
    NBOEmptyState *statementState() const { return m_statement; }
    NBOText *summaryLabel() const { return m_summary; }
    QListView *diffList() const { return m_list; }
    QWidget *imagesPage() const { return m_images; }
    QWidget *pdfPage() const { return m_pdf; }

Q_SIGNALS:
    // The load has decided: mode() is ready or failed.
    void modeChanged();

protected:
    void showEvent(QShowEvent *event) override;

private:
    static QCoro::Task<void> load(QPointer<VersionCompare> self, CancellationToken token, quint64 generation);
    void setMode(Loadable<Mode> mode);
    void fillImages(const Images &images);
    void fillPdfs(const Pdfs &pdfs);

    QPointer<AppModel> m_model;
    DriveItem m_item;
    VersionInfo m_old;
    VersionInfo m_current;
    Loadable<Mode> m_mode;
    KeyedTask *m_task;
    QStackedWidget *m_pages;
    QWidget *m_loading;
    NBOEmptyState *m_failed;
    NBOEmptyState *m_statement;
    QWidget *m_text;
    NBOText *m_summary;
    QListView *m_list;
    QWidget *m_images;
    QWidget *m_pdf;
    QPdfDocument *m_oldDocument = nullptr;
    QPdfDocument *m_currentDocument = nullptr;
};

} // namespace nubo
