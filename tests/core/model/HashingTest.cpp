/*
 * Checks that the ways of computing a SHA-256 agree: what Hashing::sha256HexOfFile reads from
 * files, pipes and prefixes must give the digest that sha256Hex gives for the same bytes in
 * memory, and that one is pinned to known digests. A Hasher carries running state: update feeds
 * it, copy forks it, and finish gives the digest and starts it over. Failed and cancelled reads
 * must leave no descriptor open, which is counted through /proc. The last tests check that
 * base64URL and fromBase64URL undo each other.
 */
#include "core/model/Hashing.h"

#include "core/model/DriveError.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

using namespace nubo;

namespace {

// The SHA-256 of no bytes at all. It also serves to show that a Hasher has been fed nothing.
const QString emptyDigest =
    QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

// The file is closed, and its buffer flushed, when the QFile goes out of scope on return, so the
// path can be read at once.
QString writeFile(const test::TempDir &dir, const QString &name, const QByteArray &bytes) {
    const QString path = dir.file(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

// Gives the same bytes for the same size, beginning 7, 138, 13. As 131 is odd, all 256 byte values
// occur before the sequence repeats.
QByteArray pattern(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + 7) & 0xff);
    return bytes;
}

// Only the difference between two calls means something, since listing the folder may itself take
// a descriptor.
int openDescriptors() {
    return int(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

} // namespace

TEST(Hashing, KnownDigests) {
    EXPECT_EQ(Hashing::sha256Hex(QByteArray()), emptyDigest);
    EXPECT_EQ(Hashing::sha256Hex(QByteArray("abc")),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // Small bytes keep their leading zero: 0a is written "0a" and not "a".
    EXPECT_EQ(Hashing::hex(QByteArray::fromHex("000a0fff")), QStringLiteral("000a0fff"));
}

TEST(Hashing, FilesOfEverySizeAroundTheChunk) {
    test::TempDir dir;
    // One byte below, at and above the chunk size catches an end that is off by one; the last size
    // ends in a short chunk of 17 bytes. An empty file is no error.
    for (const qint64 size : {qint64(0), qint64(1), Hashing::chunkSize - 1, Hashing::chunkSize,
                              Hashing::chunkSize + 1, 3 * Hashing::chunkSize + 17}) {
        const QByteArray bytes = pattern(size);
        const QString path = writeFile(dir, QStringLiteral("f%1").arg(size), bytes);
        const Hashing::FileDigest digest = Hashing::sha256HexOfFile(path);
        EXPECT_EQ(digest.sha256, Hashing::sha256Hex(bytes)) << size;
        EXPECT_EQ(digest.size, size);
    }
}

// A pipe hands out short reads and ends when the writer closes it: the digest
// must cover every short read and stop at the real end, whatever size was expected.
TEST(Hashing, ShortReadsContinueAndTheEndIsWhereReadingStops) {
    test::TempDir dir;
    const QString path = dir.file(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    const QByteArray bytes = pattern(2 * Hashing::chunkSize + 5);
    // Opening a pipe blocks until the other end is opened too, so the writer needs a thread of its
    // own. It uses path and bytes by reference, and both outlive the join below.
    std::thread writer([&] {
        QFile fifo(path);
        if (!fifo.open(QIODevice::WriteOnly)) return;
        // Each piece is larger than the 65,536 bytes a Linux pipe holds by default, so reads end
        // at places unrelated to the chunks. mid shortens the last piece.
        for (qint64 offset = 0; offset < bytes.size(); offset += 70'000)
            fifo.write(bytes.mid(offset, 70'000));
    });
    const Hashing::FileDigest digest = Hashing::sha256HexOfFile(path);
    writer.join();
    EXPECT_EQ(digest.size, bytes.size());
    EXPECT_EQ(digest.sha256, Hashing::sha256Hex(bytes));
}

// Files of more than two chunks are read a few chunks ahead on a thread of
// their own: the prefix must end at the same byte either way.
TEST(Hashing, FeedsAPrefixIntoARunningHasher) {
    test::TempDir dir;
    const QByteArray bytes = pattern(5 * Hashing::chunkSize + 100);
    const QString path = writeFile(dir, QStringLiteral("f"), bytes);
    // A negative limit counts as zero, one past the end feeds the whole file, and no limit does
    // the same. The other limits fall on, just past or between chunk boundaries.
    const struct {
        std::optional<qint64> limit;
        qint64 fed;
    } cases[] = {
        {0, 0},
        {-5, 0},
        {10, 10},
        {Hashing::chunkSize + 1, Hashing::chunkSize + 1},
        {2 * Hashing::chunkSize + 1, 2 * Hashing::chunkSize + 1},
        {4 * Hashing::chunkSize, 4 * Hashing::chunkSize},
        {bytes.size() - 1, bytes.size() - 1},
        {bytes.size() * 2, bytes.size()},
        {std::nullopt, bytes.size()},
    };
    for (const auto &c : cases) {
        Hashing::Hasher hasher;
        // The text before and after shows that reading the file neither resets nor finishes the
        // caller's hasher.
        hasher.update("head");
        EXPECT_EQ(Hashing::sha256HexOfFile(path, c.limit, hasher), c.fed);
        hasher.update("tail");
        EXPECT_EQ(Hashing::hex(hasher.finish()),
                  Hashing::sha256Hex(QByteArray("head") + bytes.left(c.fed) + QByteArray("tail")));
    }
}

TEST(Hashing, ACopyGoesOnOnItsOwn) {
    Hashing::Hasher source;
    source.update("shared ");
    Hashing::Hasher twin = source.copy();
    // Finishing a copy of the twin leaves the twin itself at "shared ", which the next lines build
    // on.
    EXPECT_EQ(Hashing::hex(twin.copy().finish()), Hashing::sha256Hex("shared "));
    // Each goes on from the shared state, and finishing one leaves the other as it was.
    twin.update("twin");
    EXPECT_EQ(Hashing::hex(twin.finish()), Hashing::sha256Hex("shared twin"));
    source.update("source");
    EXPECT_EQ(Hashing::hex(source.finish()), Hashing::sha256Hex("shared source"));
    // A finished hasher started over, and so does its copy.
    Hashing::Hasher fresh = source.copy();
    fresh.update("x");
    EXPECT_EQ(Hashing::hex(fresh.finish()), Hashing::sha256Hex("x"));
    EXPECT_EQ(Hashing::hex(source.finish()), emptyDigest);
}

TEST(Hashing, FailuresPassThroughAndCloseTheFile) {
    test::TempDir dir;
    // Taken before any file is opened, and compared at the very end, after every failure.
    const int before = openDescriptors();
    try {
        Hashing::sha256HexOfFile(dir.file(QStringLiteral("missing")));
        // Reached only if nothing was thrown; FAIL then leaves the test.
        FAIL() << "no error";
    } catch (const std::system_error &error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
        EXPECT_EQ(DriveError::wrap(error).kind(), DriveError::Kind::local);
    }
    try {
        Hashing::sha256HexOfFile(dir.path()); // a folder opens but cannot be read
        FAIL() << "no error";
    } catch (const std::system_error &error) {
        EXPECT_EQ(error.code(), std::errc::is_a_directory);
    }

    CancellationToken token;
    // Cancelled before reading starts. The two sizes cover a file of less than a chunk and one
    // long enough to be read ahead on a thread.
    token.cancel();
    for (const qint64 size : {qint64(10), 6 * Hashing::chunkSize}) {
        const QString path = writeFile(dir, QStringLiteral("f%1").arg(size), pattern(size));
        Hashing::Hasher hasher;
        EXPECT_THROW(Hashing::sha256HexOfFile(path, std::nullopt, hasher, token), CancelledError);
        EXPECT_EQ(Hashing::hex(hasher.finish()), emptyDigest) << size; // nothing was hashed
    }
    EXPECT_EQ(openDescriptors(), before);
}

TEST(Base64URL, EncodesWithoutPadding) {
    // One byte left over takes two characters and two take three, with no "=" added. The bytes fb
    // ff use both special characters: "-_8" here, "+/8" in the standard alphabet.
    const std::pair<QByteArray, const char *> cases[] = {
        {QByteArray(), ""},
        {QByteArray("f"), "Zg"},
        {QByteArray("fo"), "Zm8"},
        {QByteArray("foo"), "Zm9v"},
        {QByteArray::fromHex("fbff"), "-_8"},
        {QByteArray::fromHex("fbefbe"), "----"},
        {QByteArray::fromHex("ffffff"), "____"},
    };
    for (const auto &[bytes, text] : cases) {
        EXPECT_EQ(base64URL(bytes), QLatin1String(text));
        EXPECT_EQ(fromBase64URL(QString::fromLatin1(text)), bytes) << text;
    }
}

TEST(Base64URL, DecodesStandardFormsAndRefusesOthers) {
    EXPECT_EQ(fromBase64URL(u"+/8"), QByteArray::fromHex("fbff"));
    EXPECT_EQ(fromBase64URL(u"Zg=="), QByteArray("f"));
    EXPECT_EQ(fromBase64URL(u"Zm8="), QByteArray("fo"));
    // A lone character carries 6 bits, too few for a byte, so "A" fails, and so does the fifth
    // character of "Zm9vY". Blanks and line ends are not skipped, and nothing may follow the
    // padding.
    for (const char16_t *bad :
         {u"A", u"Zm9vY", u"Zm 9v", u"Zm9v\n", u"Zm*v", u"Zg=a", u"Zg==Zg==", u"\u00e9\u00e9"})
        EXPECT_FALSE(fromBase64URL(bad)) << QString::fromUtf16(bad).toStdString();

    // The fixed seed makes a failure repeatable. Sizes 0 to 69 meet every remainder of a division
    // by three many times.
    QRandomGenerator generator(42);
    for (int size = 0; size < 70; ++size) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (char &b : bytes)
            b = char(generator.bounded(256));
        EXPECT_EQ(fromBase64URL(base64URL(bytes)), bytes);
    }
}
