#pragma once

#include <QString>

#include <mutex>
#include <optional>

namespace nubo {

// Where the session's bearer token lives. Every operation may fail with a
// DriveError; nothing stored is no failure (a read gives absent, a delete
// succeeds).
class TokenStore {
public:
    virtual ~TokenStore() = default;

    virtual std::optional<QString> readToken() const = 0;
    // Stores `token`, replacing any stored one.
    virtual void writeToken(const QString &token) = 0;
    virtual void deleteToken() = 0;
};

// The token in the user's secret store (the desktop's Secret Service), one item
// named by `service` and `account` that both executables share. Nothing is
// cached: every call goes to the secret store, synchronously. The calls run on
// a private worker thread; the caller's thread only waits, it never runs a
// nested event loop. QtKeychain keeps its job queue on the thread that first
// uses it, so the process reaches QtKeychain through this store alone.
// Failures are DriveError::local with the texts
// "trousseau : lecture impossible (N)", "... écriture ...", "... suppression ...",
// N being the secret store's error number.
class KeychainTokenStore : public TokenStore {
public:
    KeychainTokenStore(QString service, QString account, std::optional<QString> accessGroup = std::nullopt);

    const QString &service() const { return m_service; }
    const QString &account() const { return m_account; }
    // Kept for the record; the Secret Service has no access groups: items are
    // shared by every process of the user's session that names them.
    const std::optional<QString> &accessGroup() const { return m_accessGroup; }

    // Absent when no item is stored or its bytes are not UTF-8.
    std::optional<QString> readToken() const override;
    void writeToken(const QString &token) override;
    void deleteToken() override;
    // Stores `bytes` as they are: writeToken() stores the token's UTF-8 bytes.
    void writeBytes(const QByteArray &bytes);

private:
    QString m_service;
    QString m_account;
    std::optional<QString> m_accessGroup;
};

// The token in memory (tests, and callers without a secret store). Never fails.
class MemoryTokenStore : public TokenStore {
public:
    explicit MemoryTokenStore(std::optional<QString> token = std::nullopt);

    std::optional<QString> readToken() const override;
    void writeToken(const QString &token) override;
    void deleteToken() override;

private:
    mutable std::mutex m_lock;
    std::optional<QString> m_token;
};

} // namespace nubo
