#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace nubo {

// The modal open panel of the application: it asks the user for local files
// (and folders) and answers what they chose. The real one is a Qt file
// dialog; tests put a fake in its place with setShared().
class FileChooser {
public:
    // What the panel offers.
    struct Request {
        bool files = true;
        bool folders = false;
        bool multiple = false;
        QString prompt;  // the confirming button
        QString message; // shown as the panel's title
        bool operator==(const Request &) const = default;
    };

    virtual ~FileChooser() = default;
    // Runs a new panel modally on the GUI thread and returns when it closes:
    // the chosen URLs in the panel's order, or none unless it was confirmed.
    // A nested event loop runs meanwhile.
    virtual QList<QUrl> choose(const Request &request) = 0;

    // The application's chooser (the Qt dialog unless replaced).
    static FileChooser &shared();
    // Replaces it (none: the Qt dialog again); returns the previous one.
    static std::shared_ptr<FileChooser> setShared(std::shared_ptr<FileChooser> chooser);
};

// The panel as a non-native Qt file dialog run with exec(): the prompt is its
// accept label and the message its title. With files and folders together
// it confirms whatever is selected, folders included, instead of opening a
// selected folder.
class DialogFileChooser : public FileChooser {
public:
    QList<QUrl> choose(const Request &request) override;
};

// The files and folders of an upload: several, files and folders together,
// confirmed with "Téléverser"; empty when the user cancels.
QList<QUrl> chooseUploadURLs();
// The one file that becomes a new version of an item, confirmed with
// "Choisir"; none when the user cancels.
std::optional<QUrl> chooseSingleFile(const QString &message);

} // namespace nubo
