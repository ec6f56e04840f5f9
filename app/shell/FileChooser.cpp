/*
 * Asks for local files or folders through a replaceable chooser. The two free functions at the end
 * fill a request and pass it to FileChooser::shared(), which runs a modal Qt dialog unless
 * setShared() has put another chooser in place.
 */
#include "app/shell/FileChooser.h"

#include "app/ui/TextBlock.h"

#include <QApplication>
#include <QFileDialog>

namespace nubo {

namespace {

std::shared_ptr<FileChooser> &sharedChooser() {
    // Made on first use and returned by reference, so shared() and setShared() work on the same
    // slot.
    static std::shared_ptr<FileChooser> chooser;
    return chooser;
}

// A dialog that, offering files and folders together, confirms its selection
// as it stands: the stock one opens a selected folder instead of returning it.
class SelectionDialog : public QFileDialog {
public:
    SelectionDialog(QWidget *parent, bool confirmsFolders)
        : QFileDialog(parent)
        , m_confirmsFolders(confirmsFolders) {}
    QStringList chosen;

protected:
    void accept() override {
        if (!m_confirmsFolders) {
            QFileDialog::accept();
            // The base may leave the dialog open; choose() reads this list only once exec()
            // reports acceptance.
            chosen = selectedFiles();
            return;
        }
        const QStringList selected = selectedFiles();
        // With nothing selected the dialog simply stays open.
        if (selected.isEmpty()) return;
        chosen = selected;
        // Ends the dialog directly, bypassing the base accept() that would enter a folder.
        done(QDialog::Accepted);
    }

private:
    bool m_confirmsFolders;
};

} // namespace

FileChooser &FileChooser::shared() {
    std::shared_ptr<FileChooser> &chooser = sharedChooser();
    // Also applies after setShared(nullptr): the next call makes the default chooser again.
    if (!chooser) chooser = std::make_shared<DialogFileChooser>();
    return *chooser;
}

std::shared_ptr<FileChooser> FileChooser::setShared(std::shared_ptr<FileChooser> chooser) {
    std::shared_ptr<FileChooser> previous = std::move(sharedChooser());
    sharedChooser() = std::move(chooser);
    // Lets the caller put the earlier chooser back; null if none had been made yet.
    return previous;
}

QList<QUrl> DialogFileChooser::choose(const Request &request) {
    SelectionDialog dialog(QApplication::activeWindow(), request.files && request.folders);
    // The accept() override takes effect only in Qt's own dialog, not in a native one.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setObjectName(QStringLiteral("file-chooser"));
    // The message may name an item: its "[*]" is text, not the modified mark.
    dialog.setWindowTitle(windowTitleText(request.message));
    dialog.setLabelText(QFileDialog::Accept, request.prompt);
    if (!request.files) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog.setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    if (dialog.exec() != QDialog::Accepted) return {};
    QList<QUrl> urls;
    for (const QString &path : dialog.chosen)
        urls.append(QUrl::fromLocalFile(path));
    return urls;
}

QList<QUrl> chooseUploadURLs() {
    FileChooser::Request request;
    request.files = true;
    request.folders = true;
    request.multiple = true;
    request.prompt = QStringLiteral("Téléverser");
    request.message = QStringLiteral("Choisissez les fichiers et dossiers à envoyer sur Nubo");
    return FileChooser::shared().choose(request);
}

std::optional<QUrl> chooseSingleFile(const QString &message) {
    FileChooser::Request request;
    request.files = true;
    request.folders = false;
    request.multiple = false;
    request.prompt = QStringLiteral("Choisir");
    request.message = message;
    const QList<QUrl> urls = FileChooser::shared().choose(request);
    // A dismissed dialog gives an empty list, which becomes no value here.
    if (urls.isEmpty()) return std::nullopt;
    return urls.first();
}

} // namespace nubo
