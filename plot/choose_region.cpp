/*
 * Turns two cursor reads into a pair of point indexes, repeating until the pair is usable.
 * ChooseRegion draws a stretch and calls ReadEdges, which maps the reads to indexes with
 * FindRegionEdges and lets RegionProblem judge them; a zoom becomes the next stretch to draw, any
 * other result goes back to the caller. Index 0 stands for an edge not found, so a stretch must
 * start at 1 or higher. The cursor positions are kept in the plot state, so a repeated window read
 * starts where that edge was last put.
 */
#include "plot/choose_region.h"

#include "plot/cursor_reader.h"
#include "plot/plot_devices.h"
#include "plot/plot_frame.h"
#include "records/fatal_input_error.h"
#include "refine/job_file.h"

namespace plot {
namespace {

constexpr int kMinRegionPoints = 2;

bool IsExitKey(char key) { return key == 'E' || key == 'e'; }
bool IsZoomKey(char key) { return key == 'X' || key == 'x'; }

struct EdgeChoice {
  RegionEdges edges;
  bool zoom = false;
};

// Reads both edges until they make a usable region (or a usable zoom); the screen stays open.
EdgeChoice ReadEdges(PlotContext& context, const float* x, const float* y, int first, int last) {
  PlotState& state = context.state;
  for (;;) {
    context.console.PutRecord(" Select the left edge of the region (E to exit)");
    const CursorReading leftRead = ReadCursor(state, state.leftEdgeStartDeg, y[first]);
    state.leftEdgeStartDeg = leftRead.x;
    // The screen is closed before the throw, because the exception passes over the CloseScreen
    // call in ChooseRegion.
    if (IsExitKey(leftRead.key)) {
      CloseScreen();
      context.console.Clear();
      throw records::StopProgram();
    }
    context.console.WriteEmptyRecord();
    context.console.PutRecord(" Select the right edge of the region (X to exp.)");
    const CursorReading rightRead = ReadCursor(state, state.rightEdgeStartDeg, leftRead.y);
    state.rightEdgeStartDeg = rightRead.x;

    EdgeChoice choice;
    choice.edges = FindRegionEdges(x, first, last, state.leftEdgeStartDeg, state.rightEdgeStartDeg);
    choice.zoom = IsZoomKey(rightRead.key);
    const std::string_view problem = RegionProblem(choice.edges, choice.zoom);
    if (problem.empty()) return choice;
    context.console.Message(problem);
  }
}

}  // namespace

RegionEdges FindRegionEdges(const float* x, int first, int last, float leftEdgeDeg, float rightEdgeDeg) {
  RegionEdges edges;
  // With x of 10.0, 10.1 and 10.2 at indexes 1 to 3, edges at 10.05 and 10.15 give 2 and 3, while
  // an edge at 10.3 stays 0.
  for (int i = first; i <= last; ++i) {
    if (edges.left == 0 && x[i] >= leftEdgeDeg) edges.left = i;
    if (edges.right == 0 && x[i] >= rightEdgeDeg) edges.right = i;
  }
  return edges;
}

std::string_view RegionProblem(const RegionEdges& edges, bool zoom) {
  // Tested first, since a right edge of 0 would otherwise be reported as lying left of the left
  // edge.
  if (edges.left == 0 || edges.right == 0) {
    return "An edge lies beyond the last point shown: select both edges again";
  }
  if (edges.right < edges.left) return "The right edge lies left of the left edge: select both edges again";
  const int pointCount = edges.right - edges.left + 1;
  if (pointCount < kMinRegionPoints) return "A region needs at least 2 points: select both edges again";
  // Both ends count: edges 1 and 1000 make 1000 points, too many for a region but allowed for a
  // zoom, which is only drawn again.
  if (!zoom && pointCount > refine::kMaxWrittenPoints) {
    return "A region holds at most 999 points: zoom with X, or select a narrower region";
  }
  return {};
}

void ChooseRegion(PlotContext& context, const float* x, const float* y, int first, int last, int& leftEdge,
                  int& rightEdge) {
  int stretchFirst = first;
  int stretchLast = last;
  for (;;) {
    const PlotFrame frame = ComputePlotFrame(x, y, nullptr, stretchFirst, stretchLast, kModeChooseRegion);
    DrawFrame(context.state, context.console, context.pattern, frame, x, y, stretchFirst, stretchLast, false);
    const EdgeChoice choice = ReadEdges(context, x, y, stretchFirst, stretchLast);
    CloseScreen();
    if (!choice.zoom) {
      leftEdge = choice.edges.left;
      rightEdge = choice.edges.right;
      return;
    }
    // The zoomed stretch keeps the pattern's indexing.
    stretchFirst = choice.edges.left;
    stretchLast = choice.edges.right;
  }
}

}  // namespace plot
