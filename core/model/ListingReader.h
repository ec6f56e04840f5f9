#pragma once

#include "core/model/Listing.h"

#include <QByteArray>
#include <QByteArrayView>

#include <functional>

namespace nubo {

// Reads a folder's listing from its text as the text arrives, so that each
// child is known as soon as its own text is whole, long before the end of a
// large listing. The children go to `onChild` in the text's order; the rest
// (the folder and its breadcrumbs) comes from finish(). Each child, the
// folder and the breadcrumbs are decoded as json::decode decodes them in the
// whole text; a text json::decode refuses is refused here too, at the first
// byte known to be wrong or at finish(), with a json::DecodingError. Unlike
// json::decode, a member of the listing given twice is refused (its children
// may have been handed out already).
class FolderListingReader {
public:
    enum class Part { folders, files };
    using OnChild = std::function<void(Part, DriveItem)>;

    FolderListingReader(json::DateProfile profile, OnChild onChild);

    // The next bytes of the text, cut anywhere.
    void feed(QByteArrayView bytes);
    // The text has ended: the listing's folder and breadcrumbs (its children
    // went to onChild). A text cut short refuses.
    FolderListing finish();

private:
    enum class State {
        begin,        // before the opening brace
        firstKey,     // after it: a key or the closing brace
        key,          // inside a key
        colon,        // after a key
        value,        // after its colon
        firstElement, // after a children array's opening bracket
        element,      // after a comma between children
        afterElement, // after a child: a comma or the closing bracket
        afterMember,  // after a member: a comma or the closing brace
        nextKey,      // after a comma between members
        end,          // after the closing brace: blanks only
    };
    enum class Capture { none, container, string, scalar };

    const char *step(const char *at);
    const char *capture(const char *at, const char *end);
    void startCapture(char first);
    void captured(QByteArrayView text);
    void member(QByteArrayView text);
    [[noreturn]] void refuse(const QString &reason) const;

    json::DateProfile m_profile;
    OnChild m_onChild;
    State m_state = State::begin;
    QByteArray m_key;
    bool m_keyEscape = false;
    bool m_keyEscaped = false;
    QString m_member; // the member whose value is read
    Part m_part = Part::folders;
    qsizetype m_index = 0; // the children read so far in the current array
    // The value being read: its bytes from earlier pieces of the text, and
    // where it stands.
    Capture m_capture = Capture::none;
    QByteArray m_buffer;
    int m_depth = 0;
    bool m_inString = false;
    bool m_escape = false;
    FolderListing m_listing;
    bool m_folder = false, m_breadcrumbs = false, m_folders = false, m_files = false;
};

} // namespace nubo
