#include "platform/keyring/Keyring.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

using namespace derodedo;

TEST(KeyringTest, WithoutASessionBusTheKeyringAnswersNoAtOnceAndStoresNothing) {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    auto start = std::chrono::steady_clock::now();
    auto keyring = systemKeyring();
    EXPECT_FALSE(keyring->available());
    EXPECT_FALSE(keyring->write("modelUpdatePassword", "secret"));
    EXPECT_FALSE(keyring->read("modelUpdatePassword"));
    EXPECT_FALSE(noKeyring()->available());
    // No bus is started or waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}
