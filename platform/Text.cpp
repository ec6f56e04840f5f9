#include "platform/Text.h"

namespace nubo::text {

QString nfc(const QString &text) {
    return text.normalized(QString::NormalizationForm_C);
}

bool isNfc(const QString &text) {
    return nfc(text) == text;
}

bool sameText(const QString &a, const QString &b) {
    return a == b || nfc(a) == nfc(b);
}

} // namespace nubo::text
