// nubo-fileprovider-host: serves the drive's domain from the extension
// plug-in the way a file manager would, for a look from the command line.
//   nubo-fileprovider-host list [container]   the items of a container
//   nubo-fileprovider-host fetch <identifier> the contents of a file, into the
//                                            user's cache folder (printed)
#include "platform/BuildConfig.h"
#include "platform/fileprovider/ReplicatedExtension.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTextStream>

#include <cstdio>

using namespace nubo::fp;

namespace {

struct Printer : EnumerationObserver {
    std::function<void(std::optional<Page>)> done;
    void didEnumerate(const ItemList &items) override {
        QTextStream out(stdout);
        for (const auto &item : items)
            out << item->itemIdentifier() << '\t' << item->filename() << '\n';
    }
    void finishEnumerating(const std::optional<Page> &next) override { done(next); }
    void finishEnumeratingWithError(const ProviderError &error) override {
        std::fprintf(stderr, "%s\n", error.what());
        done(std::nullopt);
    }
};

void listFrom(std::shared_ptr<ItemEnumerator> enumerator, const Page &page) {
    auto printer = std::make_shared<Printer>();
    printer->done = [enumerator](std::optional<Page> next) {
        if (next)
            listFrom(enumerator, *next);
        else
            QCoreApplication::quit();
    };
    enumerator->enumerateItems(printer, page);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: nubo-fileprovider-host list [container] | fetch <identifier>\n");
        return 2;
    }
    ExtensionContext context;
    context.domain = {QStringLiteral("nubo"), QStringLiteral("Nubo")};
    // The user's own cache folder: a fixed name in the shared /tmp could be
    // taken beforehand by another user, or be a link to elsewhere.
    context.manager = std::make_shared<LocalDomainManager>(
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + u'/' +
        QString::fromUtf8(nubo::build::appId) + QStringLiteral("/fileprovider"));
    const QString plugin =
        QCoreApplication::applicationDirPath() + QStringLiteral("/" NUBO_FILEPROVIDER_PLUGIN);
    std::shared_ptr<ReplicatedExtension> extension;
    try {
        extension = loadExtension(plugin, context);
        if (args[0] == QLatin1String("list")) {
            listFrom(extension->enumerator(args.value(1, containers::root), Request()),
                     page::initialSortedByName);
        } else if (args[0] == QLatin1String("fetch") && args.size() == 2) {
            extension->fetchContents(
                args[1], std::nullopt, Request(),
                [](std::optional<QString> file, ItemRef, std::optional<ProviderError> error) {
                    if (error)
                        std::fprintf(stderr, "%s\n", error->what());
                    else
                        std::printf("%s\n", qPrintable(file.value_or(QString())));
                    QCoreApplication::exit(error ? 1 : 0);
                });
        } else {
            std::fprintf(stderr, "unknown command\n");
            return 2;
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return app.exec();
}
