// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <memory>

#include "support/temp_dir.h"
#include "ui/pairing/pairing_page_parts.h"
#include "ui_kit/thread_test_app.h"

namespace elvarin::ui {
namespace {

using thread_testing::application;
using thread_testing::pump_until;

// A stand-in for the speech daemon's socket that keeps what it was sent.
class SpeechDaemonTest : public ::testing::Test {
 protected:
  // The socket path lies in the fixture's own temporary directory, and the variable is set before
  // a test builds its speech object. Nothing listens yet: a test that wants a daemon calls
  // listen() first.
  void SetUp() override {
    application();
    path_ = QString::fromStdString((temp_.path() / "speechd.sock").string());
    previous_ = qgetenv("SPEECHD_ADDRESS");
    qputenv("SPEECHD_ADDRESS", ("unix_socket:" + path_).toUtf8());
  }
  void TearDown() override {
    // qgetenv gives an empty array for an unset variable as well as for an empty one, so an empty
    // saved value is put back by removing the variable.
    if (previous_.isEmpty()) {
      qunsetenv("SPEECHD_ADDRESS");
    } else {
      qputenv("SPEECHD_ADDRESS", previous_);
    }
  }
  void listen() {
    server_ = std::make_unique<QLocalServer>();
    ASSERT_TRUE(server_->listen(path_));
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
      QLocalSocket* peer = server_->nextPendingConnection();
      // The bytes are appended, because one message may arrive in several reads. Tests therefore
      // wait for the closing "\r\n.\r\n" before they look at received_.
      QObject::connect(peer, &QLocalSocket::readyRead, peer, [this, peer] { received_ += peer->readAll(); });
    });
  }

  test_support::TempDir temp_;
  QString path_;
  QByteArray previous_;
  std::unique_ptr<QLocalServer> server_;
  QByteArray received_;
};

TEST_F(SpeechDaemonTest, WithoutTheDaemonsSocketNothingIsOffered) {
  SpeechDispatcherSpeech speech;
  EXPECT_FALSE(speech.available());
  speech.speak(QStringLiteral("A B C"));  // nothing to reach, nothing raised
}

TEST_F(SpeechDaemonTest, TheSpelledTextIsSentAsOneMessage) {
  listen();
  SpeechDispatcherSpeech speech;
  ASSERT_TRUE(speech.available());
  speech.speak(QStringLiteral("A B C D, E F G H"));
  ASSERT_TRUE(pump_until([&] { return received_.endsWith("\r\n.\r\n"); }));
  EXPECT_TRUE(received_.startsWith("SET self CLIENT_NAME user:elvarin:pairing\r\n"));
  EXPECT_TRUE(received_.contains("SPEAK\r\nA B C D, E F G H\r\n.\r\n"));
}

TEST_F(SpeechDaemonTest, AnEmbeddedLineBreakOrLeadingDotCannotEndTheMessageEarly) {
  listen();
  SpeechDispatcherSpeech speech;
  speech.speak(QStringLiteral(".\r\nQUIT"));
  ASSERT_TRUE(pump_until([&] { return received_.endsWith("\r\n.\r\n"); }));
  // Traced from ".\r\nQUIT": the leading dot is doubled to "..", and CR and LF each become a
  // space, which gives "..  QUIT" with two spaces. A lone dot on a line would end the message, and
  // QUIT on its own line would read as a command.
  EXPECT_TRUE(received_.contains("SPEAK\r\n..  QUIT\r\n.\r\n"));
  EXPECT_FALSE(received_.contains("\r\nQUIT"));
}

TEST(SpelledGroupsTest, CodesAndFingerprintsAreSpelledGroupByGroup) {
  EXPECT_EQ(spelled_groups(QStringLiteral("7K2M9QXC4T")), "7 K 2 M 9 Q X C 4 T");
  // A hyphen becomes a comma and a space, and the characters inside a group are set apart by
  // single spaces.
  EXPECT_EQ(spelled_groups(QStringLiteral("ABCD-EFGH-JKMN-PQRS")), "A B C D, E F G H, J K M N, P Q R S");
  EXPECT_TRUE(four_groups_of_four(QStringLiteral("ABCD-EFGH-JKMN-PQRS")));
  // The last group has three characters here, which is enough to fail the shape.
  EXPECT_FALSE(four_groups_of_four(QStringLiteral("ABCD-EFGH-JKMN-PQR")));
}

}  // namespace
}  // namespace elvarin::ui
