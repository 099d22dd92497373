/*
 * Paints the ConsoleModel's screen in a fixed-size widget and limits how often it repaints. The
 * model's listener calls ModelChanged, which starts the single-shot frame timer unless one is
 * already pending. When the timer fires, Refresh compares each line's revision with shown_ and
 * invalidates only the rectangles of changed lines. paintEvent then draws those lines character by
 * character and records the revision it painted.
 */
#include "console_view.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

namespace tavo {

ConsoleView::ConsoleView(ConsoleModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  // A fixed-pitch face at the size whose characters are 8 pixels wide. Without
  // anti-aliasing every stroke pixel carries the character's own colour.
  font_ = QFont("Courier");
  font_.setStyleHint(QFont::TypeWriter);
  font_.setFixedPitch(true);
  font_.setPixelSize(13);
  font_.setStyleStrategy(QFont::NoAntialias);
  // The cached ascent is the baseline offset used for every line in paintEvent.
  ascent_ = QFontMetrics(font_).ascent();

  // paintEvent fills its whole area itself, so Qt need not clear the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // With the model's 16 lines of 80 characters this gives 640 × 241 pixels (16 × 15 + 1).
  setFixedSize(sizeHint());

  frame_.setSingleShot(true);
  frame_.setInterval(kFrameMs);
  QObject::connect(&frame_, &QTimer::timeout, this, [this] { Refresh(); });
  // Seeding shown_ with the current revisions keeps the first Refresh from repainting lines that
  // never changed.
  for (int line = 1; line <= ConsoleModel::kLines; ++line)
    shown_[static_cast<size_t>(line - 1)] = model_.LineRevision(line);
  // The listener is removed in the destructor so the model never calls into a destroyed view.
  model_.SetListener([this] { ModelChanged(); });
}

ConsoleView::~ConsoleView() {
  model_.SetListener(nullptr);
}

QSize ConsoleView::sizeHint() const {
  return {ConsoleModel::kWidth * kCharWidth, ConsoleModel::kLines * kLineHeight + 1};
}

QColor ConsoleView::Colour(ConsoleColour colour) {
  switch (colour) {
    case ConsoleColour::kNavy:
      return QColor(0, 0, 128);
    case ConsoleColour::kBlack:
      return QColor(0, 0, 0);
    case ConsoleColour::kRed:
      return QColor(255, 0, 0);
    case ConsoleColour::kGreen:
      return QColor(0, 128, 0);
    case ConsoleColour::kBlue:
      return QColor(0, 0, 255);
  }
  // Reached only for a value outside the listed enumerators.
  return QColor(0, 0, 0);
}

QColor ConsoleView::Background() {
  return QColor(0, 255, 255);
}

QString ConsoleView::ShownLine(int line) const {
  // The model holds only printable ASCII and ÆØÅæøå, which Windows-1252 and
  // Latin-1 code alike.
  return QString::fromLatin1(model_.Line(line));
}

QRect ConsoleView::LineRect(int line) {
  return {0, (line - 1) * kLineHeight, ConsoleModel::kWidth * kCharWidth, kLineHeight + 1};
}

void ConsoleView::ModelChanged() {
  // The timer is not restarted on later changes, so a burst within 40 ms gives one frame and
  // steady traffic still repaints every 40 ms.
  if (!frame_.isActive()) frame_.start();
}

int ConsoleView::Refresh() {
  // Stopping the timer keeps a direct call from leaving a second frame pending.
  frame_.stop();
  int changed = 0;
  for (int line = 1; line <= ConsoleModel::kLines; ++line) {
    std::uint64_t revision = model_.LineRevision(line);
    if (revision == shown_[static_cast<size_t>(line - 1)]) continue;
    shown_[static_cast<size_t>(line - 1)] = revision;
    update(LineRect(line));
    ++changed;
  }
  return changed;
}

void ConsoleView::paintEvent(QPaintEvent* event) {
  ++paints_;
  QPainter painter(this);
  const QRect area = event->rect();
  painter.fillRect(area, Background());
  painter.setFont(font_);
  for (int line = 1; line <= ConsoleModel::kLines; ++line) {
    if (!LineRect(line).intersects(area)) continue;
    // What is painted now is what this frame shows.
    shown_[static_cast<size_t>(line - 1)] = model_.LineRevision(line);
    const std::string text = model_.Line(line);
    // The baseline sits one pixel below the line's top plus the ascent.
    const int y = (line - 1) * kLineHeight + 1 + ascent_;
    ConsoleColour current = ConsoleColour::kBlack;
    painter.setPen(Colour(current));
    for (size_t i = 0; i < text.size(); ++i) {
      // Spaces are skipped because the ground was already filled.
      if (text[i] == ' ') continue;
      const int column = static_cast<int>(i) + 1;
      ConsoleColour colour = model_.ColourAt(line, column);
      // The pen changes only where the colour differs from the previous character's.
      if (colour != current) {
        current = colour;
        painter.setPen(Colour(current));
      }
      painter.drawText(QPoint((column - 1) * kCharWidth, y),
                       QString(QChar(static_cast<unsigned char>(text[i]))));
    }
  }
}

void ConsoleView::mousePressEvent(QMouseEvent* event) {
  // While the console is free the operator's click starts a new line; the
  // model drops it while a machine owns the console.
  if (event->button() == Qt::LeftButton && model_.Owner() == 0)
    model_.AddText(0, true, true, "\r\n");
  QWidget::mousePressEvent(event);
}

}  // namespace tavo
