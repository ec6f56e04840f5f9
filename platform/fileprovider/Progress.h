#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <mutex>

namespace nubo::fp {

// The progress of one request, shared by the extension (which counts) and
// the host (which shows it and may cancel). Thread-safe; the cancellation
// handler runs once, on the thread that cancels, outside the lock.
class Progress {
public:
    explicit Progress(qint64 totalUnitCount = 0);
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    qint64 totalUnitCount() const;
    void setTotalUnitCount(qint64 count);
    qint64 completedUnitCount() const;
    void setCompletedUnitCount(qint64 count);
    void addCompletedUnits(qint64 count);

    // A fetch's contents as they arrive: the file they are written to, once
    // it holds its first bytes, whose first completedUnitCount() bytes are
    // written, in their place, when the count is reported (only appended to
    // from then on, and checked at the end); empty when nothing is landing.
    QString fileInProgress() const;
    void setFileInProgress(const QString &path);
    // Whether the file in progress holds the whole contents and they passed
    // their check, before they are placed: every byte of it may be read.
    // Set for the file in progress; naming another file clears it.
    bool isFileChecked() const;
    void setFileChecked();

    // Called after each change of the completed count or of the file in
    // progress or its check, on the thread that made it, outside the lock.
    void setObserver(std::function<void()> observer);

    // Installs the handler; runs it at once when the progress is already cancelled.
    void setCancellationHandler(std::function<void()> handler);
    void cancel();
    bool isCancelled() const;

private:
    mutable std::mutex m_mutex;
    qint64 m_total;
    qint64 m_completed = 0;
    bool m_cancelled = false;
    std::function<void()> m_onCancel;
    QString m_file;
    bool m_fileChecked = false;
    std::shared_ptr<const std::function<void()>> m_observer;

    void notify() const;
};

} // namespace nubo::fp
