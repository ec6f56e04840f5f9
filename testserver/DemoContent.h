#pragma once

// Real file contents for the demo drive, made by code from a seed: the same
// seed gives the same bytes, so a demo drive looks the same at every start.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <random>

namespace nubo::testserver::demo {

// The seeded source of every choice the demo makes.
using Random = std::mt19937;

// A picture (a sky, a sun and hills in colours drawn from `random`),
// `width` × `height` pixels, in the format of `format` ("PNG" or "JPG").
QByteArray picture(Random &random, int width, int height, const char *format);
// The same picture made smaller, as a JPEG of at most `edge` pixels a side.
QByteArray thumbnail(const QByteArray &image, int edge = 256);

// A PDF of one page per entry of `pages`, each page showing its lines of text
// (Latin-1 letters; others become "?") under `title`.
QByteArray pdf(const QString &title, const QList<QStringList> &pages);

// A ZIP archive holding `entries` (name, bytes), stored without compression.
QByteArray zip(const QList<QPair<QString, QByteArray>> &entries);

// `size` bytes that do not compress, as a recorded video's or an archive's
// would not, drawn from `random`.
QByteArray noise(Random &random, qint64 size);

// The CRC-32 of ZIP and PNG.
quint32 crc32(const QByteArray &bytes);

} // namespace nubo::testserver::demo
