// The message sender window: its layout, Esc and closing, and sending WM_CLOSE, WM_MOVE
// and WM_QUIT to a real X11 client on a private Xvfb.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <vector>

#include "Unit4.h"
#include "WindowMessages.h"

// Xlib last: its macros (None, Bool, Status, KeyPress ...) clash with Qt's names.
#include <X11/Xlib.h>

namespace {

// The start time a snapshot taken now would record for `pid`.
std::uint64_t StartTime(std::uint32_t pid) {
  // RunningProcessStartTimeOf yields an optional. An empty one fails the test here, but 0 is still
  // returned so the caller can go on and its own checks then report what follows.
  const auto startTime = vivuve::RunningProcessStartTimeOf(pid);
  EXPECT_TRUE(startTime) << pid;
  return startTime.value_or(0);
}

// Whether `process` still runs after `withinMs`: a message or signal sent to it before
// has had the time to end it. QProcess::state() alone tells nothing here, as it changes
// only when Qt handles the child's end.
bool RunsOnFor(QProcess& process, int withinMs) {
  // A child whose end Qt has already seen needs no wait. Otherwise waitForFinished blocks for up
  // to withinMs and lets Qt take in an end that has happened, so the state read after it is
  // current.
  if (process.state() == QProcess::NotRunning) return false;
  process.waitForFinished(withinMs);
  return process.state() != QProcess::NotRunning;
}

class MessageSenderWindowTest : public ::testing::Test {
 protected:
  // A fresh window for each test, so text typed or a target set in one test never reaches another.
  std::unique_ptr<TFormMSGsender> form = std::make_unique<TFormMSGsender>();
};

TEST_F(MessageSenderWindowTest, Layout) {
  EXPECT_EQ(form->windowTitle(), "Message Sender");
  // With equal minimum and maximum sizes the window stays at 365 by 187 and cannot be resized.
  EXPECT_EQ(form->size(), QSize(365, 187));
  EXPECT_EQ(form->minimumSize(), form->maximumSize());
  EXPECT_FALSE(form->windowFlags().testFlag(Qt::WindowCloseButtonHint));

  // Each control's expected geometry as QRect(x, y, width, height) and its shown text; e.g. the
  // Send button covers x 167 to 356 and y 115 to 144.
  const struct {
    QWidget* widget;
    QRect geometry;
    QString text;
  } controls[] = {
      {form->LabelProcInfo, {8, 8, 153, 171}, "LabelProcInfo"},
      {form->ComboBoxWMkinds, {167, 8, 190, 21}, ""},  // no kind chosen
      {form->LabeledEdit1Label, {167, 32, 44, 13}, "W.Param"},
      {form->LabeledEdit1, {167, 48, 190, 21}, ""},
      {form->LabeledEdit2Label, {167, 72, 39, 13}, "L.Param"},
      {form->LabeledEdit2, {167, 88, 190, 21}, ""},
      {form->BtnSendMessage, {167, 115, 190, 30}, "&Send message"},
      {form->BtnClose, {167, 151, 190, 30}, "&Close"},
  };
  for (const auto& c : controls) {
    // Names the failing control by its expected text, so the combo's trace is blank.
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(c.widget->geometry(), c.geometry);
    QString text;
    // Each cast returns null for a widget of another class, so at most one branch sets text: the
    // label, edit, button or combo text, or nothing.
    if (auto* label = qobject_cast<QLabel*>(c.widget)) text = label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(c.widget)) text = edit->text();
    if (auto* button = qobject_cast<QPushButton*>(c.widget)) text = button->text();
    if (auto* combo = qobject_cast<QComboBox*>(c.widget)) text = combo->currentText();
    EXPECT_EQ(text, c.text);
  }
  EXPECT_TRUE(form->LabelProcInfo->wordWrap());
  EXPECT_FALSE(form->ComboBoxWMkinds->isEditable());
  QStringList items;
  for (int i = 0; i < form->ComboBoxWMkinds->count(); ++i)
    items << form->ComboBoxWMkinds->itemText(i);
  // QStringList equality goes element by element, so both the combo and MessageKinds must hold the
  // three names in this order, WM_MOVE first.
  EXPECT_EQ(items, (QStringList{"WM_MOVE", "WM_CLOSE", "WM_QUIT"}));
  EXPECT_EQ(vivuve::MessageKinds, items);
}

TEST_F(MessageSenderWindowTest, TabOrderAndFirstFocus) {
  form->show();
  form->activateWindow();
  // Focus is set only once the window is active; without this wait focusWidget could still be
  // null.
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  EXPECT_EQ(QApplication::focusWidget(), form->ComboBoxWMkinds);
  const QWidget* expected[] = {form->LabeledEdit1, form->LabeledEdit2, form->BtnSendMessage,
                               form->BtnClose, form->ComboBoxWMkinds};
  // Each Tab goes to whatever holds focus now, so the loop walks the chain; its last step, from
  // Close back to the combo, shows that the order wraps.
  for (const QWidget* next : expected) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), next);
  }
}

// Esc closes the window whichever control has the focus, as it closes the other windows;
// what was typed stays.
TEST_F(MessageSenderWindowTest, EscapeClosesItFromEveryControl) {
  // Set once before the loop; the check after it shows that none of the six Esc presses cleared
  // it.
  form->LabeledEdit1->setText("0x10");
  for (QWidget* w :
       {static_cast<QWidget*>(form->ComboBoxWMkinds), static_cast<QWidget*>(form->LabeledEdit1),
        static_cast<QWidget*>(form->LabeledEdit2), static_cast<QWidget*>(form->BtnSendMessage),
        static_cast<QWidget*>(form->BtnClose), static_cast<QWidget*>(form.get())}) {
    SCOPED_TRACE(w->objectName().toStdString());
    // Shown again each round because the previous Esc hid it. Shift is held to show that a
    // modifier does not stop Esc.
    form->show();
    QTest::keyClick(w, Qt::Key_Escape, Qt::ShiftModifier);
    EXPECT_FALSE(form->isVisible());
  }
  EXPECT_EQ(form->LabeledEdit1->text(), "0x10");
}

TEST_F(MessageSenderWindowTest, CloseHidesAndTypedTextSurvives) {
  form->show();
  // keyClicks types key by key, as a user would, instead of setting the text.
  QTest::keyClicks(form->LabeledEdit1, "0x10");
  QTest::keyClicks(form->LabeledEdit2, "77");
  // Close hides the window instead of destroying it, so the same widgets, still holding their
  // text, come back on show.
  QTest::mouseClick(form->BtnClose, Qt::LeftButton);
  EXPECT_FALSE(form->isVisible());
  form->show();
  EXPECT_EQ(form->LabeledEdit1->text(), "0x10");
  EXPECT_EQ(form->LabeledEdit2->text(), "77");
}

// Empty or blank text is 0. Decimal or 0x/0X hex with only blanks around it parses. Anything that
// does not fit 32 bits or holds other characters gives nullopt.
TEST(MessageParamTest, DecimalOrHexEmptyIsZero) {
  const struct {
    QString text;
    std::optional<std::uint32_t> value;
  } cases[] = {
      {"", 0u},
      {"   ", 0u},
      {"42", 42u},
      {" 42 ", 42u},
      {"0x1F", 0x1Fu},
      {"0XfF", 0xFFu},
      {"4294967295", 0xFFFFFFFFu},
      {"0xFFFFFFFF", 0xFFFFFFFFu},
      {"4294967296", std::nullopt},
      {"0x100000000", std::nullopt},
      {"12abc", std::nullopt},
      {"0x", std::nullopt},
      {"-1", std::nullopt},
      {"1 2", std::nullopt},
      {"0x1G", std::nullopt},
      {QString::fromUtf8("\xD9\xA3"), std::nullopt},  // ARABIC-INDIC DIGIT THREE
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    // 4294967295 and 0xFFFFFFFF are the largest 32-bit value. One more, 4294967296 or 0x100000000,
    // gives nullopt, as does a digit outside ASCII.
    EXPECT_EQ(vivuve::ParseMessageParam(c.text), c.value);
  }
}

TEST_F(MessageSenderWindowTest, TargetIsShownByNameAndHexId) {
  vivuve::TProcInfo info;
  info.ProcessID = 1234;
  info.ExeName = "firefox-esr";
  form->SetTarget(info, 0);
  EXPECT_TRUE(form->LabelProcInfo->text().contains("firefox-esr"));
  // 1234 is shown as eight upper-case hex digits: 0x4D2 = 4 * 256 + 13 * 16 + 2 = 1234.
  EXPECT_TRUE(form->LabelProcInfo->text().contains("0x000004D2"));
  form->ClearTarget();
  EXPECT_FALSE(form->LabelProcInfo->text().contains("firefox-esr"));
  // With no target left, Send writes its refusal into the same label instead of sending.
  form->BtnSendMessageClick();
  EXPECT_TRUE(form->LabelProcInfo->text().contains("nothing sent"));
}

// --- Sending to a real X11 client --------------------------------------------------------

struct DisplayCloser {
  // XCloseDisplay as the deleter, so display_ closes its connection when it is reset or destroyed.
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// One Xvfb for the suite, on a display number it picks itself. Qt stays offscreen: the
// window under test reaches this display through SetX11DisplayName.
class MessageSenderX11Test : public ::testing::Test {
 protected:
  // Runs once before the suite. Failures are not asserted here; they leave displayName_ empty,
  // which SetUp then reports in every test.
  static void SetUpTestSuite() {
    xvfb_ = std::make_unique<QProcess>();
    // -displayfd 1 makes Xvfb pick a free display number and write it as a line to stdout, where
    // QProcess reads it; -nolisten tcp keeps it to local connections.
    xvfb_->start("Xvfb",
                 {"-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", "640x480x24"});
    if (!xvfb_->waitForStarted(10000)) return;
    // Waits until a whole line has arrived, up to 20 s per wait. A timeout ends the loop with no
    // line, and the number read below is then empty.
    while (!xvfb_->canReadLine() && xvfb_->waitForReadyRead(20000)) {
    }
    const QByteArray number = xvfb_->readLine().trimmed();
    if (!number.isEmpty()) displayName_ = ":" + number;
  }
  static void TearDownTestSuite() {
    if (xvfb_) {
      // terminate sends SIGTERM, and the wait lets Xvfb end before its QProcess is destroyed.
      xvfb_->terminate();
      xvfb_->waitForFinished(10000);
    }
    xvfb_.reset();
  }

  void SetUp() override {
    ASSERT_FALSE(displayName_.isEmpty()) << "Xvfb did not start";
    // The test's own connection, used to read window positions straight from the X server, apart
    // from the form's connection.
    display_.reset(XOpenDisplay(displayName_.constData()));
    ASSERT_TRUE(display_);
    // Only the form under test is pointed at Xvfb; Qt itself stays offscreen.
    form_.SetX11DisplayName(displayName_);
  }

  void TearDown() override {
    // Clients still running, such as a bystander, are killed and waited for so that none outlives
    // its test.
    for (const auto& client : clients_) {
      if (client->state() != QProcess::NotRunning) {
        client->kill();
        client->waitForFinished(10000);
      }
    }
  }

  // process refers into clients_, which keeps it alive for the whole test; window is the id the
  // client printed.
  struct Client {
    QProcess& process;
    Window window;
  };

  // Starts a client with one mapped window; returns it with its window id (0 when it did
  // not come up).
  Client StartClient() {
    // Held through unique_ptr so each QProcess keeps its address when the vector grows, leaving
    // earlier Client references valid.
    QProcess& client = *clients_.emplace_back(std::make_unique<QProcess>());
    // The client's only argument is the display to map its window on.
    client.start(X11_TEST_WINDOW, {QString::fromLatin1(displayName_)});
    EXPECT_TRUE(client.waitForStarted(10000));
    while (!client.canReadLine() && client.waitForReadyRead(20000)) {
    }
    // The client's first line is its window id in decimal. toULong gives 0 for a missing line or
    // non-numeric text, the value the tests assert against.
    return {client, client.readLine().trimmed().toULong()};
  }

  void Target(const QProcess& client) {
    vivuve::TProcInfo info;
    info.Size = 296;
    // The real PID with the start time read now makes the target this exact client;
    // EndedProcessGetsNothing shows that a send after the client ends is refused.
    info.ProcessID = static_cast<std::uint32_t>(client.processId());
    info.ParentProcessID = static_cast<std::uint32_t>(getpid());
    info.ExeName = "x11_test_window";
    form_.SetTarget(info, StartTime(info.ProcessID));
  }

  void Send(const QString& kind, const QString& wParam, const QString& lParam) {
    // The combo is not editable, so setCurrentText only selects an existing item; the assert
    // catches a kind the combo lacks.
    form_.ComboBoxWMkinds->setCurrentText(kind);
    ASSERT_EQ(form_.ComboBoxWMkinds->currentText(), kind);
    form_.LabeledEdit1->setText(wParam);
    form_.LabeledEdit2->setText(lParam);
    // A real click, so the send goes through the button's click path as it would for a user.
    QTest::mouseClick(form_.BtnSendMessage, Qt::LeftButton);
  }

  QString Label() const { return form_.LabelProcInfo->text(); }

  // Shared by all tests of the suite, set up and torn down once.
  static inline std::unique_ptr<QProcess> xvfb_;
  static inline QByteArray displayName_;
  DisplayPtr display_;
  TFormMSGsender form_;
  std::vector<std::unique_ptr<QProcess>> clients_;
};

// Two copies of one client run. Only the target's window gets WM_CLOSE: its client exits with code
// 0, while the bystander still runs a second later.
TEST_F(MessageSenderX11Test, CloseReachesOnlyTheTargetsWindow) {
  const Client target = StartClient();
  const Client bystander = StartClient();
  ASSERT_NE(target.window, 0u);
  ASSERT_NE(bystander.window, 0u);
  Target(target.process);
  Send("WM_CLOSE", "", "");
  EXPECT_TRUE(Label().contains("WM_CLOSE sent to 1 window")) << Label().toStdString();
  ASSERT_TRUE(target.process.waitForFinished(20000));
  EXPECT_EQ(target.process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(target.process.exitCode(), 0);
  EXPECT_TRUE(RunsOnFor(bystander.process, 1000));
}

TEST_F(MessageSenderX11Test, MoveTakesXFromLowWordAndYFromHighWord) {
  const Client client = StartClient();
  const Window window = client.window;
  ASSERT_NE(window, 0u);
  Target(client.process);
  const struct {
    const char* lParam;
    int x;
    int y;
  } cases[] = {{"0x00C80064", 100, 200}, {"0xFFF6000A", 10, -10}, {"327710", 30, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lParam);
    // wParam 7 goes along with each send; the expected positions depend only on lParam.
    Send("WM_MOVE", "7", c.lParam);
    EXPECT_TRUE(Label().contains("WM_MOVE sent to 1 window")) << Label().toStdString();
    // No window manager runs here: the window lands exactly where it was sent.
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(display_.get(), window, &attributes));
    EXPECT_EQ(attributes.x, c.x);
    EXPECT_EQ(attributes.y, c.y);
    int rootX = 0;
    int rootY = 0;
    Window child = 0;
    // Checks the window's origin in root coordinates as well, so it sits at x, y on the screen and
    // not only relative to its parent.
    XTranslateCoordinates(display_.get(), window, DefaultRootWindow(display_.get()), 0, 0, &rootX,
                          &rootY, &child);
    EXPECT_EQ(rootX, c.x);
    EXPECT_EQ(rootY, c.y);
  }
  // The moves leave the client running.
  EXPECT_TRUE(RunsOnFor(client.process, 1000));
}

TEST_F(MessageSenderX11Test, QuitEndsTheProcessWithSigterm) {
  const Client client = StartClient();
  ASSERT_NE(client.window, 0u);
  Target(client.process);
  Send("WM_QUIT", "", "");
  // WM_QUIT is not sent as an X message: the label names SIGTERM, and the client then ends with
  // exit code 143.
  EXPECT_TRUE(Label().contains("SIGTERM")) << Label().toStdString();
  ASSERT_TRUE(client.process.waitForFinished(20000));
  EXPECT_EQ(client.process.exitCode(), 143);
}

TEST_F(MessageSenderX11Test, BadParameterSendsNothing) {
  const Client client = StartClient();
  const Window window = client.window;
  ASSERT_NE(window, 0u);
  Target(client.process);
  for (const char* kind : {"WM_CLOSE", "WM_MOVE", "WM_QUIT"}) {
    SCOPED_TRACE(kind);
    // For every kind, a bad W.Param is refused before anything is sent, and the label quotes the
    // bad text and names the field; the next send does the same for L.Param.
    Send(kind, "12abc", "0x00100010");
    EXPECT_TRUE(Label().contains("\"12abc\" is not a number")) << Label().toStdString();
    EXPECT_TRUE(Label().contains("W.Param"));
    EXPECT_TRUE(Label().contains("nothing sent"));
    Send(kind, "", "12abc");
    EXPECT_TRUE(Label().contains("L.Param"));
    EXPECT_TRUE(Label().contains("nothing sent"));
  }
  EXPECT_TRUE(RunsOnFor(client.process, 1000));
  XWindowAttributes attributes{};
  ASSERT_TRUE(XGetWindowAttributes(display_.get(), window, &attributes));
  // Still at 10, 20 and still running, so no WM_MOVE, WM_CLOSE or WM_QUIT got through.
  EXPECT_EQ(QPoint(attributes.x, attributes.y), QPoint(10, 20));
}

// The window opens with no message kind chosen: Send with the fields left empty sends
// nothing (WM_MOVE would move every window of the process to 0, 0).
TEST_F(MessageSenderX11Test, NoKindChosenSendsNothing) {
  const Client client = StartClient();
  const Window window = client.window;
  ASSERT_NE(window, 0u);
  Target(client.process);
  // The combo starts with nothing selected.
  EXPECT_EQ(form_.ComboBoxWMkinds->currentIndex(), -1);
  form_.show();
  QTest::mouseClick(form_.BtnSendMessage, Qt::LeftButton);
  EXPECT_TRUE(Label().contains("No message kind chosen: nothing sent.")) << Label().toStdString();
  EXPECT_EQ(client.process.state(), QProcess::Running);
  XWindowAttributes attributes{};
  ASSERT_TRUE(XGetWindowAttributes(display_.get(), window, &attributes));
  EXPECT_EQ(QPoint(attributes.x, attributes.y), QPoint(10, 20));

  // Choosing a kind is what sends.
  Send("WM_MOVE", "", "");
  // With WM_MOVE chosen and both fields empty, the send goes out, the empty lParam being read as
  // 0.
  EXPECT_TRUE(Label().contains("WM_MOVE sent to 1 window")) << Label().toStdString();
}

TEST_F(MessageSenderX11Test, ProcessWithoutWindowGetsNothing) {
  vivuve::TProcInfo self;
  // The test runner itself is the target. With Qt offscreen it has no window on the Xvfb display,
  // so WM_CLOSE and WM_MOVE find none. WM_QUIT is left out because it would signal the runner.
  self.ProcessID = static_cast<std::uint32_t>(getpid());
  self.ExeName = "gui_aux_window_tests";
  form_.SetTarget(self, StartTime(self.ProcessID));
  for (const char* kind : {"WM_CLOSE", "WM_MOVE"}) {
    SCOPED_TRACE(kind);
    Send(kind, "", "");
    EXPECT_TRUE(Label().contains("no window")) << Label().toStdString();
    EXPECT_TRUE(Label().contains("nothing sent"));
  }
}

TEST_F(MessageSenderX11Test, EndedProcessGetsNothing) {
  const Client client = StartClient();
  ASSERT_NE(client.window, 0u);
  Target(client.process);
  // kill and the wait make sure the process has ended before any send; then every kind, WM_QUIT
  // included, is refused as no longer running.
  client.process.kill();
  ASSERT_TRUE(client.process.waitForFinished(20000));
  for (const char* kind : {"WM_CLOSE", "WM_MOVE", "WM_QUIT"}) {
    SCOPED_TRACE(kind);
    Send(kind, "", "");
    EXPECT_TRUE(Label().contains("no longer running")) << Label().toStdString();
  }
}

// Qt runs offscreen here, so without a display named for it the window knows it is not
// in an X11 session.
TEST_F(MessageSenderWindowTest, WindowMessagesNeedAnX11Session) {
  QProcess sleeper;
  // A plain process outside any X11 session serves as the target; sleep 30 outlives the test.
  sleeper.start("sleep", {"30"});
  ASSERT_TRUE(sleeper.waitForStarted(10000));
  vivuve::TProcInfo info;
  info.ProcessID = static_cast<std::uint32_t>(sleeper.processId());
  info.ExeName = "sleep";
  form->SetTarget(info, StartTime(info.ProcessID));
  for (const char* kind : {"WM_CLOSE", "WM_MOVE"}) {
    form->ComboBoxWMkinds->setCurrentText(kind);
    // Called directly instead of clicked. With no display name set, the form reports that it has
    // no X11 session.
    form->BtnSendMessageClick();
    EXPECT_TRUE(form->LabelProcInfo->text().contains("X11 session")) << kind;
  }
  // The sleeper still running shows that neither message reached it. It is then killed and reaped
  // here, since no fixture does so.
  EXPECT_TRUE(RunsOnFor(sleeper, 1000));
  sleeper.kill();
  sleeper.waitForFinished(10000);
}

}  // namespace
