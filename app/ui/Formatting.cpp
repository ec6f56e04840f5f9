#include "app/ui/Formatting.h"

#include "core/model/DriveItem.h"
#include "platform/fileprovider/ContentType.h"

#include <QMimeDatabase>

#include <cmath>
#include <limits>

namespace nubo {

namespace {

const QChar noBreakSpace(0x00A0);
const QChar narrowNoBreakSpace(0x202F);

// A whole number with its thousands grouped the French way.
QString grouped(quint64 value) {
    const QString digits = QString::number(value);
    QString out;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += narrowNoBreakSpace;
        out += digits.at(i);
    }
    return out;
}

// `scaled` counts units of 10^-decimals (hundredths, tenths or wholes);
// written with its decimals, trailing zeros dropped. No value here comes near
// the 64-bit limit: a count of bytes is at most 2^63.
QString decimal(quint64 scaled, int decimals) {
    quint64 divisor = 1;
    for (int i = 0; i < decimals; ++i)
        divisor *= 10;
    const quint64 whole = quint64(scaled / divisor);
    quint64 fraction = quint64(scaled % divisor);
    int digits = decimals;
    while (digits > 0 && fraction % 10 == 0) {
        fraction /= 10;
        --digits;
    }
    QString text = grouped(whole);
    if (digits > 0) text += u',' + QString::number(fraction).rightJustified(digits, u'0');
    return text;
}

struct Unit {
    const char16_t *name;
    int decimals;
};

constexpr Unit units[] = {{u"Ko", 0}, {u"Mo", 1}, {u"Go", 2}, {u"To", 2}};

QString magnitudeText(quint64 bytes) {
    if (bytes < 1000)
        return QString::number(bytes) + noBreakSpace + (bytes <= 1 ? QStringLiteral("octet") : QStringLiteral("octets"));
    quint64 power = 1000; // bytes in one of the unit
    for (int index = 0; index < 4; ++index, power *= 1000) {
        const Unit &unit = units[index];
        quint64 step = power; // bytes per last shown digit
        for (int i = 0; i < unit.decimals; ++i)
            step /= 10;
        // Rounded half up to the unit's precision.
        const quint64 scaled = (bytes + step / 2) / step;
        quint64 limit = 1000;
        for (int i = 0; i < unit.decimals; ++i)
            limit *= 10;
        if (scaled < limit || index == 3) return decimal(scaled, unit.decimals) + noBreakSpace + QString::fromUtf16(unit.name);
    }
    return {};
}

} // namespace

QString formatByteCount(qint64 bytes) {
    if (bytes < 0) return u'-' + magnitudeText(quint64(0) - quint64(bytes));
    return magnitudeText(quint64(bytes));
}

qint64 saturatingTruncate(double value) {
    if (std::isnan(value)) return 0;
    // 2^63 is exactly representable; everything at or above it saturates.
    constexpr double limit = 9223372036854775808.0;
    if (value >= limit) return std::numeric_limits<qint64>::max();
    if (value <= -limit) return std::numeric_limits<qint64>::min();
    return qint64(value);
}

QString formatDuration(double seconds) {
    if (std::isnan(seconds) || std::isinf(seconds) || seconds < 0) return QStringLiteral("—");
    // Halves away from zero; saturating at the 64-bit range.
    const qint64 s = saturatingTruncate(std::round(seconds));
    if (s <= 59) return QString::number(std::max<qint64>(s, 1)) + QStringLiteral(" s");
    if (s <= 3599) return QString::number(qint64(std::round(double(s) / 60))) + QStringLiteral(" min");
    if (s <= 86399)
        return QString::number(s / 3600) + QStringLiteral(" h ") +
               QStringLiteral("%1").arg((s % 3600) / 60, 2, 10, QChar(u'0'));
    return QString::number(s / 86400) + QStringLiteral(" j");
}

QString formatSpeed(double bytesPerSecond) {
    // Written so that an undefined speed fails the test too.
    if (!(bytesPerSecond >= 1)) return {};
    return formatByteCount(saturatingTruncate(bytesPerSecond)) + QStringLiteral("/s");
}

QString kindLabel(const DriveItem &item) {
    if (item.isFolder()) return QStringLiteral("Dossier");
    const QString extension = item.fileExtension();
    if (const auto type = fp::ContentType::forFilenameExtension(extension, fp::ContentType::data())) {
        const QString description = QMimeDatabase().mimeTypeForName(type->name()).comment();
        if (!description.isEmpty()) return description.left(1).toUpper() + description.mid(1);
    }
    if (extension.isEmpty()) return QStringLiteral("Document");
    return QStringLiteral("Fichier ") + extension.toUpper();
}

} // namespace nubo
