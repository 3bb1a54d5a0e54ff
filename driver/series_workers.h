// The worker processes of a series: each is forked once and fits one pattern after another as the
// series hands them out through a pipe, answering through another, so that a pattern costs no
// process start and the series' own process does no more than hand out and collect. A worker that
// dies (a signal, an exit) ends the pattern it held with its status; a new worker takes its place.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <vector>

namespace driver {

// A pattern handed to a worker: its place in the series, and the place of the pattern whose lines
// it starts from (-1: none).
struct WorkerTask {
  int pattern = 0;
  int startingFrom = -1;
};

// A pattern that a worker has ended, with the exit status of its run.
struct WorkerResult {
  int pattern = 0;
  int exitStatus = 0;
};

// Fits one pattern in a worker; returns the exit status of its run.
using WorkerFit = std::function<int(const WorkerTask& task)>;

struct SeriesWorker {
  pid_t pid = 0;      // 0: no process in this place
  int taskPipe = -1;  // the series writes tasks
  int resultPipe = -1;
  int pattern = -1;  // the pattern it fits now; -1: idle
};

struct SeriesWorkers {
  std::vector<SeriesWorker> workers;
  sigset_t workerMask{};      // the signal mask a worker runs with
  int signalDescriptor = -1;  // the ending signals and SIGCHLD of the series, read as data
};

// Sets up count places for workers (started as they are first needed) that receive the signals
// of waitedFor as data; false, with errno, when that cannot be done.
bool PrepareWorkers(SeriesWorkers& pool, int count, const sigset_t& waitedFor, const sigset_t& workerMask);

// Hands the task to an idle worker, starting one in its place when none runs there; false, with
// errno, when no worker can take it.
bool HandOut(SeriesWorkers& pool, const WorkerTask& task, const WorkerFit& fit);

// The number of workers that fit a pattern now.
int BusyWorkers(const SeriesWorkers& pool);

// Waits up to timeoutMs for results; returns those that came, and sets endingSignal to an ending
// signal that reached the series (0: none).
std::vector<WorkerResult> CollectResults(SeriesWorkers& pool, int timeoutMs, int& endingSignal);

// Passes the ending signal to every worker and waits for them.
void StopWorkers(SeriesWorkers& pool, int signalNumber);

// Tells every worker that no more patterns come, and waits for them to end.
void FinishWorkers(SeriesWorkers& pool);

}  // namespace driver
