// SPDX-License-Identifier: Apache-2.0
#include "SoakRun.h"

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <thread>

#include "TestCertificates.h"

namespace soak {

// Reads a list such as "3:10,5:7" into {3: 10, 5: 7}. A missing field or "-" gives an empty map,
// an item without a colon is skipped, and counts of a repeated id add up; text that is not a
// number makes std::stoi or std::stoull throw.
std::map<int, std::uint64_t> PerWorker(const std::map<std::string, std::string>& tally) {
  std::map<int, std::uint64_t> counts;
  const auto found = tally.find("per_worker");
  if (found == tally.end() || found->second == "-") return counts;
  std::istringstream items(found->second);
  std::string item;
  while (std::getline(items, item, ',')) {
    const std::size_t colon = item.find(':');
    if (colon != std::string::npos) {
      counts[std::stoi(item.substr(0, colon))] += std::stoull(item.substr(colon + 1));
    }
  }
  return counts;
}

// The largest value travels in a field of its own, max_us, and is handed to Decode beside the
// encoded buckets.
Histogram HistogramOf(const std::map<std::string, std::string>& tally) {
  const auto found = tally.find("hist");
  return Histogram::Decode(found == tally.end() ? "" : found->second,
                           static_cast<double>(Field(tally, "max_us")));
}

// One key for both sides: the controller's "lost" lines and the workers' "unacknowledged" lines go
// through here, so the same frame gives the same text in both sets. Worker 2, job 7, seq 15 is "2
// 7 15"; the spaces keep 1 and 23 apart from 12 and 3.
std::string FrameKey(int worker, const std::map<std::string, std::string>& fields) {
  return std::to_string(worker) + " " + std::to_string(Field(fields, "job")) + " " +
         std::to_string(Field(fields, "seq"));
}

// Applies one command-line option and returns false for one it does not know or that lacks its
// value. A value that does not start with a number is not reported that way: the std::sto* calls
// throw.
bool Config::Set(const std::string& option) {
  // One assignment serves both flags: "--keep" sets keep to true, "--no-faults" sets faults to
  // false.
  if (option == "--keep" || option == "--no-faults") {
    (option == "--keep" ? keep : faults) = option == "--keep";
    return true;
  }
  if (option == "--netns") {
    netns = true;
    return true;
  }
  // Splits at the first '=', so a value may hold more of them: "--stall=500" has it at 7, giving
  // the name "stall" and the value "500".
  const std::size_t equals = option.find('=');
  if (option.rfind("--", 0) != 0 || equals == std::string::npos) return false;
  const std::string name = option.substr(2, equals - 2);
  const std::string value = option.substr(equals + 1);
  // The names whose values go unchanged into a 64-bit field of this object; another such option
  // needs just a row here.
  const std::map<std::string, std::int64_t*> integers = {
      {"heartbeat-interval", &heartbeatIntervalMs},
      {"heartbeat-timeout", &heartbeatTimeoutMs},
      {"call-timeout", &callTimeoutMs},
      {"stall", &stallMs},
      {"worker-budget", &workerBudget}};
  if (name == "unix") {
    unixWorkers = std::stoi(value);
  } else if (name == "tls") {
    tlsWorkers = std::stoi(value);
  } else if (name == "duration") {
    durationS = std::stod(value);
  } else if (name == "warmup") {
    warmupS = std::stod(value);
  } else if (name == "drift-from") {
    driftFromS = std::stod(value);
  } else if (name == "seed") {
    seed = std::stoull(value);
  } else if (name == "host-workers") {
    hostWorkers = std::stoi(value);
  } else if (name == "restarts") {
    restarts = std::stoi(value);
  } else if (name == "random-faults") {
    randomFaults = std::stoi(value);
  } else if (name == "inprocess") {
    inprocess = value;
  } else if (name == "worker-env") {
    // The value is itself NAME=value, split at its own first '=': "--worker-env=A=b=c" sets A to
    // "b=c". Naming a variable again replaces its earlier value.
    const std::size_t at = value.find('=');
    if (at == std::string::npos) return false;
    workerEnv[value.substr(0, at)] = value.substr(at + 1);
  } else if (name == "interval") {
    intervalS = std::stod(value);
  } else if (integers.count(name) != 0) {
    *integers.at(name) = std::stoll(value);
  } else {
    return false;
  }
  return true;
}

// The seed is read from config_, since the parameter has been moved from by then; config_ must
// therefore be declared before random_ in the class.
Run::Run(Config config) : config_(std::move(config)), random_(config_.seed) {
  // A writable array, because mkdtemp puts the folder's real name in place of the X's.
  char pattern[] = "/tmp/wirro-soak-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot make a folder");
  dir_ = pattern;
  std::filesystem::create_directories(dir_ + "/run");
  // Sets the mode whatever the umask left: everything for the owner, nothing for others. Start
  // hands this folder out as XDG_RUNTIME_DIR, which is meant to be private to its user.
  std::filesystem::permissions(dir_ + "/run", std::filesystem::perms::owner_all);
}

// The order matters: the processes go first, because they run inside the network namespaces that
// HostsDown removes and have their output files in the folder deleted last.
Run::~Run() {
  controller_.watched.process.reset();  // every process still running is killed
  workers_.clear();
  HostsDown();
  if (config_.keep) {
    Log("files kept in " + dir_);
  } else {
    std::filesystem::remove_all(dir_);
  }
}

// Starts a program and resets all that was read from the one before it in `watched`. The old tally
// is lost here, so whoever still needs its counts must have carried them over first, as Timers
// does for a process that ended by itself.
void Run::Spawn(Watched& watched, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env, const std::string& name,
                const std::string& host) {
  const std::string base = dir_ + "/" + name;
  // On a host of its own, through `ip netns exec`, which becomes the program.
  std::vector<std::string> command = args;
  if (!host.empty()) command.insert(command.begin(), {"/usr/sbin/ip", "netns", "exec", host});
  watched.process = std::make_unique<process_test::Process>(
      command[0], std::vector<std::string>(command.begin() + 1, command.end()), env, base);
  watched.out = base + ".out";
  // Reading starts at 0 because each start has a file of its own: the callers put the incarnation
  // into the name.
  watched.offset = 0;
  watched.partial.clear();
  watched.started = NowNs();
  // From here on an exit counts as a crash in Timers, unless someone sets this before ending the
  // process.
  watched.expectedEnd = false;
  watched.tally.clear();
  watched.last.reset();
  watched.afterWarmup.clear();
  watched.atWarmup.reset();
}

// Serves the first start and each restart. The controller counts as ready once OnControllerLine
// has read its "ready" line, not when the process exists.
void Run::StartController() {
  Controller& controller = controller_;
  ++controller.incarnation;
  controller.ready = false;
  std::vector<std::string> args = {
      config_.controller, std::to_string(config_.seed + controller.incarnation),
      std::to_string(config_.heartbeatIntervalMs), std::to_string(config_.heartbeatTimeoutMs),
      std::to_string(config_.callTimeoutMs)};
  // On a restart these are the endpoints of the last "ready" line, with the ports as bound, so
  // that workers still holding the old address can reconnect to it.
  args.insert(args.end(), controller.endpoints.begin(), controller.endpoints.end());
  Spawn(controller.watched, args, controller.env,
        "controller-" + std::to_string(controller.incarnation), controller.host);
  Log("start controller inc=" + std::to_string(controller.incarnation));
}

// Starts the worker's next incarnation. It counts as working again once the controller reports
// "first_ack" or "resumed" for it, and until then InjectOnHost refuses a fault on its host.
void Run::StartWorker(Worker& worker) {
  ++worker.incarnation;
  worker.working = false;
  const Site& site = sites_[worker.site];
  std::map<std::string, std::string> env = site.env;
  // Later settings win: the configured variables override the site's, and the certificate paths
  // below override both.
  for (const auto& [name, value] : config_.workerEnv) env[name] = value;
  if (site.listen.rfind("tls:", 0) == 0) {
    env["WIRRO_TLS_CERT"] = dir_ + "/worker.pem";
    env["WIRRO_TLS_KEY"] = dir_ + "/worker.key";
  }
  // The arguments are positional, so their order has to match what the worker program reads. The
  // endpoint is taken from the site at each start and thus carries the port that the controller
  // last reported.
  Spawn(
      worker.watched,
      {config_.worker, std::to_string(worker.id), site.endpoint, std::to_string(worker.incarnation),
       std::to_string(config_.seed), std::to_string(config_.heartbeatIntervalMs),
       std::to_string(config_.heartbeatTimeoutMs), std::to_string(config_.callTimeoutMs),
       std::to_string(config_.StallMs()), std::to_string(config_.workerBudget)},
      env, "worker-" + std::to_string(worker.id) + "-" + std::to_string(worker.incarnation),
      site.host);
}

// Builds the sites, starts the controller, waits until it is ready, and then starts the workers: a
// TLS site asks for port 0, so its workers have no address to connect to before the controller has
// told the bound port.
void Run::Start() {
  Log("soak seed=" + std::to_string(config_.seed) + " unix=" + std::to_string(config_.unixWorkers) +
      " tls=" + std::to_string(config_.tlsWorkers) +
      " duration_s=" + std::to_string(config_.durationS) + " dir=" + dir_);
  const std::map<std::string, std::string> common = {
      {"XDG_RUNTIME_DIR", dir_ + "/run"}, {"WIRRO_ENDPOINT", ""}, {"SOAK_DRIVER", "1"}};
  if (config_.unixWorkers > 0) {
    Site site;
    site.name = "unix";
    site.endpoint = "unix:" + dir_ + "/run/soak.sock";
    site.listen = site.endpoint;
    site.env = common;
    controller_.endpoints.push_back(site.endpoint);
    sites_.push_back(std::move(site));
  }
  controller_.env = common;
  if (config_.tlsWorkers > 0) {
    test_support::TestAuthority authority(dir_, "soak");
    // The hosts are made before the controller's certificate is issued, because the certificate
    // must name the bridge address as well when workers connect across it. Without hosts the run
    // goes on with the loopback address alone.
    const bool hosts = HostsUp();
    const auto controller = authority.Issue(
        "controller", hosts ? std::vector<std::string>{"127.0.0.1", std::string(kControllerHost)}
                            : std::vector<std::string>{"127.0.0.1"});
    const auto worker = authority.Issue("worker", {"worker.soak"});
    // Moved to fixed names, which StartWorker passes to each worker of a TLS site.
    std::filesystem::rename(worker.certificateFile, dir_ + "/worker.pem");
    std::filesystem::rename(worker.keyFile, dir_ + "/worker.key");
    Site site;
    site.name = "tls";
    site.endpoint = "tls:127.0.0.1:0";  // the port it binds, once ready
    // Keeps the address as asked for, port 0 included. OnControllerLine matches the bound
    // endpoints against it and overwrites endpoint but not listen.
    site.listen = site.endpoint;
    site.env = common;
    site.env["WIRRO_TLS_CA"] = authority.CertificateFile();
    controller_.env["WIRRO_TLS_CA"] = authority.CertificateFile();
    controller_.env["WIRRO_TLS_CERT"] = controller.certificateFile;
    controller_.env["WIRRO_TLS_KEY"] = controller.keyFile;
    controller_.endpoints.push_back(site.endpoint);
    if (hosts) {
      // The controller and its tls: workers on a host of theirs, the
      // workers of two more hosts connecting to it across the bridge.
      site.host = hostPrefix_ + "-ctl";
      controller_.host = site.host;
      // Copied before the site is moved into the list, since the two further hosts start from the
      // same settings.
      const Site tls = site;
      sites_.push_back(std::move(site));
      controller_.endpoints.push_back("tls:" + std::string(kControllerHost) + ":0");
      for (const char* name : {"part", "lossy"}) {
        Site own = tls;
        own.name = name;
        // Both hosts use the one endpoint just added on the bridge address, so they share a
        // listener and differ in name and namespace.
        own.listen = controller_.endpoints.back();
        own.endpoint = own.listen;
        own.host = hostPrefix_ + "-" + name;
        own.ownHost = true;
        sites_.push_back(std::move(own));
      }
    } else {
      sites_.push_back(std::move(site));
    }
  }
  // The registration's own endpoint is "none" when only TLS workers run.
  if (config_.unixWorkers == 0) controller_.endpoints.insert(controller_.endpoints.begin(), "none");
  StartController();
  // Polls the controller's output for up to 20 s; OnControllerLine sets ready and fills in the
  // sites' endpoints on the way.
  const auto deadline = NowNs() + 20 * kSecond;
  while (!controller_.ready && NowNs() < deadline) {
    for (const std::string& line : NewLines(controller_.watched)) OnControllerLine(line);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!controller_.ready) throw std::runtime_error("the controller did not start");
  for (std::size_t site = 0; site < sites_.size(); ++site) {
    const int count = sites_[site].ownHost          ? config_.hostWorkers
                      : sites_[site].name == "unix" ? config_.unixWorkers
                                                    : config_.tlsWorkers;
    for (int i = 0; i < count; ++i) {
      Worker worker;
      // A worker's id is its index in workers_, which the event handlers and the fault code rely
      // on when they index by id. With 4 unix and 2 tls workers and 1 on each further host, the
      // ids are 0-3, 4-5, 6 and 7.
      worker.id = static_cast<int>(workers_.size());
      worker.site = static_cast<int>(site);
      workers_.push_back(std::move(worker));
    }
  }
  for (Worker& worker : workers_) StartWorker(worker);
  // The run's clock starts here, after the controller's start-up, and planned fault times and the
  // duration count from it.
  startNs_ = NowNs();
  lastReportNs_ = startNs_;
  Plan();
}

// Returns the lines completed since the last call. The file is opened afresh and read from the
// offset on, and an unfinished last line waits in partial: "a\nb" yields "a", and a later "c\n"
// yields "bc". A file that cannot be opened yields nothing.
std::vector<std::string> Run::NewLines(Watched& watched) {
  std::vector<std::string> lines;
  std::ifstream in(watched.out, std::ios::binary);
  if (!in) return lines;
  in.seekg(static_cast<std::streamoff>(watched.offset));
  std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Counts every byte read, the unfinished line's too, because partial already holds those and
  // they must not be read again.
  watched.offset += chunk.size();
  watched.partial += chunk;
  std::size_t start = 0;
  for (std::size_t end; (end = watched.partial.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(watched.partial.substr(start, end - start));
  }
  watched.partial.erase(0, start);
  return lines;
}

// Lines are read process by process and not in the order things happened, which is why the
// handlers compare the time within an event with a fault's times.
void Run::ReadAll(std::int64_t) {
  for (const std::string& line : NewLines(controller_.watched)) OnControllerLine(line);
  for (Worker& worker : workers_) {
    for (const std::string& line : NewLines(worker.watched)) OnWorkerLine(worker, line);
  }
}

// Finds the first fault injected and not finished that aims at this worker, or at a host with it
// among the members; null if there is none. The pointer leads into faults_ and holds as long as
// that list is not resized.
Fault* Run::ActiveFaultOn(int worker) {
  for (Fault& fault : faults_) {
    if (fault.injected == 0 || fault.finished) continue;
    if (fault.worker == worker) return &fault;
    if (OnHost(fault.kind) &&
        std::find(fault.members.begin(), fault.members.end(), worker) != fault.members.end()) {
      return &fault;
    }
  }
  return nullptr;
}

// A restart of the controller touches every worker's link, so the handlers ask for it apart from
// the fault on a single worker.
Fault* Run::ActiveRestart() {
  for (Fault& fault : faults_) {
    if (fault.injected != 0 && !fault.finished && fault.kind == FaultKind::kRestart) {
      return &fault;
    }
  }
  return nullptr;
}

// Sorts one line by its first word and judges a link's event against the faults under way: one
// that a fault or restart explains is recorded there, and one without such a cause counts as
// unexpected.
void Run::OnControllerLine(const std::string& line) {
  const std::string event = line.substr(0, line.find(' '));
  const auto fields = Fields(line);
  if (event == "tally") {
    controller_.watched.tally = fields;
    return;
  }
  if (event == "ready") {
    // Each site's endpoint by its kind, a TCP port as bound: a restarted
    // controller listens on the same ones.
    controller_.ready = true;
    controller_.endpoints.clear();
    std::istringstream endpoints(fields.at("endpoints"));
    for (std::string endpoint; std::getline(endpoints, endpoint, ',');) {
      controller_.endpoints.push_back(endpoint);
      // A site's by its scheme and address: what it asked for, the port as bound.
      for (Site& site : sites_) {
        if (endpoint.substr(0, endpoint.rfind(':')) ==
            site.listen.substr(0, site.listen.rfind(':')))
          site.endpoint = endpoint;
      }
    }
    // The list was cleared above, so the placeholder goes back to the front; otherwise a restart
    // would pass the first TLS endpoint in its place.
    if (config_.unixWorkers == 0)
      controller_.endpoints.insert(controller_.endpoints.begin(), "none");
    return;
  }
  const int id = static_cast<int>(Field(fields, "worker"));
  const std::int64_t at = Field(fields, "t");
  // The id comes from text, so it is checked before it is used as an index; a line without a valid
  // one is just logged.
  if (id < 0 || id >= static_cast<int>(workers_.size())) {
    Log("controller: " + line);
    return;
  }
  Worker& worker = workers_[id];
  Fault* fault = ActiveFaultOn(id);
  Fault* restart = ActiveRestart();
  if (event == "closed") {
    worker.working = false;
    if (shuttingDown_) return;
    // A close from before the injection is not the fault's doing, even when its line is read
    // afterwards.
    if (fault != nullptr && at >= fault->injected) {
      if (fault->kind == FaultKind::kPartition) {
        // emplace keeps the first time for each worker, so a second close does not move it.
        fault->workerNoticed.emplace(id, at);
        UpdateMembers(*fault);
      } else if (fault->kind == FaultKind::kLoss) {
        ++fault->cuts;
        Log("link ended under loss: controller: " + line);
      } else if (fault->kind == FaultKind::kStall) {
        // For a stall the expected notice is a frame's timeout, handled below; a cut link is noted
        // apart and lets the recovery count as well.
        fault->linkCut = true;
        Log("stalled worker's link ended: " + line);
      } else if (fault->noticed == 0) {
        fault->noticed = at;
      }
    } else if (restart == nullptr) {
      ++unexpectedCloses_;
      Log("healthy link ended: controller: " + line);
    }
  } else if (event == "first_ack" || event == "resumed") {
    worker.working = true;
    if (restart != nullptr && at > restart->injected) {
      restart->workerRecovered.emplace(id, at);
      UpdateMembers(*restart);
    }
    // Acknowledgements from before the heal do not count: HostTimers sets recoverFrom to the
    // moment the host was healed.
    if (fault != nullptr && fault->kind == FaultKind::kPartition && fault->healed &&
        at >= fault->recoverFrom) {
      fault->workerRecovered.emplace(id, at);
      UpdateMembers(*fault);
    } else if (fault != nullptr && !OnHost(fault->kind) && fault->recoverFrom != 0 &&
               at >= fault->recoverFrom &&
               (fault->kind != FaultKind::kStall || fault->noticed != 0 || fault->linkCut)) {
      // A fault on one worker ends with its first acknowledged frame or resumption at or after
      // recoverFrom. A stall must also have shown itself, by a timeout or a cut link, or an early
      // acknowledgement would end it.
      fault->recovered = at;
      FinishFault(*fault);
    }
  } else if (event == "timeout") {
    worker.working = false;
    if (fault != nullptr && fault->kind == FaultKind::kStall && fault->noticed == 0 &&
        at >= fault->injected) {
      // Takes the first timeout alone, so later ones do not lengthen the measured notice.
      fault->noticed = at;
    } else if (fault == nullptr && restart == nullptr && !shuttingDown_) {
      ++unexpectedTimeouts_;
      Log("frame of a healthy worker timed out: controller: " + line);
    }
  } else if (event == "overlong") {
    // A controller stopped on purpose at the end sees its calls take long.
    if (endPhaseNs_ == 0 || at < endPhaseNs_) {
      ++overlong_;
      Log("call past its time limit: controller: " + line);
    }
  } else if (event == "lost") {
    answeredUnacked_.insert(FrameKey(id, fields));
    Log("controller: " + line);
  } else if (event != "join") {
    Log("controller: " + line);
  }
}

// Workers matter here for their tallies, the frames they name as unacknowledged, and their
// disconnects while the controller restarts. Routine lines are dropped and unknown ones logged.
void Run::OnWorkerLine(Worker& worker, const std::string& line) {
  const std::string event = line.substr(0, line.find(' '));
  if (event == "tally") {
    worker.watched.tally = Fields(line);
    return;
  }
  if (event == "connected" || event == "exit" || event == "left") return;
  if (event == "unacknowledged") {
    namedByWorkers_.insert(FrameKey(worker.id, Fields(line)));
    return;
  }
  if (event == "disconnected") {
    const std::int64_t at = Field(Fields(line), "t");
    Fault* restart = ActiveRestart();
    if (restart != nullptr && at >= restart->injected) {
      restart->workerNoticed.emplace(worker.id, at);
      UpdateMembers(*restart);
    }
    return;
  }
  Log("worker " + std::to_string(worker.id) + ": " + line);
}

// One pass over all that is due: faults to inject, heal or give up, then processes to restart or
// found dead. It runs on every turn of Loop and once more from Shutdown.
void Run::Timers(std::int64_t now) {
  for (Fault& fault : faults_) {
    if (fault.injected == 0) {
      // A fault that found no target until late in the run is not injected.
      if (now - startNs_ >= fault.planned && now - startNs_ < windowEndNs_ + 5 * kSecond &&
          !shuttingDown_) {
        Inject(fault, now);
      }
      continue;
    }
    if (fault.finished) continue;
    if (OnHost(fault.kind)) HostTimers(fault, now);
    // Sent again on each pass until the fault is finished, which does no harm: SIGCONT leaves a
    // running process running.
    if (fault.kind == FaultKind::kStop && now >= fault.recoverFrom && fault.worker >= 0) {
      Worker& worker = workers_[fault.worker];
      if (worker.watched.process && !worker.watched.expectedEnd) {
        worker.watched.process->Signal(SIGCONT);
      }
    }
    // Grants 20 s beyond the allowed recovery: with a bound of 5 s, a fault is given up 25 s after
    // recoverFrom. For a host fault the limit moves with the heal, which sets recoverFrom anew.
    const std::int64_t giveUp = fault.recoverFrom + fault.recoverBound + 20 * kSecond;
    if (now > giveUp || shuttingDown_) {
      fault.gaveUp = true;
      FinishFault(fault);
    }
  }
  Controller& controller = controller_;
  // Its sockets close only once the kernel has torn a killed process down:
  // how long that took tells a slow notice of the machine's from one of
  // the library's.
  if (controller.dying && !controller.dying->Running()) {
    Log("killed controller gone after " + std::to_string((now - controller.killedAt) / kMs) +
        " ms");
    controller.dying.reset();
  }
  // Cleared before the start, so that one request starts one controller.
  if (controller.restartAt != 0 && now >= controller.restartAt) {
    controller.restartAt = 0;
    StartController();
  }
  // An exit nobody announced is a crash. Setting expectedEnd keeps the next pass from counting it
  // again, and Carry saves the tally before Spawn clears it; the restart itself follows on the
  // next pass.
  if (!controller.watched.expectedEnd && !controller.watched.process->Running()) {
    ++crashes_;
    Log("controller ended by itself: " + controller.watched.process->Errors());
    controller.watched.expectedEnd = true;
    Carry(controller.watched.tally, controller.carried);
    controller.restartAt = now;
  }
  for (Worker& worker : workers_) {
    if (worker.restartAt != 0 && now >= worker.restartAt) {
      worker.restartAt = 0;
      // The same rules as for the controller; a worker waiting for its restart is not checked for
      // a crash.
      StartWorker(worker);
    } else if (worker.restartAt == 0 && !worker.watched.expectedEnd &&
               !worker.watched.process->Running()) {
      ++crashes_;
      Log("worker " + std::to_string(worker.id) + " ended by itself");
      worker.watched.expectedEnd = true;
      Carry(worker.watched.tally, worker.carried);
      worker.restartAt = now;
    }
  }
}

// Reads before it runs the timers, so that a recovery already printed is seen before its fault can
// be given up.
void Run::Loop() {
  const auto end = startNs_ + static_cast<std::int64_t>(config_.durationS * 1e9);
  for (std::int64_t now = NowNs(); now < end; now = NowNs()) {
    ReadAll(now);
    Timers(now);
    if (now - lastSampleNs_ >= kSecond) SampleAll(now);
    if (now - lastReportNs_ >= static_cast<std::int64_t>(config_.intervalS * 1e9)) Report(now);
    // Taken once, at the first pass after the warm-up: the count acknowledged so far is the base
    // from which the later figure is measured. A warm-up longer than the run leaves warmNs_ at 0.
    if (warmNs_ == 0 && now - startNs_ >= static_cast<std::int64_t>(config_.warmupS * 1e9)) {
      warmAcked_ = Sum().controller["acked"];
      warmNs_ = now;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A last read and sample before the end count is taken, so that lines printed during the final
  // sleep are included.
  const std::int64_t now = NowNs();
  ReadAll(now);
  SampleAll(now);
  endAcked_ = Sum().controller["acked"];
  endNs_ = now;
  // Less than a second since the last report is too short a stretch for another.
  if (now - lastReportNs_ >= kSecond) Report(now);
  seconds_ = Seconds(now - startNs_);
}

// Ends every one of `watched` with SIGTERM (a stopped one continued first)
// and waits, all at once, a bounded time; those still running then are hung.
void Run::EndAll(std::vector<Watched*> watched, const std::string& what) {
  for (Watched* one : watched) {
    one->expectedEnd = true;
    // A stopped process would leave SIGTERM pending until continued. All are signalled before any
    // is waited for, so they end side by side.
    one->process->Signal(SIGCONT);
    one->process->Signal(SIGTERM);
  }
  const std::int64_t deadline = NowNs() + 5 * kSecond;
  for (Watched* one : watched) {
    // They share one deadline: if the first takes 3 s, 2 s are left for the rest, and once it has
    // passed each is still checked with no wait.
    const std::int64_t left = std::max<std::int64_t>(0, deadline - NowNs());
    if (!one->process->Wait(std::chrono::milliseconds(left / kMs)) && one->process->Running()) {
      ++hung_;
      std::string threads;
      // Each thread's wchan names the kernel function it sleeps in; it must be read before the
      // process is killed.
      const std::string task = "/proc/" + std::to_string(one->process->Pid()) + "/task";
      for (const auto& entry : std::filesystem::directory_iterator(task)) {
        threads += " " + process_test::Process::ReadFile(entry.path().string() + "/wchan");
      }
      Log("hung: " + what + " pid " + std::to_string(one->process->Pid()) +
          " did not exit within 5 s of SIGTERM; its threads wait in:" + threads);
      one->process->Kill();
    }
  }
}

// One worker of each site told to end while the controller is stopped: it
// may spend its call time limit on saying it leaves, and must then exit.
void Run::Shutdown() {
  // Set before all else: from here on OnControllerLine takes closes and timeouts as expected, and
  // Timers injects nothing and gives up what is open.
  shuttingDown_ = true;
  Timers(NowNs());  // gives up on faults still under way
  ExitWithStoppedController();
  std::vector<Watched*> workers;
  for (Worker& worker : workers_) {
    // A worker waiting for its restart has no live process to end.
    if (worker.watched.process && worker.restartAt == 0 && worker.watched.process->Running()) {
      workers.push_back(&worker.watched);
    }
  }
  // The workers go before the controller, so that it is still running while they leave; their last
  // lines are then read before it is ended in turn.
  EndAll(workers, "worker");
  ReadAll(NowNs());
  if (controller_.watched.process && controller_.watched.process->Running()) {
    EndAll({&controller_.watched}, "controller");
  }
  ReadAll(NowNs());
}

// The same workers as threads of one process, over in-process connections,
// for as long and with the same warm-up, once the processes of the run are
// gone: the figure the run's own is held against.
double Run::InProcessFps() {
  // A result of 0 stands for no figure: no program given, a run past its limit, or no matching
  // line.
  if (config_.inprocess.empty()) return 0;
  const int workers = config_.unixWorkers + config_.tlsWorkers;
  Watched watched;
  Spawn(watched,
        {config_.inprocess, std::to_string(workers), Fixed(config_.durationS),
         Fixed(config_.warmupS), std::to_string(config_.seed)},
        {{"SOAK_DRIVER", "1"}}, "inprocess");
  // Half a minute beyond the run's own length: a 60 s run is waited for up to 90 s.
  const auto limit =
      std::chrono::milliseconds(static_cast<std::int64_t>(config_.durationS * 1000)) +
      std::chrono::seconds(30);
  if (!watched.process->Wait(limit)) {
    Log("the in-process run did not end in time");
    watched.process->Kill();
    return 0;
  }
  for (const std::string& line : NewLines(watched)) {
    // The first line starting with this word carries the figure; others are passed over.
    if (line.rfind("inprocess ", 0) != 0) continue;
    Log(line);
    return std::atof(Fields(line)["fps"].c_str());
  }
  Log("the in-process run printed no figure: " + watched.process->Errors());
  return 0;
}

}  // namespace soak
