// The process information window: its nine lines, closing with Esc, and the web search
// address.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QUrlQuery>
#include <memory>

#include "Unit2.h"

namespace {

// Fixed fields apart from name and pid. BasePriority 0xFFFFFFFF shows that the largest 32-bit
// value prints in full.
vivuve::TProcInfo Entry(std::string name, std::uint32_t pid) {
  vivuve::TProcInfo info;
  info.Size = 296;
  info.ProcessID = pid;
  info.ParentProcessID = 0;
  info.BasePriority = 0xFFFFFFFF;
  info.ThreadCount = 3;
  info.ModuleID = 0;
  info.ExeName = std::move(name);
  return info;
}

class ProcessInfoWindowTest : public ::testing::Test {
 protected:
  std::unique_ptr<TFormProcessInfo> form = std::make_unique<TFormProcessInfo>();
};

TEST_F(ProcessInfoWindowTest, FillWritesTheNineLinesByteForByte) {
  form->Fill(Entry("notepad.exe", 1234));
  // Each field becomes one line. pid 1234 prints as 0x000004D2. The parent id, BasePriority (shown
  // as Class ID) and ModuleID carry "- " before their hex. ThreadCount and Size print in decimal.
  const QStringList expected{
      "Process Information here :",
      "",
      "Executive file Name : notepad.exe",
      "Process handle ID : 0x000004D2",
      "Parent handle ID : - 0x00000000",
      "Class ID : - 0xFFFFFFFF",
      "Module ID : - 0x00000000",
      "Threads = 3",
      "Size = 296 Bytes",
  };
  // Nine lines split into nine strings, with the blank second line as an empty string; a trailing
  // newline would add a tenth.
  EXPECT_EQ(form->MemoInfo->toPlainText().split('\n'), expected);
  EXPECT_EQ(form->ExeName(), "notepad.exe");
}

TEST_F(ProcessInfoWindowTest, SecondFillReplacesAllLines) {
  form->Fill(Entry("first", 1));
  form->Fill(Entry("second", 0xABCDEF01));
  const QStringList lines = form->MemoInfo->toPlainText().split('\n');
  // Exactly nine lines after two fills shows that the second fill replaced the text instead of
  // appending to it. 0xABCDEF01 shows upper-case hex, printed in full.
  ASSERT_EQ(lines.size(), 9);
  EXPECT_EQ(lines[2], "Executive file Name : second");
  EXPECT_EQ(lines[3], "Process handle ID : 0xABCDEF01");
  EXPECT_EQ(form->ExeName(), "second");
}

TEST_F(ProcessInfoWindowTest, NameBytesAreDecodedForDisplayOnly) {
  const std::string name = "caf\xC3\xA9.exe";
  // The memo shows the name decoded with the local 8-bit codec, while ExeName returns the exact
  // bytes passed in.
  form->Fill(Entry(name, 7));
  EXPECT_EQ(form->MemoInfo->toPlainText().split('\n')[2],
            "Executive file Name : " + QString::fromLocal8Bit(name));
  EXPECT_EQ(form->ExeName(), name);
}

TEST_F(ProcessInfoWindowTest, MemoIsReadOnlyAndUnwrapped) {
  EXPECT_TRUE(form->MemoInfo->isReadOnly());
  EXPECT_EQ(form->MemoInfo->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_EQ(form->size(), QSize(290, 233));
  // Equal minimum and maximum sizes fix the window at 290 by 233.
  EXPECT_EQ(form->minimumSize(), form->maximumSize());
  EXPECT_EQ(form->windowTitle(), "Process information");
}

// Both scroll bars stay in view, also when the nine lines fit.
TEST_F(ProcessInfoWindowTest, MemoShowsBothScrollBarsAlways) {
  form->Fill(Entry("a.exe", 1));
  form->show();
  // Lets the shown window lay out its scroll bars before their visibility is read.
  QApplication::processEvents();
  EXPECT_TRUE(form->MemoInfo->horizontalScrollBar()->isVisible());
  EXPECT_TRUE(form->MemoInfo->verticalScrollBar()->isVisible());
}

// Esc, with any modifiers, hides the window whichever control has the focus; the text
// stays until the next Fill.
TEST_F(ProcessInfoWindowTest, EscapeFromAnyControlHidesAndKeepsText) {
  using Pick = QWidget* (*)(TFormProcessInfo&);
  const struct {
    const char* control;
    // Captureless lambdas convert to the Pick function pointer; each picks the control that gets
    // Esc.
    Pick widget;
    Qt::KeyboardModifiers modifiers;
  } cases[] = {
      {"MemoInfo", [](TFormProcessInfo& f) -> QWidget* { return f.MemoInfo; }, Qt::ShiftModifier},
      {"MemoInfo", [](TFormProcessInfo& f) -> QWidget* { return f.MemoInfo; }, Qt::NoModifier},
      {"ButtonClose", [](TFormProcessInfo& f) -> QWidget* { return f.ButtonClose; },
       Qt::ControlModifier | Qt::AltModifier},
      {"Button1", [](TFormProcessInfo& f) -> QWidget* { return f.Button1; }, Qt::NoModifier},
  };
  form->Fill(Entry("kept.exe", 42));
  const QString text = form->MemoInfo->toPlainText();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control);
    // Shown again each round because the previous Esc hid it. Text and ExeName are compared with
    // what the single Fill set.
    form->show();
    ASSERT_TRUE(form->isVisible());
    QTest::keyClick(c.widget(*form), Qt::Key_Escape, c.modifiers);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->MemoInfo->toPlainText(), text);
    EXPECT_EQ(form->ExeName(), "kept.exe");
  }
}

TEST_F(ProcessInfoWindowTest, TabOrderStartsAtTheMemo) {
  form->show();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  EXPECT_EQ(QApplication::focusWidget(), form->MemoInfo);
  for (const QWidget* next :
       {static_cast<QWidget*>(form->ButtonClose), static_cast<QWidget*>(form->Button1),
        static_cast<QWidget*>(form->MemoInfo)}) {
    // Focus leaving the memo on Tab shows that the memo passes Tab on as a focus change instead of
    // inserting it; the chain then wraps from Button1 back to the memo.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), next);
  }
}

TEST_F(ProcessInfoWindowTest, CloseButtonHides) {
  form->show();
  QTest::mouseClick(form->ButtonClose, Qt::LeftButton);
  EXPECT_FALSE(form->isVisible());
}

TEST_F(ProcessInfoWindowTest, OtherKeysLeaveItOpen) {
  form->show();
  QTest::keyClick(form->MemoInfo, Qt::Key_A);
  // Neither a letter nor Return hides the window.
  QTest::keyClick(form->MemoInfo, Qt::Key_Return);
  EXPECT_TRUE(form->isVisible());
}

}  // namespace

// Stands in for the browser: QDesktopServices hands "http" addresses to it.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  // Every address handed over, in order; the test clears it before each case.
  QList<QUrl> urls;
 public slots:
  // Must be a slot: setUrlHandler names it "open" and QDesktopServices invokes it by that name,
  // which needs the moc output included at the end of the file.
  void open(const QUrl& url) { urls.append(url); }
};

namespace {

TEST(ProcessInfoSearchTest, NameIsOneQueryValueWhateverItHolds) {
  // The name, and the bytes the search gets: the name as UTF-8 text.
  const struct {
    std::string name;
    std::string searched;
  } cases[] = {
      {"notepad.exe", "notepad.exe"},
      {"my program.exe", "my program.exe"},
      {"a&b=c.exe", "a&b=c.exe"},
      {"x#frag.exe", "x#frag.exe"},
      {"c++.exe", "c++.exe"},
      {"100%25.exe", "100%25.exe"},
      {"?q=evil;x.exe", "?q=evil;x.exe"},
      {"caf\xC3\xA9.exe", "caf\xC3\xA9.exe"},
      // Bytes that are no text in the local encoding become U+FFFD, as on screen; they
      // neither cut the address nor add to it.
      {"\xE9t\xE9.exe", "\xEF\xBF\xBDt\xEF\xBF\xBD.exe"},
      {"", ""},
  };
  UrlCatcher catcher;
  // Routes http addresses to the catcher, so Button1Click opens no browser; the handler is removed
  // after the cases.
  QDesktopServices::setUrlHandler("http", &catcher, "open");
  TFormProcessInfo form;
  for (const auto& [name, searched] : cases) {
    SCOPED_TRACE(name);
    catcher.urls.clear();
    form.Fill(Entry(name, 1));
    form.Button1Click();
    // Each click must produce exactly one address.
    ASSERT_EQ(catcher.urls.size(), 1);
    const QUrl url = catcher.urls.front();
    EXPECT_TRUE(url.isValid());
    EXPECT_EQ(url.scheme(), "http");
    EXPECT_EQ(url.host(), "www.google.com");
    EXPECT_EQ(url.path(), "/search");
    EXPECT_FALSE(url.hasFragment());

    // FullyEncoded keeps the percent escapes, so an &, =, #, ? or + in the name stays inside the q
    // value instead of splitting the query; decoding that value then yields the raw bytes.
    const auto items = QUrlQuery(url).queryItems(QUrl::FullyEncoded);
    ASSERT_EQ(items.size(), 2);
    // ie=UTF-8 comes first, then q; an empty name still yields a q item with an empty value.
    EXPECT_EQ(items[0], qMakePair(QString("ie"), QString("UTF-8")));
    EXPECT_EQ(items[1].first, "q");
    const QByteArray decoded = QByteArray::fromPercentEncoding(items[1].second.toLatin1());
    EXPECT_EQ(decoded.toStdString(), searched);
  }
  QDesktopServices::unsetUrlHandler("http");
}

}  // namespace

#include "ProcessInfoWindowTest.moc"
