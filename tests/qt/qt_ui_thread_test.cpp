// The UI thread on Qt's GUI thread: synchronised calls from channel threads,
// their release when the UI thread stops, posted calls and timers.

#include "ui/qt/qt_ui_thread.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ui/qt/qt_operator.h"
#include "window_fixture.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

// The member ui is built along with the fixture, on the thread that runs the test; the tests treat
// that thread as the UI thread, so IsUiThread is true there.
class QtUi : public ::testing::Test {
 protected:
  void SetUp() override { test::EnsureApplication(); }
  // Polls fn until it holds or the limit passes, processing Qt events for up to 5 ms and sleeping
  // 1 ms on each pass. The final call of fn after the deadline catches a condition that became
  // true during the last pass.
  static bool WaitFor(const std::function<bool()>& fn, std::chrono::milliseconds limit = 5s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (fn()) return true;
      // The test never runs an event loop of its own, so without this the calls queued by Sync,
      // Post and the timers would never run on the GUI thread.
      QApplication::processEvents(QEventLoop::AllEvents, 5);
      QThread::msleep(1);
    }
    return fn();
  }
  QtUiThread ui;
};

TEST_F(QtUi, SyncFromAChannelThreadRunsOnTheGuiThreadAndWaits) {
  EXPECT_TRUE(ui.IsUiThread());
  std::atomic<int> stage{0};
  bool ranOnUi = false;
  bool result = false;
  // This thread blocks inside Sync until the GUI thread, pumping events in WaitFor below, has run
  // the queued fn.
  std::thread channel([&] {
    EXPECT_FALSE(ui.IsUiThread());
    result = ui.Sync([&] {
      ranOnUi = ui.IsUiThread();
      stage = 1;
    });
    // Sync returns only once fn has run.
    EXPECT_EQ(stage.load(), 1);
    stage = 2;
  });
  // stage becomes 2 only after Sync has returned, so this wait both serves the queued call and
  // waits for the channel thread to get past it.
  EXPECT_TRUE(WaitFor([&] { return stage == 2; }));
  // The join comes after WaitFor because Sync can return only while the GUI thread processes
  // events; joining first would leave both threads waiting on each other.
  channel.join();
  EXPECT_TRUE(result);
  EXPECT_TRUE(ranOnUi);

  // On the GUI thread fn runs at once.
  bool direct = false;
  EXPECT_TRUE(ui.Sync([&] { direct = true; }));
  EXPECT_TRUE(direct);
}

TEST_F(QtUi, AnExceptionReachesTheCaller) {
  std::atomic<bool> caught{false};
  std::thread channel([&] {
    try {
      // The exception is thrown on the GUI thread, yet the catch below runs on the channel thread:
      // Sync carries the exception back to its caller and rethrows it there.
      ui.Sync([] { throw std::runtime_error("feil"); });
    } catch (const std::runtime_error& e) {
      caught = std::string(e.what()) == "feil";
    }
  });
  EXPECT_TRUE(WaitFor([&] { return caught.load(); }));
  channel.join();
}

TEST_F(QtUi, StopReleasesWaitingCallersWithoutRunningThem) {
  std::atomic<int> released{0};
  std::atomic<bool> ran{false};
  std::vector<std::thread> channels;
  for (int i = 0; i < 3; ++i)
    channels.emplace_back([&] {
      // Sync returns false to a caller that Stop released before fn could run.
      if (!ui.Sync([&] { ran = true; })) ++released;
    });
  // Nobody serves the queue meanwhile: the GUI thread does not run its loop.
  std::this_thread::sleep_for(100ms);
  // At this point all three callers are blocked in Sync with their calls still queued; Stop must
  // wake each one.
  ui.Stop();
  for (auto& t : channels)
    t.join();
  EXPECT_EQ(released.load(), 3);
  // Any events the released callers left queued are handled here; ran staying false shows that
  // Stop's release also keeps those calls from running later.
  QApplication::processEvents();
  EXPECT_FALSE(ran.load());
  // Once stopped, Sync and Post both return false, and StartTimer returns 0 in place of a timer
  // id.
  EXPECT_FALSE(ui.Sync([] {}));
  EXPECT_FALSE(ui.Post([] {}));
  EXPECT_EQ(ui.StartTimer(1ms, false, [] {}), 0u);
}

TEST_F(QtUi, PostedCallsRunInOrder) {
  std::vector<int> order;
  std::thread channel([&] {
    for (int i = 0; i < 5; ++i)
      EXPECT_TRUE(ui.Post([&order, i] { order.push_back(i); }));
  });
  channel.join();
  // The posted calls run only while events are processed here, in the order they were posted.
  EXPECT_TRUE(WaitFor([&] { return order.size() == 5; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(QtUi, TimersFireOnTheGuiThreadUntilStopped) {
  int once = 0, repeated = 0;
  bool onUi = true;
  // A one-shot timer (false); its id is not kept.
  ui.StartTimer(5ms, false, [&] { ++once; });
  // A repeating timer (true); the id it returns is what StopTimer takes later.
  auto id = ui.StartTimer(5ms, true, [&] {
    ++repeated;
    onUi = onUi && ui.IsUiThread();
  });
  // At a 5 ms interval, three repeats take at least about 15 ms, long enough for the one-shot
  // timer to have fired exactly once.
  EXPECT_TRUE(WaitFor([&] { return repeated >= 3; }));
  EXPECT_EQ(once, 1);
  EXPECT_TRUE(onUi);

  // Stopped from a channel thread: no callback afterwards.
  std::thread([&] { ui.StopTimer(id); }).join();
  // StopTimer has already returned on the other thread; any firing after this point would raise
  // repeated above seen during the 50 ms of pumped events below.
  const int seen = repeated;
  WaitFor([] { return false; }, 50ms);
  EXPECT_EQ(repeated, seen);

  // Started from a channel thread.
  std::atomic<int> fromThread{0};
  // A timer started from a channel thread still fires on the GUI thread, once events are
  // processed.
  std::thread([&] { ui.StartTimer(1ms, false, [&] { ++fromThread; }); }).join();
  EXPECT_TRUE(WaitFor([&] { return fromThread == 1; }));
}

TEST_F(QtUi, AChannelsQuestionIsARealBoxOnTheGuiThread) {
  // QtOperator shows its questions through ui, so a channel thread's AskYesNo becomes a Sync call
  // onto the GUI thread.
  QtOperator op(ui);
  std::atomic<int> answer{-1};
  // The box runs its own loop on the GUI thread; the test looks at it from
  // a timer inside that loop.
  QString title, text;
  int answerWhileShown = -2;
  QTimer looker;
  // The box's exec runs a nested event loop, which also drives this timer, so the handler sees the
  // box while it is open.
  QObject::connect(&looker, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    // The timer is stopped as soon as a box is found, so this handler reads and clicks only one
    // box.
    looker.stop();
    title = box->windowTitle();
    text = box->text();
    // answer is still -1 here, which shows that the channel thread is blocked until the box is
    // answered.
    answerWhileShown = answer.load();
    box->button(QMessageBox::Yes)->click();
  });
  looker.start(5);
  // The "\r" in the text comes out as "\n" in the box, as the check of text below shows.
  std::thread channel([&] { answer = op.AskYesNo("Avslutte Rul-Tavo", "Avslutte\r\rlikevel ?"); });
  // WaitFor's event processing delivers the Sync call that opens the box, and serves the box's
  // loop until Yes is clicked.
  EXPECT_TRUE(WaitFor([&] { return answer.load() != -1; }));
  channel.join();
  EXPECT_EQ(title, QStringLiteral("Avslutte Rul-Tavo"));
  EXPECT_EQ(text, QStringLiteral("Avslutte\n\nlikevel ?"));
  EXPECT_EQ(answerWhileShown, -1) << "the channel waits for the answer";
  // Yes is returned as 1; after the Stop below, AskYesNo returns 0.
  EXPECT_EQ(answer.load(), 1);

  // Once the UI thread has stopped, a question is answered No at once.
  ui.Stop();
  // No event pumping is needed before the join: after Stop, AskYesNo returns 0 at once without
  // opening a box.
  std::thread late([&] { answer = op.AskYesNo("Sp\xF8rsm\xE5l", "Ja ?"); });
  late.join();
  EXPECT_EQ(answer.load(), 0);
}

TEST_F(QtUi, TheChannelMessageWindowStaysOnTopUntilEmptied) {
  QtOperator op(ui);
  // The window appears only after the GUI thread processes the queued call, hence the wait below.
  std::thread([&] { op.ShowChannelMessage(3, "Verkt\xF8y mangler", true); }).join();
  // ASSERT ends the test before window is used if the window never appeared.
  ASSERT_TRUE(WaitFor([&] { return op.ChannelMessageWindow(3) != nullptr; }));
  QWidget* window = op.ChannelMessageWindow(3);
  // The label is looked up by its object name "text".
  auto* label = window->findChild<QLabel*>(QStringLiteral("text"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), QString::fromUtf8("Verktøy mangler"));
  EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  // Its look: a blue window 330 x 45 around a white label 313 x 29 with
  // bold red text 24 pixels high.
  EXPECT_EQ(window->size(), QSize(330, 45));
  EXPECT_EQ(window->palette().color(QPalette::Window), QColor(Qt::blue));
  EXPECT_EQ(label->size(), QSize(313, 29));
  EXPECT_EQ(label->palette().color(QPalette::Window), QColor(Qt::white));
  EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::red));
  EXPECT_TRUE(label->font().bold());
  EXPECT_EQ(label->font().pixelSize(), 24);
  // Each machine number has its own message window; machine 4 was never shown one.
  EXPECT_EQ(op.ChannelMessageWindow(4), nullptr);
  // An empty text with false removes machine 3's window, again only after events are processed.
  std::thread([&] { op.ShowChannelMessage(3, "", false); }).join();
  EXPECT_TRUE(WaitFor([&] { return op.ChannelMessageWindow(3) == nullptr; }));
}

TEST(QtText, FiltersAndLineBreaks) {
  // Each description|pattern pair becomes one Qt filter. The pattern also gets its case variants:
  // *.NC becomes "*.NC *.nc", and *.Bak becomes "*.Bak *.BAK *.bak". *.* is left as it is.
  EXPECT_EQ(ToQtFilters("CNC-programmer (*.NC)|*.NC|Backup programmer (*.BAK)|*.Bak|Alle filer "
                        "(*.*)|*.*"),
            (QStringList{"CNC-programmer (*.NC *.nc)", "Backup programmer (*.Bak *.BAK *.bak)",
                         "Alle filer (*.*)"}));
  // ToQt turns each "\r" into "\n" and carries single-byte text over to QString, as the UTF-8
  // expectation shows.
  EXPECT_EQ(ToQt("CNC-overf\xF8ringen vil bli stoppet.\r\rAvslutte likevel ?"),
            QString::fromUtf8("CNC-overføringen vil bli stoppet.\n\nAvslutte likevel ?"));
  // FromQt reverses that conversion, back to the single-byte form.
  EXPECT_EQ(FromQt(QString::fromUtf8("Kjører")), "Kj\xF8rer");
}

}  // namespace
}  // namespace tavo
