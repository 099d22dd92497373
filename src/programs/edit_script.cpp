#include "programs/edit_script.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>

namespace tavo {
namespace {

using Index = std::ptrdiff_t;

// One search: the sequences, the bound and the two arrays of furthest
// points per diagonal, shared by every box of the recursion.
class Search {
 public:
  Search(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b, std::size_t maxEdits,
         std::vector<EditRun>& script)
      : a_(a),
        b_(b),
        maxEdits_(static_cast<Index>(std::min<std::size_t>(maxEdits, PTRDIFF_MAX))),
        script_(script) {}

  bool Run() {
    Index xoff = 0, yoff = 0, xlim = Size(a_), ylim = Size(b_);
    std::size_t prefix = 0, suffix = 0;
    while (xoff < xlim && yoff < ylim && a_[xoff] == b_[yoff])
      ++xoff, ++yoff, ++prefix;
    while (xlim > xoff && ylim > yoff && a_[xlim - 1] == b_[ylim - 1])
      --xlim, --ylim, ++suffix;
    // Diagonals of the remaining box, with a guard on either side; the
    // points are kept in 32 bits.
    const Index width = (xlim - xoff) + (ylim - yoff) + 3;
    if (width > INT_MAX / 2) return false;
    diagonalBase_ = xoff - ylim - 1;
    forward_.assign(static_cast<std::size_t>(width), 0);
    backward_.assign(static_cast<std::size_t>(width), 0);
    Emit(EditRun::kEqual, prefix);
    if (!Compare(xoff, xlim, yoff, ylim)) return false;
    Emit(EditRun::kEqual, suffix);
    return true;
  }

 private:
  static Index Size(std::span<const std::uint64_t> s) { return static_cast<Index>(s.size()); }

  std::int32_t& F(Index diagonal) {
    return forward_[static_cast<std::size_t>(diagonal - diagonalBase_)];
  }
  std::int32_t& B(Index diagonal) {
    return backward_[static_cast<std::size_t>(diagonal - diagonalBase_)];
  }

  // Adds a run, joining it to the last one of the same kind.
  void Emit(EditRun::Kind kind, std::size_t count) {
    if (count == 0) return;
    if (!script_.empty() && script_.back().kind == kind)
      script_.back().count += count;
    else
      script_.push_back({kind, count});
  }

  // The script of a[xoff, xlim) against b[yoff, ylim).
  bool Compare(Index xoff, Index xlim, Index yoff, Index ylim) {
    std::size_t prefix = 0, suffix = 0;
    while (xoff < xlim && yoff < ylim && a_[xoff] == b_[yoff])
      ++xoff, ++yoff, ++prefix;
    while (xlim > xoff && ylim > yoff && a_[xlim - 1] == b_[ylim - 1])
      --xlim, --ylim, ++suffix;
    Emit(EditRun::kEqual, prefix);
    if (xoff == xlim || yoff == ylim) {
      // What is left is on one side only.
      edits_ += (xlim - xoff) + (ylim - yoff);
      if (edits_ > maxEdits_) return false;
      Emit(EditRun::kInsert, static_cast<std::size_t>(ylim - yoff));
      Emit(EditRun::kDelete, static_cast<std::size_t>(xlim - xoff));
    } else {
      // Both ends differ, so the box needs at least two edits and its
      // middle point lies strictly inside: each half needs fewer.
      Index xmid = 0, ymid = 0;
      if (!Split(xoff, xlim, yoff, ylim, xmid, ymid)) return false;
      if (!Compare(xoff, xmid, yoff, ymid) || !Compare(xmid, xlim, ymid, ylim)) return false;
    }
    Emit(EditRun::kEqual, suffix);
    return true;
  }

  // A point on a shortest path through the box, found by searching from
  // both corners at once until the two searches meet. The box's ends must
  // differ (Compare has taken off what they share). False when the path
  // needs more edits than the bound.
  bool Split(Index xoff, Index xlim, Index yoff, Index ylim, Index& xmid, Index& ymid) {
    const Index dmin = xoff - ylim, dmax = xlim - yoff;
    const Index fmid = xoff - yoff, bmid = xlim - ylim;
    Index fmin = fmid, fmax = fmid, bmin = bmid, bmax = bmid;
    const bool odd = ((fmid - bmid) & 1) != 0;
    F(fmid) = static_cast<std::int32_t>(xoff);
    B(bmid) = static_cast<std::int32_t>(xlim);
    for (Index c = 1;; ++c) {
      // Before this step the searches have not met: the path needs at
      // least 2c - 1 edits.
      if (2 * c - 1 > maxEdits_) return false;

      // One more edit from the top left, on every diagonal it can reach.
      if (fmin > dmin)
        F(--fmin - 1) = -1;
      else
        ++fmin;
      if (fmax < dmax)
        F(++fmax + 1) = -1;
      else
        --fmax;
      for (Index d = fmax; d >= fmin; d -= 2) {
        const Index tlo = F(d - 1), thi = F(d + 1);
        Index x = tlo >= thi ? tlo + 1 : thi;
        Index y = x - d;
        while (x < xlim && y < ylim && a_[x] == b_[y])
          ++x, ++y;
        F(d) = static_cast<std::int32_t>(x);
        if (odd && bmin <= d && d <= bmax && B(d) <= x) {
          xmid = x;
          ymid = y;
          return 2 * c - 1 <= maxEdits_;
        }
      }

      // One more edit from the bottom right.
      if (bmin > dmin)
        B(--bmin - 1) = INT32_MAX;
      else
        ++bmin;
      if (bmax < dmax)
        B(++bmax + 1) = INT32_MAX;
      else
        --bmax;
      for (Index d = bmax; d >= bmin; d -= 2) {
        const Index tlo = B(d - 1), thi = B(d + 1);
        Index x = tlo < thi ? tlo : thi - 1;
        Index y = x - d;
        while (x > xoff && y > yoff && a_[x - 1] == b_[y - 1])
          --x, --y;
        B(d) = static_cast<std::int32_t>(x);
        if (!odd && fmin <= d && d <= fmax && x <= F(d)) {
          xmid = x;
          ymid = y;
          return 2 * c <= maxEdits_;
        }
      }
    }
  }

  std::span<const std::uint64_t> a_, b_;
  Index maxEdits_;
  Index edits_ = 0;  // edits emitted so far
  std::vector<EditRun>& script_;
  Index diagonalBase_ = 0;
  std::vector<std::int32_t> forward_, backward_;
};

}  // namespace

void GroupEdits(std::vector<EditRun>& script) {
  std::vector<EditRun> out;
  out.reserve(script.size());
  std::size_t deleted = 0, inserted = 0;
  auto flush = [&] {
    if (deleted) out.push_back({EditRun::kDelete, deleted});
    if (inserted) out.push_back({EditRun::kInsert, inserted});
    deleted = inserted = 0;
  };
  for (const EditRun& run : script) {
    if (run.kind == EditRun::kDelete) {
      deleted += run.count;
    } else if (run.kind == EditRun::kInsert) {
      inserted += run.count;
    } else {
      flush();
      if (!out.empty() && out.back().kind == EditRun::kEqual)
        out.back().count += run.count;
      else
        out.push_back(run);
    }
  }
  flush();
  script.swap(out);
}

bool ShortestEditScript(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b,
                        std::size_t maxEdits, std::vector<EditRun>& script) {
  script.clear();
  if (!Search(a, b, maxEdits, script).Run()) {
    script.clear();
    return false;
  }
  GroupEdits(script);
  return true;
}

}  // namespace tavo
