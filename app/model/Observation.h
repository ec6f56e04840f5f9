#pragma once

#include "platform/Text.h"
#include "platform/TextEquivalence.h"

#include <QSet>
#include <QString>

#include <utility>

// The observation rule of the application's observable objects (the model,
// the settings, the navigators, the menu bridge): every observed field has a
// getter, a setter and a `<field>Changed` signal. A write of a value equal to
// the stored one (texts under canonical equivalence, through optional values,
// lists and sets) is stored without a signal; a different value is stored
// and then signalled. The few fields that signal every write (object
// references, a navigator's filter) use assignAlways().
namespace nubo::observe {

// Sets of texts are equal when their NFC forms are.
inline bool same(const QSet<QString> &a, const QSet<QString> &b) {
    if (a == b) return true;
    if (a.size() != b.size()) return false;
    QSet<QString> composed;
    for (const QString &text : a)
        composed.insert(text::nfc(text));
    for (const QString &text : b)
        if (!composed.contains(text::nfc(text))) return false;
    return true;
}
template <class T> bool same(const T &a, const T &b) {
    return text::equivalent(a, b);
}

// Stores `value` in `field`; emits `changed` on `owner` only when the value
// differs from the stored one. Returns whether it did.
template <class Owner, class T, class V> bool assign(Owner *owner, T &field, V &&value, void (Owner::*changed)()) {
    T incoming(std::forward<V>(value));
    const bool differs = !same(field, incoming);
    field = std::move(incoming);
    if (differs) Q_EMIT(owner->*changed)();
    return differs;
}

// Stores `value` and emits `changed`, whatever was stored before.
template <class Owner, class T, class V> void assignAlways(Owner *owner, T &field, V &&value, void (Owner::*changed)()) {
    field = std::forward<V>(value);
    Q_EMIT(owner->*changed)();
}

} // namespace nubo::observe
