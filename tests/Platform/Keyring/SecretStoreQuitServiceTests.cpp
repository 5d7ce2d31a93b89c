// Quitting while a keyring call waits for an answer that never comes (the keyring hung on an
// unlock prompt; here stopped): the application still ends within seconds, whatever the keyring
// does, instead of waiting for it with its work pool.
#include "support/PrivateKeyring.h"

#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

using wick::test::PrivateKeyring;

TEST(SecretStoreQuit, TheApplicationQuitsWithinSecondsWhileAKeyringCallWaits)
{
    PrivateKeyring keyring;
    ASSERT_TRUE(keyring.running());
    ASSERT_TRUE(keyring.pause());

    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(WICK_KEYRING_QUIT_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted(10000));
    QByteArray said;
    while (!said.contains("waiting\n") && program.waitForReadyRead(20000))
        said += program.readAllStandardOutput();
    ASSERT_TRUE(said.contains("waiting\n")) << said.toStdString();

    QElapsedTimer quitting;
    quitting.start();
    // Ended by then in any case: the session bus gives up on the keyring after 25 s.
    const bool ended = program.waitForFinished(60000);
    const qint64 took = quitting.elapsed();
    said += program.readAllStandardOutput();
    if (!ended)
        program.kill();
    ASSERT_TRUE(ended);
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(said.contains("quit\n")) << said.toStdString();
    EXPECT_LT(took, 10000) << "the quit waited for the keyring: " << said.toStdString();
}
