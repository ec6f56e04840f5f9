#include "core/api/TokenStore.h"

#include "core/model/DriveError.h"

#include <QCoreApplication>
#include <QStringDecoder>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <chrono>
#include <functional>
#include <future>

namespace nubo {

namespace {

// How long a caller waits for the secret store before giving up; the desktop
// may show an unlock prompt, so this is generous.
constexpr auto secretStoreTimeout = std::chrono::seconds(60);

// What a finished secret-store job left behind.
struct JobOutcome {
    int error = QKeychain::OtherError;
    QByteArray data;
};

// The private thread on which the secret-store jobs start and finish. QtKeychain
// is asynchronous and keeps its own job queue on the thread that first uses it,
// so every job of the process goes through this one thread.
class SecretStoreThread {
public:
    static SecretStoreThread &instance() {
        static SecretStoreThread *shared = create();
        return *shared;
    }

    // Starts the job made by `makeJob` on the private thread and waits for its
    // outcome on the calling thread (a plain wait, no event loop).
    JobOutcome run(std::function<QKeychain::Job *()> makeJob) {
        auto promise = std::make_shared<std::promise<JobOutcome>>();
        std::future<JobOutcome> future = promise->get_future();
        QMetaObject::invokeMethod(
            m_context,
            [makeJob = std::move(makeJob), promise] {
                QKeychain::Job *job = makeJob();
                job->setAutoDelete(true);
                job->setInsecureFallback(false);
                QObject::connect(job, &QKeychain::Job::finished, job, [promise](QKeychain::Job *done) {
                    JobOutcome outcome;
                    outcome.error = done->error();
                    if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(done))
                        outcome.data = read->binaryData();
                    promise->set_value(std::move(outcome));
                });
                job->start();
            },
            Qt::QueuedConnection);
        if (future.wait_for(secretStoreTimeout) != std::future_status::ready) return JobOutcome{};
        return future.get();
    }

private:
    static SecretStoreThread *create() {
        auto *created = new SecretStoreThread;
        if (QCoreApplication::instance()) qAddPostRoutine(&SecretStoreThread::shutDown);
        return created;
    }

    SecretStoreThread() {
        m_thread.setObjectName(QStringLiteral("secret-store"));
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
        QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
        m_thread.start();
    }

    // Ends the thread with the application, so that it is not destroyed running.
    static void shutDown() {
        SecretStoreThread &self = instance();
        self.m_thread.quit();
        self.m_thread.wait();
    }

    QThread m_thread;
    QObject *m_context = nullptr;
};

[[noreturn]] void failWith(const char *what, int error) {
    throw DriveError::local(QStringLiteral("trousseau : ") + QString::fromUtf8(what) + QStringLiteral(" (") +
                            QString::number(error) + u')');
}

} // namespace

KeychainTokenStore::KeychainTokenStore(QString service, QString account, std::optional<QString> accessGroup)
    : m_service(std::move(service))
    , m_account(std::move(account))
    , m_accessGroup(std::move(accessGroup)) {}

std::optional<QString> KeychainTokenStore::readToken() const {
    const JobOutcome outcome = SecretStoreThread::instance().run([service = m_service, account = m_account] {
        auto *job = new QKeychain::ReadPasswordJob(service);
        job->setKey(account);
        return job;
    });
    if (outcome.error == QKeychain::EntryNotFound) return std::nullopt;
    if (outcome.error != QKeychain::NoError) failWith("lecture impossible", outcome.error);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString token = utf8.decode(outcome.data);
    if (utf8.hasError()) return std::nullopt;
    return token;
}

void KeychainTokenStore::writeToken(const QString &token) {
    writeBytes(token.toUtf8());
}

void KeychainTokenStore::writeBytes(const QByteArray &bytes) {
    const JobOutcome outcome =
        SecretStoreThread::instance().run([service = m_service, account = m_account, bytes] {
            auto *job = new QKeychain::WritePasswordJob(service);
            job->setKey(account);
            job->setBinaryData(bytes);
            return job;
        });
    if (outcome.error != QKeychain::NoError) failWith("écriture impossible", outcome.error);
}

void KeychainTokenStore::deleteToken() {
    const JobOutcome outcome = SecretStoreThread::instance().run([service = m_service, account = m_account] {
        auto *job = new QKeychain::DeletePasswordJob(service);
        job->setKey(account);
        return job;
    });
    if (outcome.error != QKeychain::NoError && outcome.error != QKeychain::EntryNotFound)
        failWith("suppression impossible", outcome.error);
}

MemoryTokenStore::MemoryTokenStore(std::optional<QString> token)
    : m_token(std::move(token)) {}

std::optional<QString> MemoryTokenStore::readToken() const {
    std::lock_guard guard(m_lock);
    return m_token;
}

void MemoryTokenStore::writeToken(const QString &token) {
    std::lock_guard guard(m_lock);
    m_token = token;
}

void MemoryTokenStore::deleteToken() {
    std::lock_guard guard(m_lock);
    m_token.reset();
}

} // namespace nubo
