// A main window with its three companion windows, in a temporary current directory
// (where "blacklist.lst" lives), torn down after each test.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ExeVersion.h"
#include "ScriptedProcessBackend.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "Unit4.h"

// Readable failure messages for Qt values.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* out) {
  *out << '[' << list.join("\", \"").toStdString() << ']';
}

class MainWindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    previousDir_ = QDir::currentPath();
    QDir::setCurrent(dir_.path());
    vivuve::ExeVersion = {0, 6, 29, 60};
    processInfo_ = std::make_unique<TFormProcessInfo>();
    FormProcessInfo = processInfo_.get();
    warning_ = std::make_unique<TFormSmallWarnning>();
    FormSmallWarnning = warning_.get();
    sender_ = std::make_unique<TFormMSGsender>();
    FormMSGsender = sender_.get();
  }

  void TearDown() override {
    form_.reset();
    QBVForm = nullptr;
    sender_.reset();
    warning_.reset();
    processInfo_.reset();
    QDir::setCurrent(previousDir_);
  }

  // The main window, created as at start-up; its timer is stopped so that the test
  // runs the watch cycles itself.
  TQBVForm& MakeForm(const std::vector<std::string>& arguments = {}) {
    form_ = std::make_unique<TQBVForm>(arguments);
    QBVForm = form_.get();
    form_->TimerCheckProc->stop();
    return *form_;
  }

  static void WriteBlacklistFile(const QByteArray& bytes) {
    QFile file(QStringLiteral("blacklist.lst"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }

  static QByteArray BlacklistFileBytes() {
    QFile file(QStringLiteral("blacklist.lst"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
  }

  QTemporaryDir dir_;
  QString previousDir_;
  std::unique_ptr<TFormProcessInfo> processInfo_;
  std::unique_ptr<TFormSmallWarnning> warning_;
  std::unique_ptr<TFormMSGsender> sender_;
  std::unique_ptr<TQBVForm> form_;
};

// A scripted snapshot: "init" first (never listed), then the given names with PIDs
// from 100 up.
inline std::vector<vivuve::SnapshotEntry> ScriptedProcesses(const std::vector<std::string>& names) {
  std::vector<vivuve::SnapshotEntry> entries{vivuve::testing::Proc(1, "init")};
  std::uint32_t pid = 100;
  for (const auto& name : names) entries.push_back(vivuve::testing::Proc(pid++, name));
  return entries;
}
