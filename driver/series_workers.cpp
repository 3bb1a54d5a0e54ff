/*
 * Runs a pool of forked worker processes, each joined to the series by a task pipe and a result
 * pipe. PrepareWorkers only reserves places; HandOut forks a worker when no idle one is left, and
 * CollectResults polls the busy workers' pipes together with a signal descriptor. The pool state
 * turns on two fields: pid 0 marks a free place, and pattern -1 an idle worker. The end of a pipe
 * serves as a message in both directions: a closed task pipe tells a worker to finish, and a
 * closed result pipe tells the series that the worker has ended. StopWorkers or FinishWorkers ends
 * the pool and waits for its processes.
 */
#include "driver/series_workers.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "records/fatal_input_error.h"
#include "records/temporary_files.h"

namespace driver {
namespace {

// A pipe may deliver fewer bytes than asked for, so reading goes on until the whole struct is
// there. The end of the pipe gives false, even in the middle of a struct. Raw structs can be sent
// this way because a forked worker shares their layout.
bool ReadWhole(int descriptor, void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  for (std::size_t done = 0; done < size;) {
    const ssize_t got = read(descriptor, bytes + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool WriteWhole(int descriptor, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  for (std::size_t done = 0; done < size;) {
    const ssize_t put = write(descriptor, bytes + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

// Resetting to -1 makes a second call harmless; otherwise it could close an unrelated descriptor
// that had been given the same number.
void CloseIfOpen(int& descriptor) {
  if (descriptor >= 0) close(descriptor);
  descriptor = -1;
}

// A worker killed by signal 9 gives kExitSignalBase + 9, which keeps deaths by signal apart from
// ordinary exit statuses.
int ExitStatusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return records::kExitSignalBase + WTERMSIG(waitStatus);
  return records::kExitFatalInput;
}

// In a new worker: it keeps only its own ends of its own pipes, and fits the patterns it is handed
// until the series closes its task pipe.
[[noreturn]] void RunWorker(SeriesWorkers& pool, int taskEnd, int resultEnd, const WorkerFit& fit) {
  // The fork copied the series' ends of the other workers' pipes. If a copied write end stayed
  // open here, another worker would not see its task pipe end when the series closes it, and
  // FinishWorkers would wait for it in vain. This worker's own place is still empty in the copy,
  // as StartWorker fills it only in the parent.
  for (SeriesWorker& other : pool.workers) {
    CloseIfOpen(other.taskPipe);
    CloseIfOpen(other.resultPipe);
  }
  CloseIfOpen(pool.signalDescriptor);
  // The signal mask is inherited through fork, so the worker has to set its own.
  sigprocmask(SIG_SETMASK, &pool.workerMask, nullptr);
  for (WorkerTask task; ReadWhole(taskEnd, &task, sizeof task);) {
    const WorkerResult result{task.pattern, fit(task)};
    if (!WriteWhole(resultEnd, &result, sizeof result)) break;
  }
  // Exits here instead of returning, so that the worker never runs on into the series' code.
  std::exit(records::kExitStop);
}

// Starts a worker in its place; false, with errno, when it cannot be started.
bool StartWorker(SeriesWorkers& pool, std::size_t place, const WorkerFit& fit) {
  int tasks[2];
  int results[2];
  if (pipe2(tasks, O_CLOEXEC) != 0) return false;
  if (pipe2(results, O_CLOEXEC) != 0) {
    close(tasks[0]);
    close(tasks[1]);
    return false;
  }
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t pid = fork();
  if (pid == 0) {
    close(tasks[1]);
    close(results[0]);
    RunWorker(pool, tasks[0], results[1], fit);
  }
  // Saved because the close calls that follow may change errno, which the caller is to read.
  const int forkError = errno;
  close(tasks[0]);
  // The series has to give up its copy of the write end, or the result pipe would not end when the
  // worker does.
  close(results[1]);
  if (pid < 0) {
    close(tasks[1]);
    close(results[0]);
    errno = forkError;
    return false;
  }
  pool.workers[place] = {pid, tasks[1], results[0], -1};
  return true;
}

// A worker has ended: the pattern it held ends with its status, and its place is free.
void NoteWorkerEnded(SeriesWorker& worker, int waitStatus, std::vector<WorkerResult>& results) {
  // An idle worker held no pattern, so its end adds no result.
  if (worker.pattern >= 0) results.push_back({worker.pattern, ExitStatusOf(waitStatus)});
  CloseIfOpen(worker.taskPipe);
  CloseIfOpen(worker.resultPipe);
  worker = SeriesWorker{};
}

// Reads a worker's answer; at the end of its pipe, the worker has ended and is waited for.
void ReadResult(SeriesWorker& worker, std::vector<WorkerResult>& results) {
  WorkerResult result;
  if (ReadWhole(worker.resultPipe, &result, sizeof result)) {
    results.push_back(result);
    worker.pattern = -1;
    return;
  }
  int waitStatus = 0;
  // The wait may block, but only briefly: the pipe ends when the worker closes its end, which
  // happens as it exits. NoteWorkerEnded then sets pid to 0, so ReapEndedWorkers does not wait for
  // it again.
  waitpid(worker.pid, &waitStatus, 0);
  NoteWorkerEnded(worker, waitStatus, results);
}

// Workers that ended without a word (an idle one killed, say) are waited for too.
void ReapEndedWorkers(SeriesWorkers& pool, std::vector<WorkerResult>& results) {
  // Every place is checked, because several children that end close together may raise only one
  // SIGCHLD.
  for (SeriesWorker& worker : pool.workers) {
    int waitStatus = 0;
    if (worker.pid > 0 && waitpid(worker.pid, &waitStatus, WNOHANG) == worker.pid)
      NoteWorkerEnded(worker, waitStatus, results);
  }
}

// Takes the signals that came; returns an ending one, or 0.
int TakeSignals(SeriesWorkers& pool, std::vector<WorkerResult>& results) {
  int ending = 0;
  signalfd_siginfo info{};
  // The descriptor does not block, so the loop ends once no signal is waiting. Of several ending
  // signals the first one read is kept.
  while (read(pool.signalDescriptor, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (info.ssi_signo == SIGCHLD) {
      ReapEndedWorkers(pool, results);
    } else if (ending == 0) {
      ending = static_cast<int>(info.ssi_signo);
    }
  }
  return ending;
}

}  // namespace

bool PrepareWorkers(SeriesWorkers& pool, int count, const sigset_t& waitedFor, const sigset_t& workerMask) {
  pool.workers.assign(static_cast<std::size_t>(count), SeriesWorker{});
  pool.workerMask = workerMask;
  // The caller has to keep the signals of waitedFor blocked; otherwise they take their normal
  // effect instead of arriving through the descriptor.
  pool.signalDescriptor = signalfd(-1, &waitedFor, SFD_CLOEXEC | SFD_NONBLOCK);
  return pool.signalDescriptor >= 0;
}

bool HandOut(SeriesWorkers& pool, const WorkerTask& task, const WorkerFit& fit) {
  SeriesWorker* chosen = nullptr;
  // A running idle worker is preferred to a new one, which saves a fork.
  for (SeriesWorker& worker : pool.workers) {
    if (worker.pid > 0 && worker.pattern < 0) {
      chosen = &worker;
      break;
    }
  }
  for (std::size_t place = 0; chosen == nullptr && place < pool.workers.size(); ++place) {
    if (pool.workers[place].pid != 0) continue;
    if (!StartWorker(pool, place, fit)) return false;
    chosen = &pool.workers[place];
  }
  if (chosen == nullptr) {
    // All places are busy. Nothing has been handed out, and the call can be repeated after
    // CollectResults has freed a worker.
    errno = EAGAIN;
    return false;
  }
  if (!WriteWhole(chosen->taskPipe, &task, sizeof task)) return false;
  // Set only after the whole task is written, so a failed write does not leave the worker counted
  // as busy.
  chosen->pattern = task.pattern;
  return true;
}

int BusyWorkers(const SeriesWorkers& pool) {
  int busy = 0;
  for (const SeriesWorker& worker : pool.workers) busy += worker.pattern >= 0 ? 1 : 0;
  return busy;
}

std::vector<WorkerResult> CollectResults(SeriesWorkers& pool, int timeoutMs, int& endingSignal) {
  // Entry 0 is the signal descriptor, and the null pointer beside it keeps both lists in step.
  // Idle workers are not polled; their end shows through SIGCHLD.
  std::vector<pollfd> watched = {{pool.signalDescriptor, POLLIN, 0}};
  std::vector<SeriesWorker*> watchedWorkers = {nullptr};
  for (SeriesWorker& worker : pool.workers) {
    if (worker.pattern < 0) continue;
    watched.push_back({worker.resultPipe, POLLIN, 0});
    watchedWorkers.push_back(&worker);
  }
  std::vector<WorkerResult> results;
  endingSignal = 0;
  if (poll(watched.data(), watched.size(), timeoutMs) <= 0) return results;
  // Pipes are read before signals: reaping closes a worker's pipe, and an answer already waiting
  // in it would be lost.
  for (std::size_t i = 1; i < watched.size(); ++i)
    if (watched[i].revents != 0) ReadResult(*watchedWorkers[i], results);
  if (watched[0].revents != 0) endingSignal = TakeSignals(pool, results);
  return results;
}

void StopWorkers(SeriesWorkers& pool, int signalNumber) {
  // All workers are signalled before the first wait, so they shut down side by side. Patterns
  // still being fitted yield no result.
  for (const SeriesWorker& worker : pool.workers)
    if (worker.pid > 0) kill(worker.pid, signalNumber);
  for (SeriesWorker& worker : pool.workers) {
    if (worker.pid > 0) waitpid(worker.pid, nullptr, 0);
    CloseIfOpen(worker.taskPipe);
    CloseIfOpen(worker.resultPipe);
    worker = SeriesWorker{};
  }
  CloseIfOpen(pool.signalDescriptor);
}

void FinishWorkers(SeriesWorkers& pool) {
  // Closing all task pipes first lets the workers end at the same time; each finishes the pattern
  // it holds and then reads the end of its pipe.
  for (SeriesWorker& worker : pool.workers) CloseIfOpen(worker.taskPipe);
  for (SeriesWorker& worker : pool.workers) {
    if (worker.pid > 0) waitpid(worker.pid, nullptr, 0);
    CloseIfOpen(worker.resultPipe);
    worker = SeriesWorker{};
  }
  CloseIfOpen(pool.signalDescriptor);
}

}  // namespace driver
