/*
 * Builds pictures, PDF files, ZIP archives and filler bytes in memory, with no input but the
 * arguments. Pictures and noise take their choices from the caller's generator, so the number and
 * order of draws decide every later result: one more draw in `picture` changes all that is made
 * after it from the same generator. The PDF and ZIP writers note byte offsets while they append,
 * then write them into a closing table, so nothing may be inserted before an offset once it is
 * noted.
 */
#include "testserver/DemoContent.h"

#include <QBuffer>
#include <QColor>
#include <QImage>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace nubo::testserver::demo {

namespace {

// Both ends are included, and `low` must not exceed `high`.
int between(Random &random, int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
}

// `t` runs from 0, which gives `a`, to 1, which gives `b`; callers keep it in that range.
QColor mix(const QColor &a, const QColor &b, double t) {
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                            float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t));
}

QByteArray encoded(const QImage &image, const char *format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A format that Qt cannot write ends in an exception, so callers never get an empty picture.
    if (!image.save(&buffer, format, quality))
        throw std::runtime_error(std::string("cannot write a picture as ") + format);
    return bytes;
}

// Little-endian fields of the ZIP records.
void put16(QByteArray &out, quint32 value) {
    out.append(char(value & 0xff)).append(char((value >> 8) & 0xff));
}

void put32(QByteArray &out, quint32 value) {
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

// A text for a PDF string: Latin-1, with the delimiters escaped.
QByteArray pdfString(const QString &text) {
    QByteArray out;
    for (const char c : text.toLatin1()) {
        // Unescaped, a parenthesis or backslash would alter where the PDF string ends: `a(b)` is
        // written as `(a\(b\))`.
        if (c == '(' || c == ')' || c == '\\') out.append('\\');
        out.append(c);
    }
    return '(' + out + ')';
}

} // namespace

QByteArray picture(Random &random, int width, int height, const char *format) {
    const QColor skyTop = QColor::fromHsv(between(random, 190, 230), between(random, 90, 200), 235);
    const QColor skyLow = QColor::fromHsv(between(random, 20, 50), between(random, 40, 120), 250);
    const QRgb sun = QColor::fromHsv(between(random, 35, 55), 200, 255).rgb();
    const QColor hillNear = QColor::fromHsv(between(random, 80, 140), between(random, 120, 200), 120);
    const QColor hillFar = mix(hillNear, skyLow, 0.55);
    const QColor ground(40, 60, 30);
    const double sunX = width * between(random, 20, 80) / 100.0;
    const double sunY = height * between(random, 20, 45) / 100.0;
    const double sunRadius = std::min(width, height) * between(random, 6, 12) / 100.0;
    const double phase = between(random, 0, 628) / 100.0;
    const double waves = between(random, 2, 5);

    // The skyline of the far and the near hills, column by column.
    std::vector<int> far(static_cast<size_t>(width));
    std::vector<int> near(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) {
        const double u = double(x) / width;
        // Rows count downwards. For a height of 480 the far skyline lies between rows 268 and 326,
        // and the near one below between 321 and 398.
        far[size_t(x)] = int(height * (0.62 + 0.06 * std::sin(u * waves * 3.1416 + phase)));
        near[size_t(x)] = int(height * (0.75 + 0.08 * std::sin(u * waves * 1.7 + phase * 2)));
    }
    // Each band's colour, row by row.
    std::vector<QRgb> sky(static_cast<size_t>(height));
    std::vector<QRgb> farShade(static_cast<size_t>(height));
    std::vector<QRgb> nearShade(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        const double t = double(y) / height;
        sky[size_t(y)] = mix(skyTop, skyLow, t).rgb();
        // The far hills start to darken at 55 % of the height and reach the near colour at about
        // 88 %; the near hills go from 67 % to 92 %. The clamps hold the ratio within 0 to 1.
        farShade[size_t(y)] = mix(hillFar, hillNear, std::min(1.0, std::max(0.0, t - 0.55) * 3)).rgb();
        nearShade[size_t(y)] = mix(hillNear, ground, std::min(1.0, std::max(0.0, t - 0.67) * 4)).rgb();
    }

    // A photo has the grain of a camera; a drawing (PNG) has flat colours.
    const bool photo = QByteArray(format) == "JPG";
    // Drawn for a PNG too, where it is not used, so both formats take the same number of draws.
    quint32 grain = quint32(random());
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        const double dy = y - sunY;
        for (int x = 0; x < width; ++x) {
            const double dx = x - sunX;
            // Painted back to front: the hills overwrite the sun where they meet, and the near
            // hills overwrite the far ones.
            QRgb colour = dx * dx + dy * dy <= sunRadius * sunRadius ? sun : sky[size_t(y)];
            if (y >= far[size_t(x)]) colour = farShade[size_t(y)];
            if (y >= near[size_t(x)]) colour = nearShade[size_t(y)];
            if (photo) {
                // The product wraps at 32 bits, as unsigned arithmetic allows. The top four bits
                // give 0 to 15, so the shift is -8 to 7; one shift for all three channels changes
                // the brightness and leaves the tint nearly alone.
                grain = grain * 1664525u + 1013904223u;
                const int shift = int(grain >> 28) - 8;
                colour = qRgb(std::clamp(qRed(colour) + shift, 0, 255), std::clamp(qGreen(colour) + shift, 0, 255),
                              std::clamp(qBlue(colour) + shift, 0, 255));
            }
            line[x] = colour;
        }
    }
    return encoded(image, format, photo ? 88 : -1);
}

QByteArray thumbnail(const QByteArray &image, int edge) {
    const QImage full = QImage::fromData(image);
    if (full.isNull()) throw std::runtime_error("not a picture");
    // The longer side becomes `edge`: 640 × 480 gives 256 × 192. A picture smaller than `edge` is
    // enlarged.
    return encoded(full.scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation), "JPG", 80);
}

QByteArray pdf(const QString &title, const QList<QStringList> &pages) {
    QByteArray out("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    std::vector<qsizetype> offsets; // of objects 1..n
    const auto object = [&](const QByteArray &body) {
        // The offset must be noted before the object is appended. An object's number is its place
        // in the order of calls, so the calls below have to follow the numbers that the references
        // use.
        offsets.push_back(out.size());
        out += QByteArray::number(qsizetype(offsets.size())) + " 0 obj\n" + body + "\nendobj\n";
    };
    // 1: catalogue, 2: page tree, 3: font, then a page and its contents for each page.
    const qsizetype count = pages.size();
    QByteArray kids;
    // Page `i` is object 4 + 2i and its contents 5 + 2i: three pages give the kids 4, 6 and 8.
    for (qsizetype i = 0; i < count; ++i)
        kids += QByteArray::number(4 + 2 * i) + " 0 R ";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [" + kids.trimmed() + "] /Count " + QByteArray::number(count) + " >>");
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    for (qsizetype i = 0; i < count; ++i) {
        QByteArray text = "0.16 0.42 0.78 rg 56 790 483 3 re f\n0 g\n";
        text += "BT /F1 22 Tf 56 800 Td " + pdfString(title) + " Tj ET\n";
        text += "BT /F1 12 Tf 16 TL 56 760 Td\n";
        for (const QString &line : pages.at(i))
            text += pdfString(line) + " Tj T*\n";
        text += "ET\n";
        text += "BT /F1 9 Tf 280 40 Td " + pdfString(QStringLiteral("%1 / %2").arg(i + 1).arg(count)) +
                " Tj ET";
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> "
               "/Contents " +
               QByteArray::number(5 + 2 * i) + " 0 R >>");
        // The length covers `text` alone; the line break before `endstream` is not part of it.
        object("<< /Length " + QByteArray::number(text.size()) + " >>\nstream\n" + text + "\nendstream");
    }
    const qsizetype xref = out.size();
    // Entry 0 is the head of the free list, hence one entry more than there are objects. Each
    // entry must be exactly 20 bytes, which is why a space precedes the line break.
    out += "xref\n0 " + QByteArray::number(qsizetype(offsets.size()) + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(qsizetype(offsets.size()) + 1) +
           " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

QByteArray noise(Random &random, qint64 size) {
    QByteArray bytes(qsizetype(std::max<qint64>(size, 0)), Qt::Uninitialized);
    // xorshift64* from two draws: fast enough for tens of mebibytes.
    quint64 state = (quint64(random()) << 32 | random()) | 1;
    qsizetype at = 0;
    while (at < bytes.size()) {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        const quint64 word = state * 0x2545F4914F6CDD1DULL;
        // The last word may be cut: 13 bytes take 8, then 5.
        const qsizetype take = std::min<qsizetype>(sizeof word, bytes.size() - at);
        std::memcpy(bytes.data() + at, &word, size_t(take));
        at += take;
    }
    return bytes;
}

quint32 crc32(const QByteArray &bytes) {
    // Built once, at the first call. Each entry is the effect of one byte on the remainder, so the
    // loop below handles a byte at a time instead of a bit.
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes)
        crc = table[(crc ^ quint8(byte)) & 0xff] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Local records and directory entries grow side by side in two buffers, joined at the end. Sizes
// and offsets have 32 bits and the entry count 16, so the archive must stay below 4 GiB and 65,536
// entries.
QByteArray zip(const QList<QPair<QString, QByteArray>> &entries) {
    // Every entry dated 1 January 2026, 09:00, in MS-DOS form.
    constexpr quint32 dosTime = 9 << 11;
    constexpr quint32 dosDate = ((2026 - 1980) << 9) | (1 << 5) | 1;
    constexpr quint32 utf8Names = 1 << 11;
    QByteArray out;
    QByteArray directory;
    for (const auto &[name, bytes] : entries) {
        const QByteArray encodedName = name.toUtf8();
        const quint32 crc = crc32(bytes);
        // Taken before the local header is appended, since the directory must point at the
        // header's first byte.
        const quint32 offset = quint32(out.size());
        // What the local header and the directory entry both say, from the version needed on.
        const auto common = [&](QByteArray &record) {
            put16(record, 10); // version needed: 1.0
            put16(record, utf8Names);
            put16(record, 0); // stored
            put16(record, dosTime);
            put16(record, dosDate);
            put32(record, crc);
            put32(record, quint32(bytes.size()));
            put32(record, quint32(bytes.size()));
            put16(record, quint32(encodedName.size()));
            put16(record, 0); // extra
        };
        put32(out, 0x04034b50);
        common(out);
        out += encodedName + bytes;

        put32(directory, 0x02014b50);
        put16(directory, 20); // made by: 2.0
        common(directory);
        put16(directory, 0); // comment
        put16(directory, 0); // disk
        put16(directory, 0); // internal attributes
        put32(directory, 0); // external attributes
        put32(directory, offset);
        directory += encodedName;
    }
    const quint32 directoryAt = quint32(out.size());
    out += directory;
    // The closing record gives the entry count twice, for this disk and for the whole archive;
    // with a single disk they are equal.
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, quint32(entries.size()));
    put16(out, quint32(entries.size()));
    put32(out, quint32(directory.size()));
    put32(out, directoryAt);
    put16(out, 0);
    return out;
}

} // namespace nubo::testserver::demo
