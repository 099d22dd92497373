#pragma once
// The traffic console of the main window: paints the console model's 16 × 80
// character screen in fixed 8 × 15 pixel cells on an aqua ground, each
// character in the colour of its port and direction. Channels change the
// model many times a second under heavy traffic, so the view does not paint
// on every change: the first change after a quiet spell starts a frame timer,
// and when it runs out only the lines that changed since the last frame are
// repainted. A click while the console is free writes CR LF as machine 0.

#include <QColor>
#include <QFont>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>

#include "channels/base/console_model.h"

namespace tavo {

class ConsoleView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kCharWidth = 8;
  static constexpr int kLineHeight = 15;
  // Shortest time between two repaints.
  static constexpr int kFrameMs = 40;

  explicit ConsoleView(ConsoleModel& model, QWidget* parent = nullptr);
  ~ConsoleView() override;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  // The colour a character is painted in, and the ground.
  static QColor Colour(ConsoleColour colour);
  static QColor Background();
  // Line 1..16 as the window shows it.
  QString ShownLine(int line) const;
  // The area of line 1..16 on the widget.
  static QRect LineRect(int line);

  // Schedules a repaint of the lines that changed since the last frame and
  // returns how many; the frame timer calls it.
  int Refresh();
  // Whether a frame is waiting for its timer.
  bool FramePending() const { return frame_.isActive(); }
  // Paint events handled so far.
  std::uint64_t PaintCount() const { return paints_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void ModelChanged();

  ConsoleModel& model_;
  QTimer frame_;
  QFont font_;
  int ascent_ = 12;
  std::array<std::uint64_t, ConsoleModel::kLines> shown_{};
  std::uint64_t paints_ = 0;
};

}  // namespace tavo
