/*
 * Sets and reads header fields without regard to case, so a list filled only through `setHeader`
 * holds each name once.
 */
#include "nextapi/NextRequest.h"

namespace nubo {

void NextRequest::setHeader(const QByteArray &name, const QByteArray &value) {
    for (auto &[field, current] : headers) {
        if (field.compare(name, Qt::CaseInsensitive) == 0) {
            current = value;
            return;
        }
    }
    headers.append({name, value});
}

QByteArray NextRequest::header(const QByteArray &name) const {
    for (const auto &[field, value] : headers) {
        if (field.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    // A missing field and an empty one look alike to the caller.
    return {};
}

} // namespace nubo
