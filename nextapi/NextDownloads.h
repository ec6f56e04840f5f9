#pragma once

// Downloading a prepared request into a file.

#include "nextapi/NextEndpoint.h"

namespace nubo::next {

// Performs `request` into a temporary file of its own, checks the answer, computes the
// SHA-256 of the received bytes, places the file at `destination` (creating its folder)
// and returns the digest as 64 lower-case hexadecimal digits.
//
// When `expectedSha256` is given and differs, nothing is placed and the download fails
// with `invalidResponse`. A directory standing at the destination is never removed: the
// download fails with `invalidResponse`. A file there is replaced in one step (rename),
// copied into the destination's folder first when the temporary file lies on another
// file system. The temporary file is gone on every way out. Every failure is a NextError.
QCoro::Task<QString> download(NextClient client, NextRequest request, QString destination,
                              std::optional<QString> expectedSha256 = std::nullopt,
                              Token token = Token::none());

// Whether `error` is the failure download() raises when the content differs
// from the expected digest.
bool isDigestMismatch(const NextError &error);

// Lower-case hexadecimal text of a digest.
QString hexDigest(const QByteArray &digest);

} // namespace nubo::next
