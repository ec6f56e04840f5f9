#pragma once

#include "nextapi/NextFiles.h"
#include "platform/Cancellation.h"

#include <QCoroTask>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <optional>

namespace nubo {

class AppModel;
class KeyedTask;

// The pictures at the start of the file rows of a folder seen through a
// grant. A row asks for its file's picture each time it is painted; the
// first ask after the row came into view starts one load, when the server
// says the file has a thumbnail and a second-family client exists. The load
// fetches the preview "thumb" and decodes it with the thumbnail store's
// limits; the picture is kept for the row while it stays in view, `loaded`
// tells the view to paint it again. Rows that leave the view are dropped
// (keepOnly): their load is cancelled and their picture forgotten, so that
// coming back loads again. Every failure is silent: the row keeps the icon
// of the file's type. Loads count among the model's work.
class SharedThumbnails : public QObject {
    Q_OBJECT
public:
    explicit SharedThumbnails(AppModel *model, QObject *parent = nullptr);
    ~SharedThumbnails() override;

    // The file's picture once loaded; none before, without one, or when its
    // bytes were no picture. Starts the load when the row has none yet.
    std::optional<QImage> request(const QString &grant, const NextFile &file);
    // Drops the rows of every file not in `fileIds`.
    void keepOnly(const QSet<QString> &fileIds);
    // Drops every row (another folder or grant is shown).
    void clear();

    // The files whose load runs now.
    QSet<QString> loading() const;

    // The icon of a file's type, by the extension of its name.
    static QIcon typeIcon(const NextFile &file);

Q_SIGNALS:
    void loaded(const QString &fileId);

private:
    struct Row {
        QString grant;
        KeyedTask *task = nullptr;
        std::optional<QImage> image;
    };
    static QCoro::Task<void> load(QPointer<SharedThumbnails> self, QPointer<KeyedTask> task, QString fileId,
                                  QString grant, CancellationToken token, quint64 generation);
    void drop(const QString &fileId);

    QPointer<AppModel> m_model;
    QHash<QString, Row> m_rows;
};

} // namespace nubo
