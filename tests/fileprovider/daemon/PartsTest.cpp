// The daemon's parts that need no mount: the errno table, the registry file
// and the bus's error form.
#include "fileprovider/daemon/DomainRegistry.h"
#include "fileprovider/daemon/ErrnoMapping.h"
#include "platform/fileprovider/DomainsBus.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>

namespace nubo::test {
namespace {

using namespace fp::errorCode;

// Runs a table of errors through errnoFor. The mapping has to look at the domain as well as the
// code: noSuchItem gives ENOENT in the provider domain but EIO in the general one, and an unknown
// domain falls back to EIO too.
TEST(ErrnoMapping, EveryProviderErrorHasItsErrno) {
    struct Case {
        fp::ProviderError error;
        int expected;
    };
    const Case cases[] = {
        {fp::ProviderError::provider(notAuthenticated), EACCES},
        {fp::ProviderError::provider(noSuchItem), ENOENT},
        {fp::ProviderError::provider(serverUnreachable), EHOSTUNREACH},
        {fp::ProviderError::provider(insufficientQuota), ENOSPC},
        {fp::ProviderError::provider(filenameCollision), EEXIST},
        {fp::ProviderError::provider(versionConflict), EBUSY},
        {fp::ProviderError::provider(cannotSynchronize, QStringLiteral("détail")), EIO},
        {fp::ProviderError::provider(excludedFromSync), EPERM},
        {fp::ProviderError::general(userCancelled), EINTR},
        {fp::ProviderError::general(featureUnsupported), EOPNOTSUPP},
        // A code of the general domain is not the provider's same number.
        {fp::ProviderError::general(noSuchItem), EIO},
        {fp::ProviderError(QStringLiteral("elsewhere"), 7), EIO},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fphost::errnoFor(c.error), c.expected) << c.error.what();
}

TEST(ErrnoMapping, OtherFailuresGiveTheirOwnErrnoOrEIO) {
    // Throws its argument and asks for the errno inside the handler, because the exception is
    // current only there. The auto parameter keeps the static type, so each call throws exactly
    // the type it was given.
    const auto mapped = [](auto thrown) {
        try {
            throw thrown;
        } catch (...) {
            return fphost::errnoForCurrentException("test");
        }
    };
    EXPECT_EQ(mapped(fphost::SystemError(ENOTEMPTY)), ENOTEMPTY);
    EXPECT_EQ(mapped(CancelledError()), EINTR);
    EXPECT_EQ(mapped(std::runtime_error("boom")), EIO);
    // An int does not derive from std::exception, so this passes only if the mapping also handles
    // exceptions of arbitrary type.
    EXPECT_EQ(mapped(42), EIO);
}

// GoogleTest builds a new fixture for each test, so no test sees another's registry file.
class Registry : public ::testing::Test {
protected:
    // The fp folder is not created by the fixture; a test that does not make it relies on the
    // registry to do so when it first writes.
    QString file() const { return dir.file(QStringLiteral("fp/domains.json")); }
    TempDir dir;
};

TEST_F(Registry, DomainsAreKeptInTheFile) {
    fphost::DomainRegistry registry(file());
    registry.load();
    // A file that does not exist yet loads as an empty registry, not as a failure.
    EXPECT_TRUE(registry.domains().empty());
    registry.add({QStringLiteral("nubo"), QString()});
    registry.add({QStringLiteral("work"), QStringLiteral("Travail « 2024 »")});
    // Adding an identifier twice keeps the first entry: the reload below still finds two domains,
    // and nubo still has its empty display name.
    registry.add({QStringLiteral("nubo"), QStringLiteral("ignored: already there")});
    registry.remove(QStringLiteral("absent"));

    // The first registry is still alive here and no save was called, so this load proves that add
    // itself writes the file.
    fphost::DomainRegistry again(file());
    again.load();
    ASSERT_EQ(again.domains().size(), 2u);
    EXPECT_EQ(again.domains()[0].identifier, QStringLiteral("nubo"));
    EXPECT_EQ(again.domains()[0].displayName, QString());
    EXPECT_EQ(again.domains()[1].displayName, QStringLiteral("Travail « 2024 »"));
    again.remove(QStringLiteral("nubo"));
    fphost::DomainRegistry third(file());
    third.load();
    ASSERT_EQ(third.domains().size(), 1u);
    EXPECT_EQ(third.domains()[0].identifier, QStringLiteral("work"));
    // Written whole: no temporary file is left beside it.
    EXPECT_EQ(QDir(dir.file(QStringLiteral("fp"))).entryList(QDir::Files), QStringList{QStringLiteral("domains.json")});
}

TEST_F(Registry, ADamagedFileIsSetAsideAndTheRegistryStartsEmpty) {
    const QByteArray damaged[] = {
        "not json",
        R"({"version":1,"domains":[{"identifier":"nubo"}]})",        // a key missing
        R"({"version":2,"domains":[]})",                               // a version unknown
        R"({"version":1,"domains":[{"identifier":3,"displayName":""}]})", // a wrong type
        "",
    };
    for (const QByteArray &contents : damaged) {
        // Clears what the previous round set aside; otherwise the count of exactly one damaged
        // file below would fail from the second round on.
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.file(QStringLiteral("fp")));
        QFile written(file());
        ASSERT_TRUE(written.open(QIODevice::WriteOnly));
        written.write(contents);
        // Closing flushes the bytes to disk before the registry reads them.
        written.close();
        fphost::DomainRegistry registry(file());
        registry.load();
        EXPECT_TRUE(registry.domains().empty()) << contents.constData();
        EXPECT_FALSE(QFile::exists(file())) << contents.constData();
        const QStringList aside = QDir(dir.file(QStringLiteral("fp"))).entryList({QStringLiteral("domains.json.damaged-*")});
        // Must stop the test on failure, since first() on an empty list is invalid.
        ASSERT_EQ(aside.size(), 1) << contents.constData();
        QFile kept(dir.file(QStringLiteral("fp/") + aside.first()));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        // The set-aside copy keeps the damaged bytes unchanged, so nothing the user had is lost.
        EXPECT_EQ(kept.readAll(), contents);
        // And it works on from there.
        registry.add({QStringLiteral("nubo"), QString()});
        EXPECT_TRUE(QFile::exists(file()));
    }
}

// Encodes each error to a string and decodes it back. The second description contains a newline,
// which is also what separates the fields, so decoding must not cut the description there.
TEST(DomainsBus, ProviderErrorsSurviveTheTrip) {
    const fp::ProviderError errors[] = {
        fp::ProviderError::provider(providerNotFound),
        fp::ProviderError::provider(cannotSynchronize, QStringLiteral("le dossier « ~/Nubo » existe déjà\net plus")),
        fp::ProviderError::general(userCancelled),
    };
    for (const fp::ProviderError &error : errors) {
        const std::optional<fp::ProviderError> back = fp::domainsBus::decodeError(fp::domainsBus::encodeError(error));
        // An empty optional must end the test here, because the checks below dereference it.
        ASSERT_TRUE(back) << error.what();
        EXPECT_EQ(back->domain(), error.domain());
        EXPECT_EQ(back->code(), error.code());
        EXPECT_EQ(back->description(), error.description());
    }
    // Malformed strings decode to no error at all: a separator is missing, the code is not a
    // number, or nothing stands before the newline.
    for (const char *other : {"", "no newline", "domain\nnot a number", "\n5"})
        EXPECT_FALSE(fp::domainsBus::decodeError(QString::fromUtf8(other))) << other;
}

} // namespace
} // namespace nubo::test
