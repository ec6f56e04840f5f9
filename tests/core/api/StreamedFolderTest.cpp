// A folder's listing read as it arrives, against a scripted server that sends
// it in pieces, cuts it or damages it.
#include "tests/core/api/ClientTestSupport.h"

#include <QCoreApplication>
#include <QThread>

using namespace nubo;
using namespace nubo::test;
using testserver::BodyChunk;
using testserver::ScriptedReply;

namespace {

const QByteArray folderText = R"({"id":"d","type":"folder","name":"Docs","parentId":"r",)"
                              R"("createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z"})";

QByteArray fileText(int i) {
    return R"({"id":"f)" + QByteArray::number(i) + R"(","type":"file","name":"n\u00e9 )" +
           QByteArray::number(i) +
           R"(","folderId":"d","createdAt":"2024-01-01T00:00:00Z",)"
           R"("updatedAt":"2024-01-01T00:00:00Z","rev":)" +
           QByteArray::number(i + 1) + "}";
}

// A listing of `count` files, with the folder last as the test server writes it.
QByteArray listingText(int count) {
    QByteArray files;
    for (int i = 0; i < count; ++i)
        files += (i ? "," : "") + fileText(i);
    return R"({"breadcrumbs":[{"id":"d","name":"Docs"}],"files":[)" + files + R"(],"folder":)" + folderText +
           R"(,"folders":[]})";
}

// `body` sent in pieces of `size` bytes, each after a short pause.
ScriptedReply inPieces(const QByteArray &body, qsizetype size) {
    ScriptedReply reply = ScriptedReply::json(200, QByteArray());
    for (qsizetype at = 0; at < body.size(); at += size)
        reply.chunks.append(BodyChunk{1, body.mid(at, size)});
    return reply;
}

class StreamedFolderTest : public ScriptedClientTest {
protected:
    struct Read {
        std::vector<DriveItem> files;
        std::optional<FolderListing> listing;
        std::optional<DriveError> failure;
    };

    Read stream() {
        Read read;
        try {
            read.listing = blockOn(client->streamFolder(QStringLiteral("d"),
                                                        [&](FolderListingReader::Part part, DriveItem item) {
                                                            EXPECT_EQ(part, FolderListingReader::Part::files);
                                                            read.files.push_back(std::move(item));
                                                        }));
        } catch (const DriveError &error) {
            read.failure = error;
        }
        return read;
    }
};

} // namespace

TEST_F(StreamedFolderTest, AListingSentInPiecesGivesEveryChildInOrder) {
    const QByteArray body = listingText(40);
    for (const qsizetype size : {qsizetype(1) << 20, qsizetype(97), qsizetype(7)}) {
        server.clearRequests();
        server.enqueue("GET", "/api/v1/folders/d", inPieces(body, size));
        const Read read = stream();
        ASSERT_TRUE(read.listing) << read.failure->message().toStdString();
        const FolderListing whole = json::decode<FolderListing>(body);
        EXPECT_EQ(read.listing->folder, whole.folder);
        EXPECT_EQ(read.listing->breadcrumbs, whole.breadcrumbs);
        EXPECT_TRUE(read.listing->files.empty());
        EXPECT_EQ(read.files, whole.files);
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

// A listing that fails after children were handed out is not tried again:
// the children would come twice. Cut, damaged or refused, the failure is
// what listFolder gives for the same answer.
TEST_F(StreamedFolderTest, AFailureMidwayEndsTheListingWithListFoldersError) {
    const QByteArray body = listingText(40);
    QByteArray damaged = body;
    damaged.replace(body.indexOf(fileText(30)), 6, "{\"id\":7");
    struct Case {
        const char *name;
        ScriptedReply reply;
    };
    ScriptedReply cut = ScriptedReply::json(200, body);
    cut.dropAfterBodyBytes = body.size() / 2;
    ScriptedReply cutStreamed = inPieces(body, 500);
    cutStreamed.chunkedEncoding = false; // ends with the connection: only the reader sees it short
    cutStreamed.chunks.resize(cutStreamed.chunks.size() / 2);
    ScriptedReply refused = ScriptedReply::json(404, R"({"error":"not_found","message":"absent"})");
    const Case cases[] = {
        {"cut with a length", cut},
        {"cut without one", cutStreamed},
        {"damaged", inPieces(damaged, 500)},
        {"refused", refused},
    };
    for (const Case &c : cases) {
        server.clearRequests();
        server.enqueue("GET", "/api/v1/folders/d", c.reply);
        const Read read = stream();
        ASSERT_TRUE(read.failure) << c.name;
        EXPECT_EQ(server.requests().size(), 1u) << c.name;
        server.enqueue("GET", "/api/v1/folders/d", c.reply, 3); // listFolder tries a cut answer again
        const DriveError whole = failureOf(client->listFolder(QStringLiteral("d")));
        EXPECT_EQ(read.failure->kind(), whole.kind())
            << c.name << ": " << read.failure->message().toStdString() << " / "
            << whole.message().toStdString();
    }
}

// The listing's slices take turns with the thread's other events: something
// posted while the first children are read runs right after their slice,
// though the server sends the whole text at once and this thread lags behind
// the network.
TEST_F(StreamedFolderTest, OtherEventsRunWhileALargeListingArrives) {
    const QByteArray body = listingText(20000);
    server.enqueue("GET", "/api/v1/folders/d", ScriptedReply::json(200, body));
    size_t children = 0;
    std::optional<size_t> seenByPosted;
    const FolderListing listing = blockOn(client->streamFolder(QStringLiteral("d"), [&](auto, DriveItem) {
        // Meanwhile the network brings the next megabyte of text, which Qt holds.
        if (++children == 1) QThread::msleep(300);
        // In the second slice (a slice holds some 340 children).
        if (children == 400)
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [&] { seenByPosted = children; }, Qt::QueuedConnection);
    }));
    EXPECT_EQ(children, 20000u);
    ASSERT_TRUE(seenByPosted);
    // Right after its slice, not after the megabyte Qt holds (some 5,000 children).
    EXPECT_LT(*seenByPosted, 1500u);
}
