#pragma once

#include "tests/fuzz/FuzzDriver.h"

#include "platform/Json.h"

#include <concepts>
#include <optional>
#include <type_traits>
#include <vector>

namespace nubo::fuzz {

template <class T> struct ListOf {
    using Element = void;
};
template <class T> struct ListOf<std::vector<T>> {
    using Element = T;
};

// Whether values of T have a written form (some records are only read).
template <class T> constexpr bool writable() {
    if constexpr (json::DecodableRecord<T> || json::EncodableRecord<T>)
        return json::EncodableRecord<T>;
    else if constexpr (!std::is_void_v<typename ListOf<T>::Element>)
        return writable<typename ListOf<T>::Element>();
    else
        return requires(QByteArray & out, const T &value) { json::Codec<T>::encode(out, value); };
}

// Decodes `body` as T. A decoding failure is a fine answer; any other
// exception fails the input. A value that decodes must write a form that
// decodes again and writes the same text: what a client reads it can send.
// Gives the value when it decoded.
template <class T>
std::optional<T> decodesAndRoundTrips(const QByteArray &body, json::DateProfile profile = json::DateProfile::Core) {
    std::optional<T> value;
    try {
        value = json::decode<T>(body, profile);
    } catch (const json::DecodingError &) {
        return std::nullopt;
    }
    if constexpr (writable<T>()) {
        const QByteArray written = json::encode(*value);
        std::optional<T> again;
        try {
            again = json::decode<T>(written, profile);
        } catch (const json::DecodingError &error) {
            throw FuzzFailure(json::typeNameOf<T>().toStdString() + ": its written form does not decode: " +
                              error.what() + "\n  written: " + written.toStdString());
        }
        const QByteArray rewritten = json::encode(*again);
        require(rewritten == written, json::typeNameOf<T>().toStdString() + ": its written form moves:\n  " +
                                          written.toStdString() + "\n  " + rewritten.toStdString());
    }
    return value;
}

} // namespace nubo::fuzz
