// SPDX-License-Identifier: Apache-2.0
// The figures of a soak run: resources read from /proc, the totals of the
// controllers' and workers' tallies (with those of processes killed on the
// way), the interval lines and the final figures.
#include <dirent.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <set>

#include "SoakRun.h"

namespace soak {
namespace {

// Turns a count over a span into a rate. A span of zero or less gives 0 instead of a division by
// zero, so a report made at the very moment of the previous one still prints a number.
double PerSecond(std::uint64_t count, double seconds) {
  return seconds > 0 ? static_cast<double>(count) / seconds : 0;
}

// Writes four fields in a fixed order, separated by spaces, with 0 for a cause the totals lack, so
// the set of fields is the same on each call. The fields carry no side prefix here; Final adds it.
std::string MissingOf(const std::map<std::string, std::uint64_t>& totals) {
  std::string fields;
  for (const char* cause :
       {"missing_ended", "missing_timeout", "missing_refused", "missing_noreply"}) {
    const auto found = totals.find(cause);
    fields += std::string(fields.empty() ? "" : " ") + cause + "=" +
              std::to_string(found == totals.end() ? 0 : found->second);
  }
  return fields;
}

}  // namespace

// Growth in percent of the warm value: 200 to 230 gives 15, while 230 to 200 gives 0, as shrinking
// never counts as drift. Without a positive warm value there is no base to compare with, and the
// result is 0.
double Growth(long warm, long last) {
  if (warm <= 0) return 0;
  return std::max(0.0, 100.0 * static_cast<double>(last - warm) / static_cast<double>(warm));
}

// The span at the end comes from the two `at` values. For a pair made by Drift, it runs from the
// start of the first third to the start of the last third, not over all the samples.
std::string Run::Describe(const Sample& warm, const Sample& last) {
  return "rss_kib " + std::to_string(warm.rssKib) + " -> " + std::to_string(last.rssKib) +
         " (anonymous " + std::to_string(warm.anonKib) + " -> " + std::to_string(last.anonKib) +
         ")" + ", threads " + std::to_string(warm.threads) + " -> " + std::to_string(last.threads) +
         ", fds " + std::to_string(warm.fds) + " -> " + std::to_string(last.fds) + " over " +
         Fixed(static_cast<double>(last.at - warm.at) / 1e9) + " s";
}

// Compares the peaks of the first and last thirds of the samples kept after the warm-up, so that a
// momentary dip or rise at either end decides nothing alone. With 10 samples a third is 3: samples
// 0 to 2 stand against 7 to 9, and the middle four are ignored. Fewer than three samples, or less
// than 10 s between the first and the last, give no result.
std::optional<std::pair<Run::Sample, Run::Sample>> Run::Drift(const Watched& watched) {
  const std::vector<Sample>& samples = watched.afterWarmup;
  if (samples.size() < 3 || samples.back().at - samples.front().at < 10 * kSecond) return {};
  const std::size_t third = samples.size() / 3;
  auto peak = [&](std::size_t from, std::size_t to) {
    Sample top;
    // The time is that of the range's first sample. Each field below takes its own maximum, so the
    // result may combine values from different moments.
    top.at = samples[from].at;
    for (std::size_t i = from; i < to; ++i) {
      top.heapUsedKib = std::max(top.heapUsedKib, samples[i].heapUsedKib);
      top.heapFreeKib = std::max(top.heapFreeKib, samples[i].heapFreeKib);
      top.rssKib = std::max(top.rssKib, samples[i].rssKib);
      top.anonKib = std::max(top.anonKib, samples[i].anonKib);
      top.threads = std::max(top.threads, samples[i].threads);
      top.fds = std::max(top.fds, samples[i].fds);
    }
    return top;
  };
  return std::make_pair(peak(0, third), peak(samples.size() - third, samples.size()));
}

// Adds a tally's counts to `into`, which keeps what it already holds. Inject uses it to save the
// counts of a process it is about to kill, and Sum to add the live tallies. Tallies are
// cumulative, so carrying the same one into the same map twice would count its frames twice.
void Run::Carry(const std::map<std::string, std::string>& tally,
                std::map<std::string, std::uint64_t>& into) {
  // Adding these up would give no meaningful total: a maximum, for instance, is not a sum. The
  // histogram and the per-worker counts are merged separately, through HistogramOf and PerWorker.
  // A new tally field that is not a count belongs in this set.
  static const std::set<std::string> notCounts = {"t",       "hist",     "per_worker", "max_us",
                                                  "imax_us", "sessions", "worker"};
  for (const auto& [name, value] : tally) {
    if (notCounts.count(name) == 0) into[name] += std::strtoull(value.c_str(), nullptr, 10);
  }
}

// A status field that cannot be read becomes 0, and so does the descriptor count if the directory
// cannot be opened. A live process has at least one thread, so SampleAll takes 0 threads to mean
// that the process is gone.
Run::Sample Run::Measure(pid_t pid, std::int64_t now) {
  Sample sample;
  sample.at = now;
  sample.rssKib = process_test::StatusField(pid, "VmRSS").value_or(0);
  sample.anonKib = process_test::StatusField(pid, "RssAnon").value_or(0);
  sample.threads = process_test::StatusField(pid, "Threads").value_or(0);
  if (DIR* fds = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (const dirent* entry = ::readdir(fds)) sample.fds += entry->d_name[0] != '.' ? 1 : 0;
    ::closedir(fds);
  }
  return sample;
}

void Run::SampleAll(std::int64_t now) {
  lastSampleNs_ = now;
  // The drift samples may start later than the general warm-up, when driftFromS is set. Both
  // limits are measured below from each process's own `started`, not from the start of the run.
  const auto warmup = static_cast<std::int64_t>(
      (config_.driftFromS > 0 ? config_.driftFromS : config_.warmupS) * 1e9);
  auto sample = [&](Watched& watched) {
    // A process killed on purpose is skipped, and so is a controller between its kill and its
    // restart, when Inject has moved its process away.
    if (!watched.process || watched.expectedEnd || !watched.process->Running()) return;
    const Sample taken = Measure(watched.process->Pid(), now);
    // The process can end between the check above and the reading of /proc. Its empty sample must
    // not replace `last`, which the reports and the final figures use.
    if (taken.threads == 0) return;
    // Two separate marks: `afterWarmup` collects each sample past the drift limit, while
    // `atWarmup` keeps just the first one past warmupS, whatever driftFromS says.
    if (now - watched.started >= warmup) watched.afterWarmup.push_back(taken);
    if (!watched.atWarmup &&
        now - watched.started >= static_cast<std::int64_t>(config_.warmupS * 1e9))
      watched.atWarmup = taken;
    watched.last = taken;
  };
  sample(controller_.watched);
  for (Worker& worker : workers_) {
    sample(worker.watched);
    // What the worker's allocator held at its last tally, beside its RSS.
    if (!worker.watched.afterWarmup.empty() && worker.watched.afterWarmup.back().at == now) {
      // The test on `at` makes sure that the newest sample was taken in this round. If the worker
      // was skipped, its older sample keeps the heap figures it was given then.
      worker.watched.afterWarmup.back().heapUsedKib = Field(worker.watched.tally, "heap_used_kib");
      worker.watched.afterWarmup.back().heapFreeKib = Field(worker.watched.tally, "heap_free_kib");
    }
  }
}

// Each total is the carried part, from processes killed on the way, plus the live process's tally.
// The two are added without a check, so a count must stand in just one of them.
Run::Totals Run::Sum() const {
  Totals totals;
  const Controller& controller = controller_;
  for (const auto& [name, count] : controller.carried) totals.controller[name] += count;
  Carry(controller.watched.tally, totals.controller);
  totals.histogram.Merge(controller.carriedHistogram);
  totals.histogram.Merge(HistogramOf(controller.watched.tally));
  for (const auto& [id, count] : controller.carriedPerWorker) totals.perWorker[id] += count;
  for (const auto& [id, count] : PerWorker(controller.watched.tally)) totals.perWorker[id] += count;
  for (const Worker& worker : workers_) {
    for (const auto& [name, count] : worker.carried) totals.worker[name] += count;
    Carry(worker.watched.tally, totals.worker);
  }
  return totals;
}

// Prints one line for the time since the previous report, from the difference between two sums.
// Rates and round trips cover that interval; the lost and reported frames are totals since the
// start.
void Run::Report(std::int64_t now) {
  const Totals totals = Sum();
  const double seconds = static_cast<double>(now - lastReportNs_) / 1e9;
  const Histogram interval = lastReport_.histogram.Since(totals.histogram, 0);
  std::vector<double> rates;
  for (const Worker& worker : workers_) {
    const auto found = totals.perWorker.find(worker.id);
    const auto before = lastReport_.perWorker.find(worker.id);
    // A worker absent from either sum counts as 0 there. The subtraction is unsigned, so it relies
    // on totals that never fall: 1200 after 1000 gives 200, or 20 a second over 10 s.
    const std::uint64_t count = (found == totals.perWorker.end() ? 0 : found->second) -
                                (before == lastReport_.perWorker.end() ? 0 : before->second);
    rates.push_back(PerSecond(count, seconds));
  }
  std::sort(rates.begin(), rates.end());
  auto delta = [&](const std::string& name) {
    const auto now = totals.controller.find(name);
    const auto then = lastReport_.controller.find(name);
    return (now == totals.controller.end() ? 0 : now->second) -
           (then == lastReport_.controller.end() ? 0 : then->second);
  };
  auto total = [&](const std::string& name) {
    const auto found = totals.controller.find(name);
    return found == totals.controller.end() ? 0 : found->second;
  };
  std::string line = "interval t_s=" + Fixed(static_cast<double>(now - startNs_) / 1e9) +
                     " fps=" + Fixed(PerSecond(delta("acked"), seconds));
  // The rates are sorted, so the ends are the extremes. With an even number of workers the median
  // is the upper of the middle two: index 2 of 4.
  if (!rates.empty()) {
    line += " fps_worker_min=" + Fixed(rates.front()) +
            " fps_worker_median=" + Fixed(rates[rates.size() / 2]) +
            " fps_worker_max=" + Fixed(rates.back());
  }
  // The histogram holds microseconds, hence the division by 1000. The lost count is the raw one;
  // Final takes off the frames that a worker named.
  line += " rtt_p50_ms=" + Fixed(interval.Quantile(0.5) / 1000) +
          " rtt_p99_ms=" + Fixed(interval.Quantile(0.99) / 1000) + " rtt_max_ms~" +
          Fixed(interval.Quantile(1.0) / 1000) + " lost_silent=" + std::to_string(total("lost")) +
          " reported=" +
          std::to_string(total("reported_closed") + total("reported_timeout") +
                         total("reported_other"));
  if (const auto& last = controller_.watched.last) {
    line += " ctl_rss_kib=" + std::to_string(last->rssKib) +
            " ctl_threads=" + std::to_string(last->threads) +
            " ctl_fds=" + std::to_string(last->fds);
  }
  // Memory is summed over the workers, but threads and descriptors are maxima, so that one
  // worker's leak is not hidden among the others. A worker that SampleAll skipped counts with the
  // last sample it has.
  long rss = 0, anon = 0, threads = 0, fds = 0;
  for (const Worker& worker : workers_) {
    if (!worker.watched.last) continue;
    rss += worker.watched.last->rssKib;
    anon += worker.watched.last->anonKib;
    threads = std::max(threads, worker.watched.last->threads);
    fds = std::max(fds, worker.watched.last->fds);
  }
  line += " wrk_rss_kib_sum=" + std::to_string(rss) + " wrk_anon_kib_sum=" + std::to_string(anon) +
          " wrk_threads_max=" + std::to_string(threads) + " wrk_fds_max=" + std::to_string(fds);
  std::cout << line << std::endl;
  // The new baseline is set only after the line is built: set earlier, it would make each
  // difference above 0. Sums and time must move together, or the next rates would be wrong.
  lastReport_ = totals;
  lastReportNs_ = now;
}

// Builds the final figures from the totals, the faults, the resource samples and the processes'
// error files, and prints the details behind them on the way. The round trips and the steady rate
// rest on values that earlier phases stored.
Figures Run::Final() {
  Figures figures;
  figures.seconds = seconds_;
  const Totals totals = Sum();
  auto controller = [&](const std::string& name) {
    const auto found = totals.controller.find(name);
    return found == totals.controller.end() ? std::uint64_t{0} : found->second;
  };
  auto worker = [&](const std::string& name) {
    const auto found = totals.worker.find(name);
    return found == totals.worker.end() ? std::uint64_t{0} : found->second;
  };
  figures.sent = controller("sent");
  figures.acked = controller("acked");
  // Counts the frames answered without an acknowledgement that a worker nevertheless named.
  for (const std::string& frame : answeredUnacked_) {
    figures.lostNamedByWorker += namedByWorkers_.count(frame);
  }
  // The minimum keeps the unsigned result from wrapping: 2 lost and 3 named give 0, not a huge
  // number.
  figures.lost = controller("lost") - std::min(controller("lost"), figures.lostNamedByWorker);
  figures.corrupt = controller("corrupt");
  figures.jobMismatch = controller("job_mismatch");
  figures.reportedClosed = controller("reported_closed");
  figures.reportedTimeout = controller("reported_timeout");
  figures.reportedOther = controller("reported_other");
  figures.lateAcks = controller("late_acks");
  figures.bytesOut = controller("bytes_out");
  figures.overlong = static_cast<std::uint64_t>(overlong_);
  figures.lostWithController = controller("lost_with_controller");
  figures.workerBad = worker("bad");
  figures.reconnects = worker("reconnects");
  figures.controllerMissing = MissingOf(totals.controller);
  figures.workerMissing = MissingOf(totals.worker);
  // The one field per side: "ctl_missing_ended=..." and so on.
  for (std::string* missing : {&figures.controllerMissing, &figures.workerMissing}) {
    // The prefix goes before each field but the first, giving "missing_ended=3
    // ctl_missing_timeout=0". The string therefore reads evenly only when printed after a "ctl_"
    // or "wrk_".
    const std::string prefix = missing == &figures.controllerMissing ? " ctl_" : " wrk_";
    std::string joined;
    std::istringstream fields(*missing);
    std::string field;
    while (fields >> field) joined += (joined.empty() ? "" : prefix) + field;
    *missing = joined;
  }
  // ExitWithStoppedController stores its histogram before it stops the controller, so round trips
  // stretched by that phase stay out. If it did not run, the full totals serve.
  figures.roundTrips = endHistogram_ ? *endHistogram_ : totals.histogram;
  std::vector<double> rates;
  for (const Worker& one : workers_) {
    const auto found = totals.perWorker.find(one.id);
    rates.push_back(PerSecond(found == totals.perWorker.end() ? 0 : found->second, seconds_));
  }
  std::sort(rates.begin(), rates.end());
  if (!rates.empty()) {
    figures.perWorkerMin = rates.front();
    figures.perWorkerMedian = rates[rates.size() / 2];
    figures.perWorkerMax = rates.back();
  }
  figures.hung = hung_;
  figures.orphanLate = orphanLate_;
  // Nanoseconds, or -1 once a chosen worker failed to exit in its time; later exits do not
  // overwrite the -1.
  figures.orphanExitMax = static_cast<double>(orphanExitMaxNs_);
  figures.crashes = crashes_;
  figures.unexpectedCloses = unexpectedCloses_;
  figures.unexpectedTimeouts = unexpectedTimeouts_;

  // Each kind gets an entry first, so one without any fault in this run still appears, with empty
  // figures.
  for (const FaultKind kind : kFaultKinds) figures.faults[kind] = {};
  for (const FaultKind kind : kNetworkFaultKinds) figures.faults[kind] = {};
  for (const Fault& fault : faults_) {
    FaultFigures& f = figures.faults[fault.kind];
    // A fault that found no fitting target before the end. Only a scheduled one counts as skipped;
    // a random one is merely printed.
    if (fault.injected == 0) {
      if (fault.scheduled) ++f.skipped;
      std::cout << "not injected: " << Name(fault.kind) << " on " << sites_[fault.site].name
                << (fault.scheduled ? " (scheduled)" : " (random)") << std::endl;
      continue;
    }
    ++f.injected;
    if (!fault.NoticedInTime()) ++f.late;
    if (!fault.RecoveredInTime()) ++f.unrecovered;
    if (fault.linkCut) ++f.linkCuts;
    f.cuts += fault.cuts;
    if (fault.kind == FaultKind::kLoss && fault.flowed == 0) ++f.dry;
    f.noticeMax = std::max(f.noticeMax, static_cast<double>(fault.NoticeNs()));
    f.recoverMax = std::max(f.recoverMax, static_cast<double>(fault.RecoverNs()));
    std::cout << fault.Describe() << std::endl;
  }

  // Drift: for the controller, and for the workers taken together.
  const Watched& one = controller_.watched;
  if (one.last) {
    figures.controllerRssKib = one.last->rssKib;
    figures.controllerThreads = one.last->threads;
    figures.controllerFds = one.last->fds;
  }
  if (const auto drift = Drift(one)) {
    const auto& [warm, last] = *drift;
    std::cout << "resources controller: " << Describe(warm, last) << std::endl;
    figures.driftRss = Growth(warm.rssKib, last.rssKib);
    figures.driftAnon = Growth(warm.anonKib, last.anonKib);
    figures.driftThreads = Growth(warm.threads, last.threads);
    figures.driftFds = Growth(warm.fds, last.fds);
  }
  long anonAtWarmup = 0, anonAtEnd = 0;
  for (const Worker& one : workers_) {
    // A worker lacking either sample is left out of both sums. Counted in one alone, it would look
    // like growth or hide it.
    if (!one.watched.atWarmup || !one.watched.last) continue;
    anonAtWarmup += one.watched.atWarmup->anonKib;
    anonAtEnd += one.watched.last->anonKib;
  }
  figures.workerAnonSinceWarmup = Growth(anonAtWarmup, anonAtEnd);
  Sample warm, last;
  // Adds up the workers' peaks and compares the sums, so one worker's growth is diluted: among ten
  // at 1000 KiB, one that gains 100 makes 1%. The current memory is added before the drift is
  // tested, so it includes workers with too few samples.
  for (const Worker& one : workers_) {
    if (one.watched.last) figures.workerRssKib += one.watched.last->rssKib;
    const auto drift = Drift(one.watched);
    if (!drift) continue;
    warm.rssKib += drift->first.rssKib;
    warm.threads += drift->first.threads;
    warm.fds += drift->first.fds;
    last.rssKib += drift->second.rssKib;
    warm.anonKib += drift->first.anonKib;
    last.anonKib += drift->second.anonKib;
    last.threads += drift->second.threads;
    last.fds += drift->second.fds;
    warm.heapUsedKib += drift->first.heapUsedKib;
    warm.heapFreeKib += drift->first.heapFreeKib;
    last.heapUsedKib += drift->second.heapUsedKib;
    last.heapFreeKib += drift->second.heapFreeKib;
    // Zero means not set yet; a plain minimum would stay at 0. The printed span thus runs from the
    // earliest start to the latest one.
    warm.at = warm.at == 0 ? drift->first.at : std::min(warm.at, drift->first.at);
    last.at = std::max(last.at, drift->second.at);
  }
  std::cout << "resources workers: " << Describe(warm, last) << "; heap used " << warm.heapUsedKib
            << " -> " << last.heapUsedKib << " KiB, kept free " << warm.heapFreeKib << " -> "
            << last.heapFreeKib << " KiB" << std::endl;
  figures.workerHeapUsedWarmKib = warm.heapUsedKib;
  figures.workerHeapUsedLastKib = last.heapUsedKib;
  figures.workerHeapFreeWarmKib = warm.heapFreeKib;
  figures.workerHeapFreeLastKib = last.heapFreeKib;
  // The rate between the two stored marks, leaving out the warm-up. It is 0 unless the warm mark
  // was set and the end mark lies after it.
  figures.steadyFps = endNs_ > warmNs_ && warmNs_ > 0
                          ? static_cast<double>(endAcked_ - warmAcked_) /
                                (static_cast<double>(endNs_ - warmNs_) / 1e9)
                          : 0;
  // The controller's drift is already in these fields, so each ends as the worse of the two sides:
  // 3% and 7% give 7%.
  figures.driftRss = std::max(figures.driftRss, Growth(warm.rssKib, last.rssKib));
  figures.driftAnon = std::max(figures.driftAnon, Growth(warm.anonKib, last.anonKib));
  figures.driftThreads = std::max(figures.driftThreads, Growth(warm.threads, last.threads));
  figures.driftFds = std::max(figures.driftFds, Growth(warm.fds, last.fds));
  figures.inprocessFps = InProcessFps();

  // The reports the processes wrote, and the kinds among them.
  std::map<std::string, int> kinds;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    if (entry.path().extension() != ".err") continue;
    std::istringstream lines(process_test::Process::ReadFile(entry.path().string()));
    std::string line;
    while (std::getline(lines, line)) {
      if (line.find("FATAL") == std::string::npos) continue;
      ++figures.fatalReports;
      std::string kind;
      // Digits become '#' so that reports differing only in a process id or a time fall under one
      // kind. Each digit gives its own sign, so numbers of different lengths still make separate
      // kinds, as do differences within the first 120 characters; anything after those is ignored.
      for (const char c : line.substr(0, 120)) kind += (c >= '0' && c <= '9') ? '#' : c;
      ++kinds[kind];
    }
  }
  for (const auto& [kind, count] : kinds) std::cout << "report x" << count << ": " << kind << "\n";
  return figures;
}

}  // namespace soak
