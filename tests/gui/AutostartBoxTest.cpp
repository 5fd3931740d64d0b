// The Options page's start-with-the-session box over a private XDG_CONFIG_HOME: it
// shows the entry, writes and removes it, and reports a folder it cannot write.
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include "MainWindowFixture.h"

namespace {

class AutostartBoxTest : public MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    ASSERT_TRUE(config_.isValid());
    previous_ = qgetenv("XDG_CONFIG_HOME");
    hadPrevious_ = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit());
  }
  void TearDown() override {
    if (hadPrevious_) {
      qputenv("XDG_CONFIG_HOME", previous_);
    } else {
      qunsetenv("XDG_CONFIG_HOME");
    }
    MainWindowFixture::TearDown();
  }

  QString EntryPath() const {
    return config_.path() + QStringLiteral("/autostart/" VIVUVE_APP_ID ".desktop");
  }

  // Clicks the box and answers the message box it may raise; returns its text. The
  // watching timer ends with the call, so that it cannot answer a later box.
  static QString ClickAndCloseMessage(QCheckBox* box) {
    QString shown;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
      for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* b = qobject_cast<QMessageBox*>(window); b != nullptr && b->isVisible()) {
          shown = b->text();
          b->accept();
        }
      }
    });
    watch.start();
    box->click();  // as the user's click: the box changes, then tells
    return shown;
  }

  QTemporaryDir config_;
  QByteArray previous_;
  bool hadPrevious_ = false;
};

TEST_F(AutostartBoxTest, CheckWritesTheEntryUncheckRemovesItFailureKeepsTheBox) {
  TQBVForm& form = MakeForm();
  form.show();
  form.PageControl->setCurrentIndex(2);
  QApplication::processEvents();
  QCheckBox* box = form.CheckBox1;
  ASSERT_TRUE(box->isEnabled());
  EXPECT_FALSE(box->isChecked());

  EXPECT_EQ(ClickAndCloseMessage(box), "");
  EXPECT_TRUE(box->isChecked());
  QFile entry(EntryPath());
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly)) << EntryPath().toStdString();
  const QString text = QString::fromUtf8(entry.readAll());
  entry.close();
  EXPECT_TRUE(text.contains("\nPath=" + QDir::currentPath() + "\n")) << text.toStdString();
  EXPECT_TRUE(text.contains("Exec=" + QCoreApplication::applicationFilePath()))
      << text.toStdString();
  EXPECT_FALSE(text.contains("/H")) << text.toStdString();

  // A new window reads the state from the entry.
  TQBVForm& again = MakeForm();
  EXPECT_TRUE(again.CheckBox1->isChecked());
  again.show();
  again.PageControl->setCurrentIndex(2);
  QApplication::processEvents();

  EXPECT_EQ(ClickAndCloseMessage(again.CheckBox1), "");
  EXPECT_FALSE(again.CheckBox1->isChecked());
  EXPECT_FALSE(QFile::exists(EntryPath()));

  // The entry removed from outside: the box follows when the page is shown again.
  ASSERT_EQ(ClickAndCloseMessage(again.CheckBox1), "");
  ASSERT_TRUE(QFile::remove(EntryPath()));
  again.PageControl->setCurrentIndex(0);
  again.PageControl->setCurrentIndex(2);
  EXPECT_FALSE(again.CheckBox1->isChecked());

  // A file where the autostart folder belongs: the write fails, the user is told, and
  // the box stays unchecked.
  QDir(config_.path()).rmdir(QStringLiteral("autostart"));
  QFile blocker(config_.path() + QStringLiteral("/autostart"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const QString message = ClickAndCloseMessage(again.CheckBox1);
  EXPECT_TRUE(message.startsWith("The program could not be set to start with the session."))
      << message.toStdString();
  EXPECT_TRUE(message.contains(config_.path() + "/autostart")) << message.toStdString();
  EXPECT_FALSE(again.CheckBox1->isChecked());
}

}  // namespace
