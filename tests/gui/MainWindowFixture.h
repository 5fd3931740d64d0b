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

#include "BuildVersion.h"
#include "ExeVersion.h"
#include "ScriptedProcessBackend.h"
#include "TestSupport.h"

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
    vivuve::ExeVersion = vivuve::testing::BuildVersion();  // as the program fills it at start
  }

  void TearDown() override {
    windows_.reset();
    QDir::setCurrent(previousDir_);
  }

  // The main window, created as at start-up with its companions; its timer is stopped
  // so that the test runs the watch cycles itself.
  TQBVForm& MakeForm(const std::vector<std::string>& arguments = {}) {
    windows_.reset();  // the old set clears the window references as it goes
    windows_ = std::make_unique<ProgramWindows>(arguments);
    return windows_->form;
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
  std::unique_ptr<ProgramWindows> windows_;
};

// A scripted snapshot: the given names with PIDs from 100 up.
inline std::vector<vivuve::SnapshotEntry> ScriptedProcesses(const std::vector<std::string>& names) {
  std::vector<vivuve::SnapshotEntry> entries;
  std::uint32_t pid = 100;
  for (const auto& name : names) entries.push_back(vivuve::testing::Proc(pid++, name));
  return entries;
}
