// The listings and change pages read straight from their text (decodeText)
// against the document path (parse, then Reader): the same values to the last
// code unit, and wherever the document path fails, the text is left to it.
#include "core/model/ChangePage.h"
#include "core/model/Listing.h"
#include "core/model/ListingReader.h"

#include <gtest/gtest.h>

using namespace nubo;

namespace {

// Compares by position, so order and duplicates count. It goes through fields() to be exact: an é
// in one code point and one with a combining accent are different here.
template <class T> bool sameRecords(const std::vector<T> &a, const std::vector<T> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].fields() != b[i].fields()) return false; // QString's == compares code units
    }
    return true;
}

bool same(const FolderListing &a, const FolderListing &b) {
    return a.folder.fields() == b.folder.fields() && sameRecords(a.breadcrumbs, b.breadcrumbs) &&
           sameRecords(a.folders, b.folders) && sameRecords(a.files, b.files);
}

bool same(const ItemList &a, const ItemList &b) {
    return sameRecords(a.folders, b.folders) && sameRecords(a.files, b.files);
}

// The single members are listed by hand. One that is added to ChangePage must be added here too,
// or a difference in it goes unnoticed.
bool same(const ChangePage &a, const ChangePage &b) {
    return sameRecords(a.items, b.items) && sameRecords(a.deleted, b.deleted) && a.cursor == b.cursor &&
           a.more == b.more && a.head == b.head && a.rootId == b.rootId;
}

// The listing FolderListingReader gives for `body` handed over in the pieces
// `cuts` makes (offsets where a piece ends), or its failure.
struct Streamed {
    // Absent when the reader refused the text; failure then holds the message.
    std::optional<FolderListing> listing;
    QString failure;
};

// The cuts must be in ascending order and within the body. For a body of five bytes, the cut {2}
// gives pieces of two and three bytes, and no cuts give the whole text at once.
Streamed streamed(const QByteArray &body, const std::vector<qsizetype> &cuts) {
    Streamed result;
    FolderListing children;
    // The reader hands each child to this callback while it is being fed, so the children are
    // collected apart from the listing. The collecting object is declared first because the
    // callback refers to it.
    FolderListingReader reader(json::DateProfile::Core, [&](FolderListingReader::Part part, DriveItem item) {
        (part == FolderListingReader::Part::files ? children.files : children.folders)
            .push_back(std::move(item));
    });
    try {
        qsizetype from = 0;
        for (const qsizetype cut : cuts) {
            reader.feed(QByteArrayView(body).sliced(from, cut - from));
            from = cut;
        }
        // The rest after the last cut, which is empty when that cut is the end of the body.
        reader.feed(QByteArrayView(body).sliced(from));
        // Comes after the last piece. The folders and files are then filled with what the callback
        // gathered, so that the result can be compared with a whole listing.
        FolderListing listing = reader.finish();
        listing.folders = std::move(children.folders);
        listing.files = std::move(children.files);
        result.listing = std::move(listing);
    } catch (const json::DecodingError &error) {
        // Children already handed out are dropped with the failure: a text may turn out bad long
        // after its first children were good.
        result.failure = error.message();
    }
    return result;
}

// The reader given `body` whole and a byte at a time agrees with the
// document path's `document` (absent when it failed): the same listing, or a
// failure. A member of the listing given twice, which the document path
// reads, is the one text the reader refuses by itself.
void streamAgrees(const QByteArray &body, const std::optional<FolderListing> &document) {
    // Cuts after every byte but the last, so each piece is one byte long. An empty body yields no
    // cuts.
    std::vector<qsizetype> bytewise;
    for (qsizetype at = 1; at < body.size(); ++at)
        bytewise.push_back(at);
    for (const std::vector<qsizetype> &cuts : {std::vector<qsizetype>{}, bytewise}) {
        const Streamed read = streamed(body, cuts);
        if (!document) {
            EXPECT_FALSE(read.listing)
                << "the reader takes what the document path refuses: " << body.toStdString();
        } else if (read.listing) {
            EXPECT_TRUE(same(*read.listing, *document)) << body.toStdString();
        } else {
            // Rests on the wording of the message: any other refusal of a text the document path
            // reads is an error.
            EXPECT_TRUE(read.failure.contains(QLatin1String("given twice")))
                << read.failure.toStdString() << ": " << body.toStdString();
        }
    }
}

enum class Quick { taken, declined };

// Compares decodeText with the document path on `body`, and json::decode with
// both; gives whether decodeText took the text.
template <class T> Quick agrees(const QByteArray &body) {
    // The document path runs first and sets the reference: either a value, or the message of its
    // failure. All that follows is measured against it.
    std::optional<T> document;
    QString failure;
    try {
        document = json::decodeValue<T>(json::detail::parse(body, json::typeNameOf<T>()));
    } catch (const json::DecodingError &error) {
        failure = error.message();
    }
    // Only folder listings have a reader that takes pieces. With if constexpr the call is not
    // compiled for the other types, whose values it could not accept.
    if constexpr (std::is_same_v<T, FolderListing>) streamAgrees(body, document);
    // An empty optional means that decodeText declined, which is no failure in itself.
    const std::optional<T> quick = T::decodeText(body, json::DateProfile::Core);
    if (quick) {
        // Declining is allowed for any text, but taking one is right only if the document path
        // reads it too and to the same value. The test of document comes first so that an absent
        // one is not dereferenced.
        EXPECT_TRUE(document && same(*quick, *document))
            << "decodeText differs from the document path (" << failure.toStdString()
            << "): " << body.toStdString();
    }
    try {
        const T decoded = json::decode<T>(body);
        EXPECT_TRUE(document && same(decoded, *document)) << body.toStdString();
    } catch (const json::DecodingError &error) {
        // If the document path succeeded, failure is still empty, so a refusal by json::decode
        // alone shows up here as well.
        EXPECT_EQ(error.message(), failure) << body.toStdString();
    }
    return quick ? Quick::taken : Quick::declined;
}

// Carries several forms of time on purpose: without a fraction, with one, with an offset written
// without a colon, and null.
const QByteArray file = R"({"id":"f1","type":"file","name":"notes.txt","folderId":"d","size":12,)"
                        R"("sha256":"ab","versionId":"v1","versionSeq":2,"versions":3,)"
                        R"("contentAt":"2024-01-01T00:00:00Z","createdAt":"2024-01-01T00:00:00.5Z",)"
                        R"("updatedAt":"2024-02-01T10:00:00+0100","starred":true,"trashedAt":null,)"
                        R"("trashRoot":false,"rev":7,"scan":"clean","thumb":false,"kind":"none"})";
// Its id "d" is the folderId of the file above. The null parent makes it a root.
const QByteArray folder = R"({"id":"d","type":"folder","name":"Docs","parentId":null,)"
                          R"("createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z"})";

// A listing of `folder` whose one file is `item`.
QByteArray listingOf(const QByteArray &item) {
    // The item goes in as it is, unchecked, so callers can pass broken JSON or something that is
    // not an object.
    return R"({"folder":)" + folder + R"(,"breadcrumbs":[{"id":"d","name":"Docs"}],"folders":[],"files":[)" +
           item + "]}";
}

// `file` with the member `key` replaced by `member` (the whole "key":value text;
// empty leaves the key out).
QByteArray fileWith(const char *key, const QByteArray &member) {
    // Works on a copy, so the shared text stays as it is. The member may hold more than one pair,
    // which is how callers add unknown or repeated keys.
    QByteArray item = file;
    // The key must occur in the text. Taking in its quotes and the colon makes sure that a whole
    // key is found and not a part of another one.
    const QByteArray quoted = '"' + QByteArray(key) + "\":";
    const qsizetype from = item.indexOf(quoted);
    qsizetype to = from + quoted.size();
    // A string value ends at the next quote, which holds because the values in this text contain
    // no escaped ones. Other values end at the next comma or brace, so arrays and objects would
    // not do.
    if (item[to] == '"')
        to = item.indexOf('"', to + 1) + 1;
    else
        while (item[to] != ',' && item[to] != '}')
            ++to;
    // With the key left out its comma has to go too, or two commas would meet. The key must then
    // not be the last one, whose comma stands before it.
    if (member.isEmpty() && item[to] == ',') ++to;
    item.replace(from, to - from, member);
    return item;
}

TEST(ListingText, ServerTextsAreReadWithoutTheDocumentAndGiveTheSameItems) {
    // These must be taken without help: keys in any order, UTF-8 of two, three and four bytes, all
    // the short escapes, surrogates in pairs and alone, both ends of the 64-bit range, nulls for
    // optional members, nested unknown members and blanks between tokens. A name may hold a NUL,
    // unlike the ids in the next test.
    const QByteArray taken[] = {
        file,
        R"({"name":"notes.txt","type":"file","id":"f1","createdAt":"2024-01-01T00:00:00Z",)"
        R"("updatedAt":"2024-01-01T00:00:00Z","folderId":"d"})",
        fileWith("name",
                 "\"name\":\"\xc3\x89t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 caf\xc3\xa9\""),
        fileWith("name", R"("name":"a\"b\\c\/d\b\f\n\r\t")"),
        fileWith("name", R"("name":"\u00e9\u65E5\ud83d\ude00 \ud800 alone \udfff")"),
        fileWith("name", R"("name":"nul\u0000inside")"),
        fileWith("name", "\"name\":\"mid\xef\xbf\xbf\xef\xb7\x90 non-characters\""),
        fileWith("size", R"("size":9223372036854775807)"),
        fileWith("rev", R"("rev":-9223372036854775808)"),
        fileWith("rev", R"("rev":-0)"),
        fileWith("size", R"("size":null)"),
        fileWith("sha256", R"("sha256":null)"),
        fileWith("versionId", R"("versionId":null)"),
        fileWith("versionId", ""),
        fileWith("contentAt", ""),
        fileWith("kind", R"("kind":"image")"),
        fileWith("scan", R"("scan":"infected")"),
        fileWith("trashedAt", R"("trashedAt":"2024-03-01T00:00:00.123456789-0230")"),
        fileWith("thumb", R"("thumb":true,"future":{"a":[1,-2,"x",null,true,{}],"b":{}},"extra":[])"),
        fileWith("id", R"("id":"\u00e9t\u00e9")"),
        " \n\t{ \"id\" : \"f\" ,\r\n \"type\":\"file\",\"name\":\"\",\"folderId\":\"d\" , "
        "\"createdAt\":\"2024-01-01T00:00:00Z\",\"updatedAt\":\"2024-01-01T00:00:00Z\" } \n",
    };
    for (const QByteArray &item : taken) {
        const QByteArray body = listingOf(item);
        // Agreement alone would not be enough: a decodeText that declined everything would agree
        // on every text.
        EXPECT_EQ(agrees<FolderListing>(body), Quick::taken) << body.toStdString();
    }
}

TEST(ListingText, TextsTheDocumentPathFailsOrMightReadOtherwiseAreLeftToIt) {
    // One damaged or unusual item per listing. The last two nest unknown arrays 100 and 2000 deep,
    // so that a limit on depth in one path cannot lead to an answer the other does not give.
    const QByteArray items[] = {
        // Numbers past what the reader takes: the document path reads or refuses them.
        fileWith("size", R"("size":1e3)"),
        fileWith("size", R"("size":12.0)"),
        fileWith("size", R"("size":1.5)"),
        fileWith("size", R"("size":1e400)"),
        fileWith("size", R"("size":99999999999999999999)"),
        fileWith("size", R"("size":012)"),
        fileWith("size", R"("size":-)"),
        fileWith("size", R"("size":"12")"),
        fileWith("rev", R"("rev":-9223372036854775809)"),
        fileWith("thumb", R"("thumb":false,"future":1.5)"),
        // Keys: given twice, escaped, unterminated.
        fileWith("name", R"("name":"a","name":"b")"),
        fileWith("id", R"("\u0069d":"f1")"),
        fileWith("id", R"("id":"f1","\u0069d":"f2")"),
        // Texts: raw controls, bad escapes, ill-formed UTF-8, a byte-order mark.
        fileWith("name", "\"name\":\"tab\there\""),
        fileWith("name", R"("name":"bad \x escape")"),
        fileWith("name", R"("name":"short \u12 escape")"),
        fileWith("name", "\"name\":\"\xc0\x80 overlong\""),
        fileWith("name", "\"name\":\"\x80 lone continuation\""),
        fileWith("name", "\"name\":\"\xed\xa0\x80 surrogate\""),
        fileWith("name", "\"name\":\"\xf5\x80\x80\x80 past U+10FFFF\""),
        fileWith("name", "\"name\":\"\xe6\x97 cut\""),
        fileWith("name", "\"name\":\"\xef\xbb\xbf begins with U+FEFF\""),
        fileWith("name", "\"name\":\"ends with U+FEFF \xef\xbb\xbf\""),
        fileWith("thumb", "\"thumb\":false,\"future\":\"\xff\""),
        // Values Reader refuses.
        fileWith("id", R"("id":7)"),
        fileWith("id", R"("id":null)"),
        fileWith("id", R"("id":"a\u0000b")"),
        fileWith("folderId", R"("folderId":"a\u0000b")"),
        fileWith("versionId", R"("versionId":"\u0000")"),
        fileWith("folderId", ""),
        fileWith("type", R"("type":"File")"),
        fileWith("type", R"("type":"fil\u0065")"),
        fileWith("createdAt", R"("createdAt":"2024-13-01T00:00:00Z")"),
        fileWith("createdAt", ""),
        fileWith("contentAt", R"("contentAt":12)"),
        fileWith("starred", R"("starred":"yes")"),
        fileWith("starred", R"("starred":1)"),
        fileWith("scan", R"("scan":["clean"])"),
        fileWith("size", R"("size":{})"),
        "[]",
        "null",
        "\"file\"",
        // Structure.
        fileWith("kind", R"("kind":"none",)"),
        fileWith("kind", R"("kind" "none")"),
        fileWith("thumb", R"("thumb":false "rev":1)"),
        fileWith("thumb", R"("thumb":truex)"),
        fileWith("thumb", R"("thumb":nul)"),
        fileWith("thumb", "\"thumb\":false,\"deep\":" + QByteArray(100, '[') + QByteArray(100, ']')),
        fileWith("thumb", "\"thumb\":false,\"deep\":" + QByteArray(2000, '[') + QByteArray(2000, ']')),
    };
    // The result is not looked at: what counts is that the answers match, whether or not
    // decodeText took the text.
    for (const QByteArray &item : items)
        agrees<FolderListing>(listingOf(item));

    // Kept as separate pieces so that the listings below can leave one out, repeat it or give it a
    // wrong value.
    const QByteArray folderText = R"("folder":)" + folder;
    const QByteArray crumbs = R"("breadcrumbs":[{"id":"d","name":"Docs"}])";
    // Here the damage is outside the items: nothing but blanks, a byte-order mark in front, text
    // after the end, a vertical tab (no blank in JSON), a missing last brace, then members that
    // are absent, repeated, null or of the wrong kind, and stray commas.
    const QByteArray listings[] = {
        "",
        "   ",
        "{}",
        "\xef\xbb\xbf" + listingOf(file),
        listingOf(file) + " x",
        listingOf(file) + "{}",
        "\v" + listingOf(file),
        listingOf(file).chopped(1),
        "{" + folderText + "," + crumbs + R"(,"folders":[],"files":null})",
        "{" + folderText + "," + crumbs + R"(,"folders":[]})",
        "{" + folderText + "," + crumbs + R"(,"folders":[],"files":{}})",
        "{" + folderText + "," + crumbs + R"(,"folders":[],"files":[],"files":[]})",
        "{" + folderText + "," + crumbs + R"(,"folders":[],"files":[1]})",
        "{" + folderText + "," + crumbs + R"(,"folders":[],"files":[,]})",
        "{" + folderText + "," + crumbs + R"(,"folders":[],"files":[)" + file + ",]}",
        "{" + folderText + R"(,"breadcrumbs":[{"id":"d"}],"folders":[],"files":[]})",
        "{" + folderText + R"(,"breadcrumbs":[{"id":"\u0000","name":""}],"folders":[],"files":[]})",
        "{" + folderText + "," + folderText + "," + crumbs + R"(,"folders":[],"files":[]})",
        R"({"folder":null,)" + crumbs + R"(,"folders":[],"files":[]})",
        "{" + crumbs + R"(,"folders":[],"files":[]})",
    };
    for (const QByteArray &body : listings)
        agrees<FolderListing>(body);
}

// Every cut of a listing and every byte replaced by a few troublesome ones:
// wherever the text stops being a listing, both paths say the same.
TEST(ListingText, CutAndDamagedListingsGiveTheDocumentPathsAnswer) {
    const QByteArray body = listingOf(fileWith("name", R"("name":"\u00e9 \"q\" )"
                                                       "\xc3\xa9\xf0\x9f\x98\x80\"")) +
                            "\n";
    int taken = 0;
    // Runs from the empty text up to and including the whole. Anything shorter than the whole less
    // its line end lacks the closing brace.
    for (qsizetype size = 0; size <= body.size(); ++size) {
        if (agrees<FolderListing>(body.first(size)) == Quick::taken) ++taken;
    }
    EXPECT_EQ(taken, 2) << "only the whole text and the one without its last blank are listings";
    // Each call also feeds the text a byte at a time, so the work grows with the square of the
    // body's length; keep it short.
    for (qsizetype at = 0; at < body.size(); ++at) {
        // A quote opens or ends a string early, a backslash starts an escape, and \x80 is a
        // continuation byte that is wrong after an ASCII character. Some replacements leave a
        // valid listing, such as a letter changed within a name, so the number taken is not
        // checked.
        for (const char replacement : {'"', '\\', '}', ',', '0', 'x', ' ', '\x80', '\0'}) {
            QByteArray damaged = body;
            damaged[at] = replacement;
            agrees<FolderListing>(damaged);
        }
    }
}

// A listing handed over in two pieces cut at every byte (inside a key, a
// string, an escape, a character of several bytes, between children, in the
// blanks) reads as the whole text does, and every child whose text is whole
// in the first piece is handed out before the second comes.
TEST(ListingText, AListingReadAsItArrivesHandsEachChildOutOnceItsTextIsWhole) {
    // The texts must all differ, because their places are looked up in the body below. The last
    // one has brackets and braces inside strings and a string ending in a backslash: a reader that
    // counted brackets without following the strings would end this child too soon.
    const QByteArray children[] = {
        R"({"id":"d1","type":"folder","name":"Sub \"q\" \u00e9","parentId":"d",)"
        R"("createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z","rev":3})",
        fileWith("name", "\"name\":\"\xc3\xa9t\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80\""),
        fileWith("id", R"("id":"f2")"),
        fileWith("thumb", R"("thumb":false,"future":{"a":["]",{"b":"}"}],"c":"\\"})"),
    };
    // The folder comes last, after both lists of children, so the children have to be handed out
    // before the reader has seen the folder they belong to. Unknown members stand before and
    // between the known ones.
    const QByteArray body = R"( {"extra":{"k":[1,"x\"]"]},"breadcrumbs":[{"id":"d","name":"Do\u0063s"}],)"
                            R"("folders":[)" +
                            children[0] + R"(],"files":[ )" + children[1] + " ,\n" + children[2] + "," +
                            children[3] + R"(],"count":-12,"folder":)" + folder + "}\n";
    const FolderListing whole = json::decodeValue<FolderListing>(json::detail::parse(body, QString()));
    // Makes sure that the reference holds all the children before positions are counted against
    // it.
    ASSERT_EQ(whole.folders.size() + whole.files.size(), std::size(children));
    // Where each child's text ends in the body.
    std::vector<qsizetype> ends;
    // Each offset is the one just past the child's closing brace, so a first piece of that length
    // holds the child whole.
    for (const QByteArray &child : children)
        ends.push_back(body.indexOf(child) + child.size());
    // Both ends are included, so the first or the second piece is empty once.
    for (qsizetype cut = 0; cut <= body.size(); ++cut) {
        const Streamed read = streamed(body, {cut});
        ASSERT_TRUE(read.listing) << cut << ": " << read.failure.toStdString();
        EXPECT_TRUE(same(*read.listing, whole)) << cut;

        size_t handed = 0;
        // A second reader is given the first piece only and is never finished, so the count shows
        // what came out before any later text arrived.
        FolderListingReader reader(json::DateProfile::Core,
                                   [&](FolderListingReader::Part, DriveItem) { ++handed; });
        reader.feed(QByteArrayView(body).first(cut));
        // Within this loop the name now stands for a count and hides the listing above. A cut
        // exactly at the first child's end counts one child, a cut one byte earlier none.
        const auto whole =
            size_t(std::count_if(ends.begin(), ends.end(), [&](qsizetype end) { return end <= cut; }));
        EXPECT_EQ(handed, whole) << "cut at " << cut;
    }
}

TEST(ListingText, ItemListsAndChangePagesToo) {
    // The first list holds the same file twice, and both copies must be kept. The second has an
    // unknown member, the third lacks its files and the fourth names its folders twice; for the
    // last two only agreement is asked.
    const QByteArray lists[] = {
        R"({"folders":[)" + folder + R"(],"files":[)" + file + "," + file + "]}",
        R"({"files":[],"folders":[],"total":3})",
        R"({"folders":[)" + folder + "]}",
        R"({"folders":[],"files":[],"folders":[]})",
    };
    EXPECT_EQ(agrees<ItemList>(lists[0]), Quick::taken);
    EXPECT_EQ(agrees<ItemList>(lists[1]), Quick::taken);
    agrees<ItemList>(lists[2]);
    agrees<ItemList>(lists[3]);

    const QByteArray deleted = R"({"id":"g","type":"folder","rev":9})";
    // The two arrays stay the same, and the caller supplies the remaining members as text, so a
    // case can drop, repeat or spoil one of them.
    const auto page = [&](const QByteArray &tail) {
        return R"({"items":[)" + file + "," + folder + R"(],"deleted":[)" + deleted + "]," + tail + "}";
    };
    const QByteArray head = R"("cursor":12,"more":true,"head":40,"rootId":"r")";
    EXPECT_EQ(agrees<ChangePage>(page(head)), Quick::taken);
    // The members in reverse order, with empty lists and zeros: neither the order nor an empty
    // page may send the text to the document path.
    EXPECT_EQ(
        agrees<ChangePage>(R"({"rootId":"r","head":0,"more":false,"cursor":0,"deleted":[],"items":[]})"),
        Quick::taken);
    // A root id that is missing or holds a NUL, a cursor with a fraction part or given twice, a
    // number for a flag, and removals with an unknown type, without a revision or null as a whole.
    // None of these has to be declined, but the answer must be the document path's.
    const QByteArray others[] = {
        page(R"("cursor":12,"more":true,"head":40)"),
        page(R"("cursor":12.0,"more":true,"head":40,"rootId":"r")"),
        page(R"("cursor":12,"more":1,"head":40,"rootId":"r")"),
        page(R"("cursor":12,"more":true,"head":40,"rootId":"r\u0000")"),
        page(head + R"(,"cursor":13)"),
        R"({"items":[],"deleted":[{"id":"g","type":"dir","rev":9}],)" + head + "}",
        R"({"items":[],"deleted":[{"id":"g","type":"file"}],)" + head + "}",
        R"({"items":[],"deleted":null,)" + head + "}",
    };
    for (const QByteArray &body : others)
        agrees<ChangePage>(body);
    const QByteArray whole = page(head);
    // Stops one short of the full text, which is already checked above. There is no line end here,
    // so every shorter text lacks its closing brace.
    for (qsizetype size = 0; size < whole.size(); ++size)
        agrees<ChangePage>(whole.first(size));
}

} // namespace
