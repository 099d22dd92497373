/*
 * Checks ConsoleView, the widget that paints a ConsoleModel's text, by feeding text into the model
 * and reading the result back two ways: as each line's shown text through ShownLine, and as pixels
 * of a grabbed image. The pixel checks go cell by cell, since every character has a fixed cell of
 * kCharWidth by kLineHeight. Ownership is tested too: a machine claims the console, and only the
 * owner's text, or the free console's text, is shown. The last two tests count repainted lines
 * through Refresh and paints through PaintCount. They show that heavy traffic waits for the frame
 * timer instead of painting on every change.
 */
#include "ui/qt/console_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <memory>
#include <set>
#include <string>

#include "qt/window_fixture.h"

// Readable failures.
static void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

namespace tavo {
namespace {

// Each test starts from an empty model with a view built over it. The view is made after
// EnsureApplication because no widget can exist without an application.
class ConsoleViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureApplication();
    view = std::make_unique<ConsoleView>(model);
  }

  // The widget as painted now.
  QImage Picture() { return view->grab().toImage().convertToFormat(QImage::Format_RGB32); }

  // The colours other than the ground inside the cell of line/column.
  static std::set<QRgb> InkIn(const QImage& picture, int line, int column) {
    std::set<QRgb> ink;
    const QRgb ground = ConsoleView::Background().rgb();
    const int x0 = (column - 1) * ConsoleView::kCharWidth;
    const int y0 = (line - 1) * ConsoleView::kLineHeight + 1;
    for (int y = y0; y < y0 + ConsoleView::kLineHeight; ++y)
      for (int x = x0; x < x0 + ConsoleView::kCharWidth; ++x)
        if (picture.pixel(x, y) != ground) ink.insert(picture.pixel(x, y));
    return ink;
  }

  // An empty console and a view of it.
  void Fresh() {
    // The old view goes first, so it is never left over a model that is replaced under it. A new
    // view is then built on the emptied model.
    view.reset();
    model = ConsoleModel{};
    view = std::make_unique<ConsoleView>(model);
  }

  void Click(Qt::MouseButton button) {
    QPointF at(20, 20);
    // Only a press is sent, with no release. sendEvent delivers it synchronously, so the view has
    // handled it when Click returns.
    QMouseEvent press(QEvent::MouseButtonPress, at, view->mapToGlobal(at), button, button,
                      Qt::NoModifier);
    QApplication::sendEvent(view.get(), &press);
  }

  // Runs the event loop until done() holds or a second has passed.
  template <class Done>
  static bool Await(Done done) {
    QElapsedTimer t;
    t.start();
    // Processes events in slices of at most 10 ms. done() is checked once more after the loop, so
    // a condition that turns true at the deadline still counts.
    while (!done() && t.elapsed() < 1000)
      QApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
  }

  ConsoleModel model;
  std::unique_ptr<ConsoleView> view;
};

TEST_F(ConsoleViewTest, CharactersArePaintedInTheColourOfPortAndDirection) {
  struct Case {
    int machine;
    bool primary, received;
    ConsoleColour colour;
  } cases[] = {
      {0, true, true, ConsoleColour::kNavy},   {1, true, true, ConsoleColour::kBlack},
      {1, true, false, ConsoleColour::kRed},   {1, false, true, ConsoleColour::kGreen},
      {1, false, false, ConsoleColour::kBlue},
  };
  for (const auto& c : cases) {
    // Machine 0 writes without claiming. Machine 1 claims before each of its cases, and claiming
    // again as the owner must succeed.
    if (c.machine != 0) {
      ASSERT_TRUE(model.Claim(c.machine, true));
    }
    model.AddText(c.machine, c.primary, c.received, "H ");
  }
  EXPECT_EQ(view->ShownLine(1), "H H H H H ");
  const QImage picture = Picture();
  // The grab is 640 by 241 pixels, and (639, 240) is its bottom-right pixel, which must stay
  // ground.
  ASSERT_EQ(picture.size(), QSize(640, 241));
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Case i's H sits in column 2i+1, e.g. case 2 (machine 1, primary, sent, red) in column 5, and
    // its blank in column 6.
    const int at = static_cast<int>(i) * 2 + 1;
    EXPECT_EQ(InkIn(picture, 1, at), std::set<QRgb>{ConsoleView::Colour(cases[i].colour).rgb()})
        << "column " << at;
    EXPECT_TRUE(InkIn(picture, 1, at + 1).empty()) << "a blank stays ground, column " << at + 1;
  }
  EXPECT_TRUE(InkIn(picture, 2, 1).empty());
  EXPECT_EQ(picture.pixel(639, 240), ConsoleView::Background().rgb());
}

TEST_F(ConsoleViewTest, CharactersSitInTheirCells) {
  model.Claim(1, true);
  model.AddText(1, true, true, "G01\r\n");
  model.AddText(1, true, true, std::string(80, 'X'));
  model.AddText(1, true, true, "Y");
  EXPECT_EQ(view->ShownLine(1), "G01[CR][LF]");
  EXPECT_EQ(view->ShownLine(2), QString(80, 'X'));
  EXPECT_EQ(view->ShownLine(3), "Y");
  const QImage picture = Picture();
  for (int column = 1; column <= 11; ++column)
    EXPECT_FALSE(InkIn(picture, 1, column).empty()) << column;
  EXPECT_TRUE(InkIn(picture, 1, 12).empty());
  EXPECT_FALSE(InkIn(picture, 2, 80).empty()) << "the last column is painted";
  EXPECT_FALSE(InkIn(picture, 3, 1).empty());
  EXPECT_TRUE(InkIn(picture, 3, 2).empty());
}

TEST_F(ConsoleViewTest, VisibleFormsOfBytes) {
  struct Case {
    std::string bytes;
    const char* shown;  // UTF-8
  } cases[] = {
      {"!#@%", "!#@%"},
      {"\xE6\xF8\xE5\xC6\xD8\xC5", "æøåÆØÅ"},
      {"[x]", "[91]x[93]"},
      {"\xE9\xA3\x7F", "[233][163][127]"},
      {std::string("\x00\x11\x13\x1B", 4), "[NUL][XON][XOFF][ESC]"},
  };
  for (const auto& c : cases) {
    ConsoleModel m;
    ConsoleView v(m);
    m.AddText(0, true, true, c.bytes);
    EXPECT_EQ(v.ShownLine(1), QString::fromUtf8(c.shown)) << c.shown;
  }
  // The Norwegian letters have glyphs of their own.
  model.AddText(0, true, true, "\xE6\xF8\xE5");
  const QImage picture = Picture();
  for (int column = 1; column <= 3; ++column)
    EXPECT_FALSE(InkIn(picture, 1, column).empty()) << column;
}

TEST_F(ConsoleViewTest, OnlyTheOwnersTextIsShown) {
  // Machine 1 holds the console, so machine 2's claim and release both fail. Text from machine 2
  // and from the free console is dropped, and so is machine 2's text after the release. Only N10
  // remains.
  ASSERT_TRUE(model.Claim(1, true));
  EXPECT_FALSE(model.Claim(2, true));
  model.AddText(2, true, true, "OTHER");
  model.AddText(0, true, true, "FREE");
  model.AddText(1, true, true, "N10");
  EXPECT_FALSE(model.Release(2));
  EXPECT_TRUE(model.Release(1));
  model.AddText(2, true, true, "LATE");
  EXPECT_EQ(view->ShownLine(1), "N10");
  EXPECT_EQ(view->ShownLine(2), "");
  const QImage picture = Picture();
  EXPECT_FALSE(InkIn(picture, 1, 3).empty());
  EXPECT_TRUE(InkIn(picture, 1, 4).empty());
}

TEST_F(ConsoleViewTest, ClickWritesALineEndOnlyWhileTheConsoleIsFree) {
  struct Case {
    int owner;
    Qt::MouseButton button;
    const char* shown;
  } cases[] = {
      {0, Qt::LeftButton, "[CR][LF]"},
      {1, Qt::LeftButton, ""},
      {0, Qt::RightButton, ""},
  };
  // A left click on a free console writes CR LF as free-console text. With an owner, or with the
  // right button, nothing is written. The click neither claims nor releases.
  for (const auto& c : cases) {
    Fresh();
    if (c.owner != 0) {
      ASSERT_TRUE(model.Claim(c.owner, true));
    }
    Click(c.button);
    EXPECT_EQ(view->ShownLine(1), c.shown) << c.owner << " " << c.button;
    EXPECT_EQ(model.Owner(), c.owner);
  }
  // The click's text is navy, and a second click starts a new line.
  Fresh();
  Click(Qt::LeftButton);
  EXPECT_EQ(view->ShownLine(1), "[CR][LF]");
  EXPECT_EQ(InkIn(Picture(), 1, 1),
            std::set<QRgb>{ConsoleView::Colour(ConsoleColour::kNavy).rgb()});
}

TEST_F(ConsoleViewTest, OnlyChangedLinesAreRepainted) {
  model.Claim(1, true);
  model.AddText(1, true, true, "A");
  EXPECT_EQ(view->Refresh(), 1);
  EXPECT_EQ(view->Refresh(), 0) << "nothing changed since";
  model.AddText(1, true, true, "\rB");  // ends line 1, starts line 2
  EXPECT_EQ(view->Refresh(), 2);
  for (int i = 0; i < 15; ++i)
    model.AddText(1, true, true, "\rL");
  EXPECT_EQ(view->Refresh(), ConsoleModel::kLines) << "a scroll moves every line";
  model.AddText(1, true, true, "x");
  EXPECT_EQ(view->Refresh(), 1);
}

TEST_F(ConsoleViewTest, HeavyTrafficIsPaintedAtTheFrameRate) {
  view->show();
  // The first paint from show() is awaited, so the count taken as "before" is stable and no frame
  // is pending.
  ASSERT_TRUE(Await([&] { return view->PaintCount() > 0; }));
  ASSERT_FALSE(view->FramePending());
  const auto before = view->PaintCount();
  model.Claim(1, true);
  QElapsedTimer sent;
  sent.start();
  for (int i = 0; i < 2000; ++i)
    model.AddText(1, true, i % 2 == 0, "G01 X10.5 Y-3\r\n");
  // Adding text only marks a frame pending; the paint waits for the frame timer.
  EXPECT_TRUE(view->FramePending());
  QApplication::processEvents();
  // (A busy host may stall this thread past the frame time.)
  if (sent.elapsed() < ConsoleView::kFrameMs / 2) {
    EXPECT_EQ(view->PaintCount(), before) << "no paint before the frame is due";
  }
  ASSERT_TRUE(Await([&] { return view->PaintCount() > before; }));
  // One more pass after the first new paint must not paint again: all 2000 changes went into a
  // single frame.
  QApplication::processEvents();
  EXPECT_EQ(view->PaintCount(), before + 1) << "2000 changes make one frame";
  EXPECT_FALSE(view->FramePending());
  EXPECT_EQ(view->Refresh(), 0) << "the frame painted everything";
}

}  // namespace
}  // namespace tavo
