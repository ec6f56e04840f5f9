/*
 * Connects the model with the file provider host: it registers and removes the drive's domain,
 * finds the visible paths of items, shows them in a file manager, and copies or downloads their
 * content. The public methods hand copies of the shared provider and of their arguments to free
 * coroutines, which do the work. Questions about the domain or a path turn a host error into
 * "none", while cancellation still reaches the caller. Change signals run unattended in a task
 * group that stop() ends. File content goes through a coordinated read first, and the blocking
 * file work then runs in the background.
 */
#include "app/model/DriveDomain.h"

#include "app/model/AppEnvironment.h"
#include "app/model/AppModel.h"
#include "core/model/DriveError.h"
#include "core/model/DriveItem.h"
#include "core/model/Hashing.h"
#include "core/model/ShownText.h"
#include "platform/Background.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "platform/fileprovider/ProviderDomains.h"

#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <qcorodbuspendingcall.h>

namespace nubo {

namespace {

// Limits the wait for the file manager's answer to five seconds; after that showInFileManager()
// takes its fallback.
constexpr int showItemsTimeoutMs = 5000;
// One mebibyte, which bounds the memory copyFile() needs whatever the size of the file.
constexpr qint64 copyChunk = 1 << 20;

// The registered domain "nubo"; none when the host has no such domain or
// cannot be asked.
QCoro::Task<std::optional<fp::RegisteredDomain>> findDomain(std::shared_ptr<fp::ProviderDomains> provider,
                                                            CancellationToken token) {
    std::vector<fp::RegisteredDomain> domains;
    try {
        domains = co_await provider->domains(token);
    } catch (const CancelledError &) {
        // Cancellation must not look like "no such domain", or addTask() would go on to add one
        // after being cancelled.
        throw;
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
    for (const fp::RegisteredDomain &domain : domains)
        if (domain.identifier == driveDomainIdentifier()) co_return domain;
    co_return std::nullopt;
}

// The host's answer that it doesn't know the domain. signalTask() and materializeTask() take it as
// an ordinary state, not as a failure.
bool notRegistered(const fp::ProviderError &error) {
    return error.is(fp::errorDomain::provider, fp::errorCode::providerNotFound);
}

QString describe(const std::exception &error) {
    // Prefers the provider's own description; an error of another type, or one without a
    // description, gives its what() text.
    if (const auto *provider = dynamic_cast<const fp::ProviderError *>(&error); provider && provider->description())
        return *provider->description();
    return QString::fromUtf8(error.what());
}

QCoro::Task<std::optional<QString>> visiblePath(std::shared_ptr<fp::ProviderDomains> provider, fp::ItemID item,
                                                CancellationToken token) {
    try {
        co_return std::optional<QString>(co_await provider->userVisiblePath(driveDomainIdentifier(), item, token));
    } catch (const CancelledError &) {
        throw;
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<QUrl>> urlOf(std::shared_ptr<fp::ProviderDomains> provider, DriveItem item,
                                       std::optional<QString> rootID, CancellationToken token) {
    const fp::ItemID identifier =
        rootID && text::sameText(item.id, *rootID) ? fp::containers::root : fp::ItemID(item.id);
    const std::optional<QString> path = co_await visiblePath(std::move(provider), identifier, std::move(token));
    if (!path) co_return std::nullopt;
    co_return QUrl::fromLocalFile(*path);
}

QCoro::Task<bool> revealURL(std::shared_ptr<fp::ProviderDomains> provider, QDBusConnection bus, DriveItem item,
                            std::optional<QString> rootID, CancellationToken token) {
    const std::optional<QUrl> url = co_await urlOf(std::move(provider), std::move(item), std::move(rootID), token);
    if (!url) co_return false;
    co_await showInFileManager(bus, url->toLocalFile());
    // True means that a path was found and passed on; showInFileManager() doesn't report whether a
    // window opened.
    co_return true;
}

QCoro::Task<void> openRoot(std::shared_ptr<fp::ProviderDomains> provider, CancellationToken token) {
    const std::optional<QString> path = co_await visiblePath(std::move(provider), fp::containers::root, token);
    if (path) QDesktopServices::openUrl(QUrl::fromLocalFile(*path));
}

// Nobody waits for this task, so its errors end here: cancellation and an unregistered domain are
// silent, and the others leave one line in the log.
QCoro::Task<void> signalTask(std::shared_ptr<fp::ProviderDomains> provider, fp::ItemID container,
                             CancellationToken token) {
    try {
        co_await provider->signalEnumerator(driveDomainIdentifier(), container, std::move(token));
    } catch (const CancelledError &) {
    } catch (const fp::ProviderError &error) {
        if (!notRegistered(error)) qCInfo(lcApp, "signal: %s", qUtf8Printable(describe(error)));
    } catch (const std::exception &error) {
        qCInfo(lcApp, "signal: %s", qUtf8Printable(describe(error)));
    }
}

QCoro::Task<void> resolvedTask(std::shared_ptr<fp::ProviderDomains> provider, int code, CancellationToken token) {
    try {
        co_await provider->signalErrorResolved(driveDomainIdentifier(), code, std::move(token));
    } catch (...) {
        // The answer is not used.
    }
}

QCoro::Task<void> addTask(std::shared_ptr<fp::ProviderDomains> provider, CancellationToken token) {
    // A registered domain that is off is added again: the desktop's host
    // then mounts its folder, as no system pane would switch it on.
    const std::optional<fp::RegisteredDomain> found = co_await findDomain(provider, token);
    // Only a domain that is switched on ends the task here. findDomain() also gives none when the
    // host can't be asked; add() is then tried, and its error reaches the caller.
    if (found && found->userEnabled) co_return;
    const fp::Domain domain = DriveDomain::domain();
    co_await provider->add(domain, token);
}

QCoro::Task<std::optional<QUrl>> removeTask(std::shared_ptr<fp::ProviderDomains> provider,
                                            CancellationToken token) {
    // Asked first, so that removing a domain that isn't there ends without an error. The result is
    // also none when the host removes the domain but returns no path.
    if (!co_await findDomain(provider, token)) co_return std::nullopt;
    const std::optional<QString> kept = co_await provider->remove(driveDomainIdentifier(), token);
    if (!kept) co_return std::nullopt;
    co_return QUrl::fromLocalFile(*kept);
}

QCoro::Task<bool> registeredTask(std::shared_ptr<fp::ProviderDomains> provider, CancellationToken token) {
    co_return (co_await findDomain(std::move(provider), std::move(token))).has_value();
}

QCoro::Task<DriveDomain::State> stateTask(std::shared_ptr<fp::ProviderDomains> provider, CancellationToken token) {
    const std::optional<fp::RegisteredDomain> found = co_await findDomain(std::move(provider), std::move(token));
    if (!found) co_return DriveDomain::State{};
    co_return DriveDomain::State{true, found->userEnabled};
}

QCoro::Task<void> copyTask(std::shared_ptr<fp::ProviderDomains> provider, QUrl source, QUrl destination,
                           QString sha256, CancellationToken token) {
    // The coordinated read comes first, because the path it returns, not `source`, is the one to
    // copy from.
    const QString readable = co_await provider->coordinatedRead(source.toLocalFile(), token);
    // The strings are captured by value, so the background work doesn't depend on the coroutine's
    // variables.
    std::function<void()> work = [readable, target = destination.toLocalFile(), sha256] {
        DriveDomain::copyAndCheck(readable, target, sha256);
    };
    co_await inBackground<void>(std::move(work));
}

void readOneByte(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw DriveError::local(QStringLiteral("impossible de lire ") + quotedName(path) + QStringLiteral(" : ") +
                                file.errorString());
    char byte = 0;
    // A result of 0 is an empty file and is accepted; only a negative result is an error.
    if (file.read(&byte, 1) < 0)
        throw DriveError::local(QStringLiteral("impossible de lire ") + quotedName(path) + QStringLiteral(" : ") +
                                file.errorString());
    file.close();
}

// Has the host provide an item's content: it finds the path, waits for the coordinated read, then
// reads one byte in the background to prove that the file can be read. Without a registered domain
// it returns quietly; other errors go to the caller.
QCoro::Task<void> materializeTask(std::shared_ptr<fp::ProviderDomains> provider, QString itemID,
                                  CancellationToken token) {
    QString path;
    try {
        path = co_await provider->userVisiblePath(driveDomainIdentifier(), itemID, token);
    } catch (const fp::ProviderError &error) {
        if (notRegistered(error)) co_return;
        throw;
    }
    const QString readable = co_await provider->coordinatedRead(path, token);
    std::function<void()> work = [readable] { readOneByte(readable); };
    co_await inBackground<void>(std::move(work));
}

// A SHA-256 digest is 32 bytes, hence 64 hexadecimal digits. Both cases are accepted here, as
// copyAndCheck() lowers the text before comparing.
bool isHexDigest(const QString &text) {
    if (text.size() != 64) return false;
    for (const QChar c : text) {
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hex) return false;
    }
    return true;
}

DriveError mismatch() {
    return DriveError::integrity(QStringLiteral("la copie locale ne correspond pas à la version du serveur"));
}

void copyFile(const QString &from, const QString &to) {
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        throw DriveError::local(QStringLiteral("impossible de lire ") + quotedName(from) + QStringLiteral(" : ") +
                                source.errorString());
    QFile target(to);
    // NewOnly makes the open fail if something already stands at `to`, so copyAndCheck() removes
    // an older file first. The new file can be read and written by its owner alone.
    if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner))
        throw DriveError::local(QStringLiteral("impossible d’écrire ") + quotedName(to) + QStringLiteral(" : ") +
                                target.errorString());
    // Deletes the partial copy and returns the error for the caller to throw. The reason is
    // fetched before the call, since closing the file would clear the target's error text.
    const auto failWriting = [&](const QString &reason) {
        target.close();
        QFile::remove(to);
        return DriveError::local(QStringLiteral("impossible de copier ") + quotedName(from) + QStringLiteral(" : ") + reason);
    };
    for (;;) {
        const QByteArray chunk = source.read(copyChunk);
        // An empty chunk means the end or a read error, and only error() tells them apart. A file
        // of 2.5 MiB gives chunks of 1, 1 and 0.5 MiB, then an empty one.
        if (chunk.isEmpty()) {
            if (source.error() != QFileDevice::NoError) throw failWriting(source.errorString());
            break;
        }
        if (target.write(chunk) != chunk.size()) throw failWriting(target.errorString());
    }
    // QFile buffers its writes and close() returns no result, so a failure such as a full disk in
    // the last bytes has to be caught here.
    if (!target.flush()) throw failWriting(target.errorString());
    target.close();
}

} // namespace

QCoro::Task<void> showInFileManager(QDBusConnection bus, QString path) {
    const QUrl url = QUrl::fromLocalFile(path);
    bool shown = false;
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        // ShowItems expects a list of URIs, not paths, so a space is sent as %20. The second
        // argument is a startup identifier, left empty.
        call << QStringList{url.toString(QUrl::FullyEncoded)} << QString();
        const QDBusMessage answer = co_await bus.asyncCall(call, showItemsTimeoutMs);
        shown = answer.type() == QDBusMessage::ReplyMessage;
    }
    // Without a bus, or after an error reply or a timeout, the folder that holds the file is
    // opened instead, with no item selected.
    if (!shown) QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

DriveDomain::DriveDomain(std::shared_ptr<fp::ProviderDomains> provider, std::shared_ptr<WindowHooks> windows,
                         QDBusConnection sessionBus)
    : m_provider(std::move(provider))
    , m_windows(std::move(windows))
    , m_sessionBus(std::move(sessionBus))
    , m_signals(std::make_shared<TaskGroup>(QStringLiteral("drive domain"))) {}

fp::Domain DriveDomain::domain() {
    return fp::Domain{driveDomainIdentifier(), QString()};
}

QCoro::Task<bool> DriveDomain::isDomainRegistered(CancellationToken token) const {
    // Not a coroutine itself: it passes a copy of the provider to one, as the methods below do.
    // The returned task therefore doesn't use `this` and may outlive the object.
    return registeredTask(m_provider, std::move(token));
}

QCoro::Task<DriveDomain::State> DriveDomain::isDomainEnabled(CancellationToken token) const {
    return stateTask(m_provider, std::move(token));
}

QCoro::Task<void> DriveDomain::addDomain(CancellationToken token) const {
    return addTask(m_provider, std::move(token));
}

QCoro::Task<std::optional<QUrl>> DriveDomain::removeDomain(CancellationToken token) const {
    return removeTask(m_provider, std::move(token));
}

QCoro::Task<std::optional<QUrl>> DriveDomain::userVisibleURL(DriveItem item, std::optional<QString> rootID,
                                                             CancellationToken token) const {
    return urlOf(m_provider, std::move(item), std::move(rootID), std::move(token));
}

QCoro::Task<bool> DriveDomain::reveal(DriveItem item, std::optional<QString> rootID, CancellationToken token) const {
    return revealURL(m_provider, m_sessionBus, std::move(item), std::move(rootID), std::move(token));
}

QCoro::Task<void> DriveDomain::showFile(QString path) const {
    return showInFileManager(m_sessionBus, std::move(path));
}

QCoro::Task<void> DriveDomain::openRootInFinder(CancellationToken token) const {
    return openRoot(m_provider, std::move(token));
}

void DriveDomain::signal(const fp::ItemID &container) const {
    // Returns at once. Provider and container are copied into the closure because the task may run
    // after the caller's reference is gone.
    m_signals->spawn(QStringLiteral("signal"), [provider = m_provider, container](CancellationToken token) {
        return signalTask(provider, container, std::move(token));
    });
}

void DriveDomain::signalResolved(int code) const {
    m_signals->spawn(QStringLiteral("error resolved"), [provider = m_provider, code](CancellationToken token) {
        return resolvedTask(provider, code, std::move(token));
    });
}

QCoro::Task<void> DriveDomain::stop() const {
    // Concerns only what signal() and signalResolved() have spawned; the tasks returned by the
    // other methods belong to their callers.
    return m_signals->stop();
}

QCoro::Task<void> DriveDomain::copyVerified(QUrl source, QUrl destination, QString sha256,
                                            CancellationToken token) const {
    return copyTask(m_provider, std::move(source), std::move(destination), std::move(sha256), std::move(token));
}

QCoro::Task<void> DriveDomain::materialize(QString itemID, CancellationToken token) const {
    return materializeTask(m_provider, std::move(itemID), std::move(token));
}

void DriveDomain::makeFolders(const QString &folder) {
    QStringList missing;
    // Cleaned so that each step up drops one component: with a trailing slash, absolutePath() of
    // "/a/b/" would give "/a/b", the same folder again.
    QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    while (!QFileInfo(path).isDir()) {
        // Prepending puts parents before children: if only /a exists, /a/b/c gives /a/b, then
        // /a/b/c, the order mkdir needs.
        missing.prepend(path);
        const QString parent = QFileInfo(path).absolutePath();
        // The root is its own parent; without this test the loop would not end if even the root
        // isn't seen as a folder.
        if (parent == path) break;
        path = parent;
    }
    for (const QString &each : std::as_const(missing)) {
        // New folders are open to their owner only, and existing ones keep their permissions. A
        // failed mkdir is accepted if the folder is there by now, for example because another task
        // made it in between.
        if (!QDir().mkdir(each, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) && !QFileInfo(each).isDir())
            throw DriveError::local(QStringLiteral("impossible de créer le dossier ") + quotedName(each));
    }
}

// Replaces `destination` with a copy and keeps it only if its digest matches. The older file is
// removed before copying, so after a failed copy or check neither the old nor the new one remains.
void DriveDomain::copyAndCheck(const QString &readable, const QString &destination, const QString &sha256) {
    makeFolders(QFileInfo(destination).absolutePath());
    // The result is ignored because the file is often absent; if it can't be removed, the open in
    // copyFile() fails and reports it.
    QFile::remove(destination);
    copyFile(readable, destination);
    // An empty digest asks for a copy without a check.
    if (sha256.isEmpty()) return;
    // Text that is no digest can never match, so it is treated as a mismatch and not as a missing
    // digest.
    if (!isHexDigest(sha256)) {
        QFile::remove(destination);
        throw mismatch();
    }
    // Reads back the copy instead of the source, so that damage done while copying is noticed too.
    const Hashing::FileDigest digest = Hashing::sha256HexOfFile(destination);
    // Only the expected digest is lowered, so the comparison relies on sha256HexOfFile() returning
    // lower-case digits.
    if (digest.sha256 != sha256.toLower()) {
        QFile::remove(destination);
        throw mismatch();
    }
}

} // namespace nubo
