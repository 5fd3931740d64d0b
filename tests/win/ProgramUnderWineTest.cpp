// The whole program on the real Windows API (under Wine, on a private X display): the main
// window lists the real processes, the page-0 add writes the blacklist file with CR LF
// ends, and the watch cycle terminates a blacklisted program the test started.
#include <gtest/gtest.h>
#include <windows.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ExeVersion.h"
#include "NameRules.h"
#include "ProcessBackendWindows.h"
#include "ProcessTableModel.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "WindowsChildProcess.h"

namespace {

std::string OwnDirectory() {
  const std::string path = vivuve::OwnExecutablePath();
  return path.substr(0, path.find_last_of("\\:") + 1);
}

using vivuve::testing::Child;

// A started program, once it runs its own image (a snapshot lists it only then).
std::optional<Child> Start(const std::string& exe) {
  auto child = vivuve::testing::Start(exe);
  if (child) ::WaitForInputIdle(child->handle(), 5000);
  return child;
}

class ProgramUnderWine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    previousDir_ = QDir::currentPath();
    QDir::setCurrent(dir_.path());
    vivuve::ExeVersion = vivuve::GetExeVersion(vivuve::OwnExecutablePath());
  }
  void TearDown() override {
    form_.reset();
    QDir::setCurrent(previousDir_);
  }

  TQBVForm& MakeForm() {
    form_ = std::make_unique<TQBVForm>(std::vector<std::string>{});
    form_->TimerCheckProc->stop();  // the test runs the cycles itself
    return *form_;
  }

  // A copy of the test's idle program under `name`, in the temporary folder.
  std::string CopyOfVictim(const std::string& name) const {
    const std::string target =
        QDir::toNativeSeparators(dir_.filePath(QString::fromStdString(name))).toStdString();
    EXPECT_TRUE(::CopyFileA((OwnDirectory() + "victim.exe").c_str(), target.c_str(), FALSE));
    return target;
  }

  static int GridRowOf(const TQBVForm& form, DWORD pid) {
    const auto& list = form.ProcList();
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].ProcessID == pid) return static_cast<int>(i) + 1;
    }
    return 0;
  }

  QTemporaryDir dir_;
  QString previousDir_;
  std::unique_ptr<TQBVForm> form_;
};

TEST_F(ProgramUnderWine, ListsTheRunningProcessesWithoutTheIdleEntry) {
  auto child = Start(CopyOfVictim("listed-here.exe"));
  ASSERT_TRUE(child);
  TQBVForm& form = MakeForm();
  form.ToolButton4Click();  // refresh

  const auto& list = form.ProcList();
  const int row = GridRowOf(form, child->pid());
  ASSERT_GT(row, 0) << "the started program is not listed";
  EXPECT_EQ(list[static_cast<std::size_t>(row - 1)].ExeName, "listed-here.exe");
  // The program itself and Wine's own processes are there too, however old; the idle
  // process (PID 0) is not.
  EXPECT_GT(GridRowOf(form, ::GetCurrentProcessId()), 0) << "the program does not list itself";
  EXPECT_GT(list.size(), 2u);
  EXPECT_EQ(GridRowOf(form, 0), 0);
  EXPECT_EQ(form.ProcessModel->rowCount(), static_cast<int>(list.size()));
  EXPECT_TRUE(child->Running());
}

TEST_F(ProgramUnderWine, ABlacklistedProgramIsTerminatedAndTheFileHasCrLfEnds) {
  auto child = Start(CopyOfVictim("unwanted-here.exe"));
  ASSERT_TRUE(child);
  TQBVForm& form = MakeForm();
  form.ToolButton4Click();
  const int row = GridRowOf(form, child->pid());
  ASSERT_GT(row, 0);

  // Added from the process list, as a user does.
  form.SelectGridRow(row);
  form.ToolButton1Click();
  EXPECT_EQ(form.Blacklist(), std::vector<std::string>{"unwanted-here.exe"});
  QFile file(QStringLiteral("blacklist.lst"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray("unwanted-here.exe\r\n"));

  form.TimerCheckProcTimer();
  EXPECT_TRUE(child->WaitForExit()) << "the watch cycle did not terminate the program";

  // A new start of it is ended by the next cycle as well.
  auto again = Start(dir_.filePath(QStringLiteral("unwanted-here.exe")).toStdString());
  ASSERT_TRUE(again);
  form.TimerCheckProcTimer();
  EXPECT_TRUE(again->WaitForExit());
}

TEST_F(ProgramUnderWine, OwnNameIsRefusedWithThePopupAndTheInformationWindowShowsTheProcess) {
  TQBVForm& form = MakeForm();
  form.ToolButton4Click();
  const int own = GridRowOf(form, ::GetCurrentProcessId());
  ASSERT_GT(own, 0);
  const std::string ownName = form.ProcList()[static_cast<std::size_t>(own - 1)].ExeName;

  form.SelectGridRow(own);
  form.ToolButton1Click();
  EXPECT_TRUE(form.Blacklist().empty());
  TFormSmallWarnning& popup = form.WarningWindow();
  EXPECT_TRUE(popup.isVisible());
  EXPECT_EQ(popup.LabelInfo->text().toStdString(), ownName + " can not add to BLACKLIST.");
  EXPECT_FALSE(QFile::exists(QStringLiteral("blacklist.lst")));

  form.ToolButton3Click();
  TFormProcessInfo& info = form.ProcessInfoWindow();
  EXPECT_TRUE(info.isVisible());
  EXPECT_EQ(info.ExeName(), ownName);
  const std::string memo = info.MemoInfo->toPlainText().toStdString();
  EXPECT_NE(memo.find("Executive file Name : " + ownName +
                      "\nProcess handle ID : " + vivuve::HexId(::GetCurrentProcessId())),
            std::string::npos)
      << memo;
}

TEST_F(ProgramUnderWine, TheTrayIconIsShown) {
  TQBVForm& form = MakeForm();
  EXPECT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
  EXPECT_TRUE(form.TrayIcon->isVisible());
  EXPECT_FALSE(form.TrayIcon->toolTip().isEmpty());
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
