// The keyring store against the real Secret Service of scripts/test-session (gnome-keyring on a
// private session bus), and the in-memory fake against the same contract, so that tests using the
// fake see what the application sees.

#include "Platform/Keyring/SecretStore.h"

#include "support/MemorySecretStore.h"

#include <QUuid>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

using namespace wick::platform;
using wick::test::MemorySecretStore;

namespace {

struct Store {
    const char* name;
    std::function<std::unique_ptr<SecretStore>()> make;
};

class SecretStoreContract : public ::testing::TestWithParam<Store> {
protected:
    // A service name of this run only, so that runs never see each other's items.
    const QString m_service = "org.lumenwick.tests." + QUuid::createUuid().toString(QUuid::WithoutBraces);
};

TEST_P(SecretStoreContract, SecretsAreStoredReadReplacedAndRemoved)
{
    const std::unique_ptr<SecretStore> store = GetParam().make();
    // Bytes that are not text: zeros, high bytes, no terminator.
    const QByteArray secret("to\0ken\xff\x80", 7);

    EXPECT_EQ(store->read(m_service, "connection"), std::nullopt);
    EXPECT_FALSE(store->update(m_service, "connection", "x"));
    EXPECT_EQ(store->read(m_service, "connection"), std::nullopt) << "update must not create an item";

    store->add(m_service, "connection", secret);
    EXPECT_EQ(store->read(m_service, "connection"), secret);
    // Another account and another service are other items.
    EXPECT_EQ(store->read(m_service, "client-setup"), std::nullopt);
    EXPECT_EQ(store->read(m_service + ".other", "connection"), std::nullopt);

    EXPECT_TRUE(store->update(m_service, "connection", "refreshed"));
    EXPECT_EQ(store->read(m_service, "connection"), QByteArray("refreshed"));
    store->add(m_service, "connection", "added again");
    EXPECT_EQ(store->read(m_service, "connection"), QByteArray("added again"));

    store->add(m_service, "client-setup", "secret-2");
    EXPECT_TRUE(store->remove(m_service, "connection"));
    EXPECT_FALSE(store->remove(m_service, "connection"));
    EXPECT_EQ(store->read(m_service, "connection"), std::nullopt);
    EXPECT_EQ(store->read(m_service, "client-setup"), QByteArray("secret-2"));
    EXPECT_TRUE(store->remove(m_service, "client-setup"));
}

TEST_P(SecretStoreContract, ASecondStoreObjectSeesTheSameItems)
{
    const std::unique_ptr<SecretStore> writer = GetParam().make();
    writer->add(m_service, "connection", "shared");
    if (std::string(GetParam().name) == "keyring") {
        // Only the real keyring outlives the object; a fresh one must read what was stored.
        const std::unique_ptr<SecretStore> reader = GetParam().make();
        EXPECT_EQ(reader->read(m_service, "connection"), QByteArray("shared"));
    }
    EXPECT_TRUE(writer->remove(m_service, "connection"));
}

INSTANTIATE_TEST_SUITE_P(
    Stores, SecretStoreContract,
    ::testing::Values(Store {"keyring", [] { return std::unique_ptr<SecretStore>(new SystemSecretStore); }},
                      Store {"memory", [] { return std::unique_ptr<SecretStore>(new MemorySecretStore); }}),
    [](const ::testing::TestParamInfo<Store>& info) { return std::string(info.param.name); });

TEST(MemorySecretStore, AFailingKeyringThrowsItsSentence)
{
    MemorySecretStore store;
    store.add("s", "a", "v");
    store.failWith(QStringLiteral("the collection is locked"));
    try {
        store.read("s", "a");
        FAIL() << "a failing store answered";
    } catch (const SecretStoreError& e) {
        EXPECT_EQ(e.description(), QString::fromUtf8("The keyring couldn’t be used: the collection is locked."));
    }
    EXPECT_THROW(store.add("s", "b", "w"), SecretStoreError);
    store.failWith(std::nullopt);
    EXPECT_EQ(store.read("s", "a"), QByteArray("v"));
    EXPECT_EQ(store.size(), 1);
}

} // namespace
