/*
 * Gives a host what it needs to run an extension: a clipboard in memory, a launcher for one
 * program, and the loading of a plug-in. loadExtension() completes the context, loads the library,
 * resolves the factory and calls it; a failed load, a missing entry or a null result throws, so
 * the caller never receives a null extension.
 */
#include "platform/fileprovider/ReplicatedExtension.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QProcess>

#include <stdexcept>

namespace nubo::fp {

// Leaves the text absent, which string() tells apart from an empty text that was set.
void MemoryPasteboard::clearContents() {
    std::lock_guard lock(m_mutex);
    m_text.reset();
}

void MemoryPasteboard::setString(const QString &text) {
    std::lock_guard lock(m_mutex);
    m_text = text;
}

std::optional<QString> MemoryPasteboard::string() const {
    std::lock_guard lock(m_mutex);
    return m_text;
}

InstalledAppLauncher::InstalledAppLauncher(QString absolutePath)
    : m_path(std::move(absolutePath)) {}

void InstalledAppLauncher::openApplication(bool activate, ErrorCompletion completion) {
    (void)activate; // a newly started application comes to the front by itself
    // isFile() also rules out directories, which can carry the executable bit. The completion runs
    // before this call returns, and success means only that the process started.
    const QFileInfo program(m_path);
    const bool runnable = QDir::isAbsolutePath(m_path) && program.isFile() && program.isExecutable();
    const bool started = runnable && QProcess::startDetached(program.absoluteFilePath(), {});
    if (completion)
        completion(started ? std::nullopt
                           : std::optional(ProviderError::general(errorCode::featureUnsupported)));
}

namespace {

// The host's shared clock as it is at each call, including one that a test
// installs after the extension was made.
class HostClock : public Clock {
public:
    Date now() const override { return Clock::shared()->now(); }
    double monotonic() const override { return Clock::shared()->monotonic(); }
    QCoro::Task<void> sleep(double seconds, CancellationToken token) override {
        return nubo::sleep(seconds, std::move(token));
    }
};

} // namespace

std::shared_ptr<ReplicatedExtension> loadExtension(const QString &pluginPath,
                                                   const ExtensionContext &givenContext) {
    // A copy, so that the default clock does not alter the caller's context. It ends with this
    // call, so the factory must not keep the pointer.
    ExtensionContext context = givenContext;
    if (!context.clock) context.clock = std::make_shared<HostClock>();
    // Destroying this local object does not unload the library, whose code the returned extension
    // still runs.
    QLibrary library(pluginPath);
    // The library is never unloaded: extension code may still run in tasks.
    library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!library.load())
        throw std::runtime_error("cannot load the extension: " + library.errorString().toStdString());
    auto factory = reinterpret_cast<ExtensionFactory>(library.resolve(extensionFactorySymbol));
    if (!factory)
        throw std::runtime_error("the plug-in has no extension entry: " +
                                 library.errorString().toStdString());
    // Takes ownership at once; the virtual destructor later runs the plug-in's own cleanup.
    std::shared_ptr<ReplicatedExtension> extension(factory(&context));
    if (!extension) throw std::runtime_error("the plug-in made no extension");
    return extension;
}

} // namespace nubo::fp
