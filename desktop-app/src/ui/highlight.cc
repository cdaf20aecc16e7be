#include "vantrel_desktop/ui/highlight.h"

#include <pthread.h>
#include <time.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <KSyntaxHighlighting/AbstractHighlighter>
#include <KSyntaxHighlighting/Definition>
#include <KSyntaxHighlighting/Format>
#include <KSyntaxHighlighting/Repository>
#include <KSyntaxHighlighting/State>
#include <KSyntaxHighlighting/Theme>
#include <QRegularExpression>
#include <QString>
#include <QStringView>

#include "vantrel_desktop/core/task_control.h"

namespace vantrel::desktop::ui {
namespace {

namespace ksh = KSyntaxHighlighting;

// The window's thread's definitions, for choosing a file's language: loaded on first use (not at
// start-up) and kept for the run. A repository and its definitions must not be shared between
// threads, so each colour thread loads its own. Never destroyed: Qt objects must not outlive
// Qt's own statics, and the program ends right after.
ksh::Repository& repository() {
  static auto* const loaded = new ksh::Repository;
  return *loaded;
}

// A dark theme whose keywords, strings, comments, numbers and types each have a colour of their
// own (the engine's default dark theme leaves keywords in the text colour, set apart by weight
// alone, which one monospace face cannot show).
ksh::Theme dark_theme(ksh::Repository& repository) {
  ksh::Theme theme = repository.theme(QStringLiteral("Atom One Dark"));
  return theme.isValid() ? theme : repository.defaultTheme(ksh::Repository::DarkTheme);
}

std::string_view file_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The interpreter a "#!" line names: its program's file name, or the program "env" runs
// (skipping its options and variable settings). Empty when there is none.
std::string_view interpreter(std::string_view text) {
  if (!text.starts_with("#!")) return {};
  std::string_view line = text.substr(2, std::min<std::size_t>(text.find('\n'), 256) - 2);
  auto next_word = [&line]() {
    const std::size_t b = line.find_first_not_of(" \t\r");
    if (b == std::string_view::npos) return std::string_view{};
    const std::size_t e = line.find_first_of(" \t\r", b);
    const std::string_view word = line.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
    line.remove_prefix(e == std::string_view::npos ? line.size() : e);
    return word;
  };
  std::string_view program = file_name(next_word());
  if (program == "env") {
    for (program = next_word(); program.starts_with('-') || program.find('=') != std::string_view::npos;) {
      program = next_word();
    }
    program = file_name(program);
  }
  // "python3.11" and "python3" are "python".
  while (!program.empty() && (program.back() == '.' || (program.back() >= '0' && program.back() <= '9'))) {
    program.remove_suffix(1);
  }
  return program;
}

QString definition_for_interpreter(std::string_view program) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kInterpreters{{
      {"sh", "Bash"},   {"bash", "Bash"},  {"dash", "Bash"},       {"ksh", "Bash"},          {"ash", "Bash"},
      {"mksh", "Bash"}, {"zsh", "Zsh"},    {"fish", "Fish"},       {"python", "Python"},     {"pypy", "Python"},
      {"perl", "Perl"}, {"ruby", "Ruby"},  {"node", "JavaScript"}, {"nodejs", "JavaScript"}, {"php", "PHP/PHP"},
      {"lua", "Lua"},   {"luajit", "Lua"}, {"tclsh", "Tcl/Tk"},    {"wish", "Tcl/Tk"},       {"awk", "AWK"},
      {"gawk", "AWK"},  {"mawk", "AWK"},   {"make", "Makefile"},   {"Rscript", "R Script"},
  }};
  for (const auto& [name, definition] : kInterpreters) {
    if (name == program) return QString::fromUtf8(definition.data(), static_cast<int>(definition.size()));
  }
  return {};
}

ksh::Definition definition_for(std::string_view path, std::string_view text) {
  const std::string_view name = file_name(path);
  ksh::Definition found =
      repository().definitionForFileName(QString::fromUtf8(name.data(), static_cast<int>(name.size())));
  if (found.isValid()) return found;
  const QString by_interpreter = definition_for_interpreter(interpreter(text));
  if (by_interpreter.isEmpty()) return {};
  return repository().definitionForName(by_interpreter);
}

ImU32 to_imgui(QRgb rgba) { return IM_COL32(qRed(rgba), qGreen(rgba), qBlue(rgba), qAlpha(rgba)); }

// Decodes a UTF-8 line into UTF-16 for the engine and notes, for each UTF-16 unit, the offset
// of the byte its character starts at (and the line's length after the last), so that the
// engine's ranges map back to bytes. A byte that starts no well-formed character becomes one
// U+FFFD, as the text's own decoding does.
void to_utf16(std::string_view line, std::u16string& units, std::vector<std::uint32_t>& byte_at) {
  units.clear();
  byte_at.clear();
  const auto* s = reinterpret_cast<const unsigned char*>(line.data());
  const std::size_t n = line.size();
  auto continuation = [&](std::size_t k) { return k < n && (s[k] & 0xC0u) == 0x80u; };
  for (std::size_t i = 0; i < n;) {
    const unsigned b = s[i];
    char32_t c = 0xFFFD;
    std::size_t length = 1;
    if (b < 0x80) {
      c = b;
    } else if (b >= 0xC2 && b <= 0xDF && continuation(i + 1)) {
      c = ((b & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
      length = 2;
    } else if ((b & 0xF0u) == 0xE0 && continuation(i + 1) && continuation(i + 2)) {
      const char32_t v = ((b & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
      if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) c = v, length = 3;
    } else if (b >= 0xF0 && b <= 0xF4 && continuation(i + 1) && continuation(i + 2) && continuation(i + 3)) {
      const char32_t v =
          ((b & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
      if (v >= 0x10000 && v <= 0x10FFFF) c = v, length = 4;
    }
    if (c >= 0x10000) {
      units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
      byte_at.push_back(static_cast<std::uint32_t>(i));
    } else {
      units.push_back(static_cast<char16_t>(c));
    }
    byte_at.push_back(static_cast<std::uint32_t>(i));
    i += length;
  }
  byte_at.push_back(static_cast<std::uint32_t>(n));
}

// Runs the engine over one line at a time and collects its formats as byte runs.
class LineColourer final : public ksh::AbstractHighlighter {
 public:
  ksh::State colour(std::string_view line, const ksh::State& before, std::vector<ColorRun>& out) {
    to_utf16(line, units_, byte_at_);
    out_ = &out;
    line_runs_begin_ = out.size();
    const ksh::State after = highlightLine(QStringView(units_.data(), static_cast<qsizetype>(units_.size())), before);
    out_ = nullptr;
    return after;
  }

  void use_theme(const ksh::Theme& theme) {
    setTheme(theme);
    normal_ = to_imgui(theme.textColor(ksh::Theme::Normal));
    colours_.clear();
  }

 protected:
  void applyFormat(int offset, int length, const ksh::Format& format) override {
    if (out_ == nullptr || offset < 0 || length <= 0) return;
    const auto last = byte_at_.size() - 1;
    const auto from = static_cast<std::size_t>(offset);
    const std::size_t to = std::min(from + static_cast<std::size_t>(length), last);
    if (from >= to) return;
    const ImU32 colour = colour_of(format);
    if (colour == normal_) return;
    ColorRun run{byte_at_[from], byte_at_[to], colour};
    if (out_->size() > line_runs_begin_) {
      ColorRun& previous = out_->back();
      run.begin = std::max(run.begin, previous.end);  // the engine's ranges come in order
      if (run.begin >= run.end) return;
      if (previous.end == run.begin && previous.color == run.color) {
        previous.end = run.end;
        return;
      }
    }
    out_->push_back(run);
  }

 private:
  ImU32 colour_of(const ksh::Format& format) {
    const auto [it, added] = colours_.try_emplace(format.id(), normal_);
    if (added && format.hasTextColor(theme())) it->second = to_imgui(format.textColor(theme()).rgba());
    return it->second;
  }

  std::u16string units_;
  std::vector<std::uint32_t> byte_at_;
  std::vector<ColorRun>* out_ = nullptr;
  std::size_t line_runs_begin_ = 0;
  ImU32 normal_ = 0;
  std::unordered_map<quint16, ImU32> colours_;  // by format id
};

// Runs kept so that taking lines never moves those already kept: a vector that doubled would copy
// all of them in one frame (megabytes for a big file) and fault in fresh pages for them. Runs go
// into blocks of fixed capacity, a line's runs all in one block; a line has at most one run per
// byte it colours, so a block with less room than that starts the next.
class RunStore {
 public:
  // Where line k's runs lie.
  struct Line {
    std::uint32_t block;
    std::uint32_t begin;
    std::uint32_t end;
  };

  // Appends the runs of the next line.
  void add_line(std::span<const ColorRun> runs) {
    if (blocks_.empty() || kBlock - blocks_.back().size() < Highlighter::kMaxColouredLine) {
      blocks_.emplace_back().reserve(kBlock);
    }
    std::vector<ColorRun>& block = blocks_.back();
    const std::size_t begin = block.size();
    block.insert(block.end(), runs.begin(), runs.end());
    lines_.push_back(Line{static_cast<std::uint32_t>(blocks_.size() - 1), static_cast<std::uint32_t>(begin),
                          static_cast<std::uint32_t>(block.size())});
  }

  [[nodiscard]] std::span<const ColorRun> runs(std::size_t line) const {
    if (line >= lines_.size()) return {};
    const Line& l = lines_[line];
    return std::span<const ColorRun>(blocks_[l.block]).subspan(l.begin, l.end - l.begin);
  }
  [[nodiscard]] std::size_t lines() const { return lines_.size(); }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;  // runs: 768 KiB
  static_assert(kBlock >= 2 * Highlighter::kMaxColouredLine);
  std::vector<std::vector<ColorRun>> blocks_;  // each keeps its capacity; only this list grows
  std::deque<Line> lines_;                     // grows a piece at a time, without moving
};

// Processor time used so far by the thread whose clock `clock` is, in nanoseconds; 0 when it
// cannot be read.
std::uint64_t processor_ns(clockid_t clock) {
  timespec t{};
  if (clock_gettime(clock, &t) != 0) return 0;
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(t.tv_nsec);
}

constexpr auto kSlowLineNs = static_cast<std::uint64_t>(std::chrono::nanoseconds(kSlowLineLimit).count());

// One file's colouring, shared by the window's thread (which starts it, takes its lines and may
// abandon it) and the colour thread that works on it.
struct Job {
  Job(std::size_t text_size, std::string definition_name)
      : size(text_size), definition(std::move(definition_name)) {}

  const std::size_t size;        // of the text in all
  const std::string definition;  // looked up by name in the colour thread's own repository
  TaskControl control;           // its stop flag: the file was changed or closed, or given up

  std::mutex mutex;
  // Under `mutex`. Lines finished and not yet taken by the window: their runs one line after
  // another and, per line, where its runs end.
  std::vector<ColorRun> runs;
  std::vector<std::uint32_t> line_ends;
  // Under `mutex`. The text's bytes, handed over a piece per frame (the window's text may go
  // while a line is coloured, so the thread works on its own copy, and copying a big text at
  // once would cost a frame its time), and not yet taken; `more` tells of new ones or a stop.
  std::vector<std::string> incoming;
  std::condition_variable more;
  // Whether a colour thread took the job; the line it is on (from 0), whether it is inside it,
  // and its clock and processor time when it began it. While `in_line`, the thread is alive and
  // its clock valid. Once the stop is asked, the thread enters no further line.
  bool started = false;
  std::size_t line = 0;
  bool in_line = false;
  clockid_t clock{};
  std::uint64_t line_started = 0;
  bool finished = false;               // every line handed over
  std::optional<std::size_t> stopped;  // the line (from 0) the thread gave up on after colouring it

  // Window's thread: the line (from 0) the colour thread has spent more than kSlowLineLimit on
  // and is still inside, if any. Called with `mutex` held.
  std::optional<std::size_t> slow_line_locked() const {
    if (!in_line || processor_ns(clock) - line_started <= kSlowLineNs) return std::nullopt;
    return line;
  }
};

// Where the line that starts at `begin` ends: at its line feed, or at a carriage return that no
// line feed follows (compilers and interpreters count that as a line end too, and the file view
// shows it as one); npos when `text` ends first. A carriage return at the end of `text` counts as
// a line end.
std::size_t line_end(std::string_view text, std::size_t begin) {
  const std::size_t p = text.find_first_of("\r\n", begin);
  if (p == std::string_view::npos || text[p] == '\n') return p;
  return p + 1 < text.size() && text[p + 1] == '\n' ? p + 1 : p;
}

// Line `begin` of `text` up to `end` (line_end's; without a carriage return before a line feed),
// cut to its first kMaxColouredLine bytes at a character boundary.
std::string_view coloured_part(std::string_view text, std::size_t begin, std::size_t end) {
  std::string_view line = text.substr(begin, (end == std::string_view::npos ? text.size() : end) - begin);
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.size() > Highlighter::kMaxColouredLine) {
    std::size_t cut = Highlighter::kMaxColouredLine;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0u) == 0x80u) --cut;
    line = line.substr(0, cut);
  }
  return line;
}

// Colour thread: colours `job` line by line, handing each line over as it is done, until the
// last line, a stop asked, or a line over the limit.
void colour(ksh::Repository& repository, Job& job) {
  const ksh::Definition definition =
      repository.definitionForName(QString::fromUtf8(job.definition.data(), static_cast<int>(job.definition.size())));
  // Loads the definition and every one it can switch to (a Markdown file's fenced blocks), so
  // that no line's time includes loading one.
  (void)definition.includedDefinitions();
  LineColourer colourer;
  colourer.setDefinition(definition);
  colourer.use_theme(dark_theme(repository));
  clockid_t clock{};
  if (pthread_getcpuclockid(pthread_self(), &clock) != 0) clock = CLOCK_THREAD_CPUTIME_ID;

  ksh::State state;
  std::vector<ColorRun> runs;
  std::string text;  // the bytes received so far
  std::vector<std::string> received;
  // Waits for more of the text; false when the job was stopped meanwhile.
  auto receive = [&] {
    {
      std::unique_lock lock(job.mutex);
      job.more.wait(lock, [&] { return !job.incoming.empty() || job.control.cancelled(); });
      if (job.control.cancelled()) return false;
      received.swap(job.incoming);
    }
    for (const std::string& piece : received) text += piece;
    received.clear();
    return true;
  };
  for (std::size_t begin = 0, index = 0;; ++index) {
    // The whole line, up to its end or the text's (a carriage return at the end of the bytes
    // received so far may still get a line feed).
    std::size_t feed = line_end(text, begin);
    while ((feed == std::string::npos || (text[feed] == '\r' && feed + 1 == text.size())) &&
           text.size() < job.size) {
      if (!receive()) return;
      feed = line_end(text, begin);
    }
    const std::string_view line = coloured_part(text, begin, feed);
    runs.clear();
    std::uint64_t started = 0;
    {
      const std::lock_guard lock(job.mutex);
      if (job.control.cancelled()) return;
      started = processor_ns(clock);
      job.clock = clock;
      job.line = index;
      job.line_started = started;
      job.in_line = true;
    }
    state = colourer.colour(line, state, runs);
    const std::uint64_t spent = processor_ns(clock) - started;
    const std::lock_guard lock(job.mutex);
    job.in_line = false;
    if (spent > kSlowLineNs) {
      job.stopped = index;
      return;
    }
    job.runs.insert(job.runs.end(), runs.begin(), runs.end());
    job.line_ends.push_back(static_cast<std::uint32_t>(job.runs.size()));
    if (feed == std::string_view::npos) {
      job.finished = true;
      return;
    }
    begin = feed + 1;
  }
}

// The colour threads, one for the whole process taking the jobs of every highlighter in turn, and
// keeping its syntax engine between them. A thread found inside one line for longer than
// kSlowLineLimit is retired: it is left to finish that line by itself (minutes, for a hostile
// line) and a fresh thread takes the jobs after it. A thread that has ended is joined at the next
// submit or watch, so its thread-exit cleanup (the engine library's per-thread data) is over
// before anything else happens. Never destroyed.
class ColourService;
ColourService& colour_service();

class ColourService {
 public:
  // Queues `job` for the colour thread.
  void submit(std::shared_ptr<Job> job) {
    register_exit_handler();
    std::vector<std::thread> ended;
    {
      const std::lock_guard lock(mutex_);
      queue_.push_back(std::move(job));
      ensure_thread_locked();
      wake_.notify_all();
      ended = take_ended_locked();
    }
    join(ended);
  }

  // Window's thread, once per frame: retires the current thread when it is stuck in a slow line
  // and makes sure a thread takes the queued jobs. Holds locks for moments only; joins threads
  // that have already left their loop (their last steps take microseconds).
  void watch() {
    std::vector<std::thread> ended;
    {
      const std::lock_guard lock(mutex_);
      if (current_ && current_->job) {
        bool slow = false;
        {
          const std::lock_guard job_lock(current_->job->mutex);
          slow = current_->job->slow_line_locked().has_value();
        }
        if (slow) {
          current_->retired = true;
          current_.reset();
          wake_.notify_all();
        }
      }
      ensure_thread_locked();
      ended = take_ended_locked();
    }
    join(ended);
  }

 private:
  struct Slot {
    std::shared_ptr<Job> job;  // the job it is on, under the service's mutex
    bool retired = false;      // takes no further job
    bool ended = false;        // has left its loop; its thread is to be joined
    std::thread thread;
  };

  // Colour threads alive, retired ones still inside a line included. A retired thread may stay
  // busy for as long as the engine takes over one line (minutes for a hostile one); past this
  // many, the queue waits for one to end rather than add to the load.
  static constexpr int kMaxThreads = 5;

  // How long the exit waits for colour threads to finish the lines they are on. An ordinary line
  // takes microseconds; one still running after this is a hostile one (see close()).
  static constexpr std::chrono::milliseconds kExitWait{300};

  void ensure_thread_locked() {
    if (closing_ || current_ || queue_.empty() || alive_ >= kMaxThreads) return;
    auto slot = std::make_shared<Slot>();
    try {
      slot->thread = std::thread([this, slot] { run(*slot); });
    } catch (const std::system_error&) {
      return;  // tried again at the next submit or watch
    }
    ++alive_;
    slots_.push_back(slot);
    current_ = std::move(slot);
  }

  std::vector<std::thread> take_ended_locked() {
    std::vector<std::thread> ended;
    std::erase_if(slots_, [&](const std::shared_ptr<Slot>& s) {
      if (!s->ended) return false;
      ended.push_back(std::move(s->thread));
      return true;
    });
    return ended;
  }

  static void join(std::vector<std::thread>& threads) {
    for (std::thread& t : threads) t.join();
  }

  void run(Slot& slot) {
    std::unique_ptr<ksh::Repository> repository;  // this thread's own, loaded with its first job
    std::unique_lock lock(mutex_);
    for (;;) {
      slot.job.reset();
      wake_.wait(lock, [&] { return slot.retired || !queue_.empty(); });
      if (slot.retired) break;
      std::shared_ptr<Job> job = std::move(queue_.front());
      queue_.pop_front();
      if (job->control.cancelled()) continue;
      slot.job = job;
      lock.unlock();
      {
        const std::lock_guard job_lock(job->mutex);
        job->started = true;
      }
      if (!repository) repository = std::make_unique<ksh::Repository>();
      colour(*repository, *job);
      lock.lock();
    }
    lock.unlock();
    repository.reset();
    lock.lock();
    --alive_;
    slot.ended = true;
    ensure_thread_locked();  // jobs may have waited for a thread to end
    ended_.notify_all();
  }

  // Handlers at exit run in the reverse order of their registration, the engine library's own
  // teardown among them. Registered before the first colour thread starts, once the engine has
  // been loaded on this thread (the window's repository) and a pattern has been matched (the
  // matcher's per-thread stacks are process-wide state made at the first match): so close()
  // runs before any of that state is torn down. on_exit, not atexit: close() may have to end
  // the process itself, with the status exit() was given.
  static void register_exit_handler() {
    static std::once_flag once;
    std::call_once(once, [] {
      (void)repository();
      const QRegularExpression warm(QStringLiteral("[a-z]+"));
      (void)warm.match(QStringLiteral("warm"));
      (void)::on_exit([](int status, void*) { colour_service().close(status); }, nullptr);
    });
  }

 public:
  // At exit: every colour thread leaves its job after the line it is on, and the caller waits
  // for them all and joins them, so that none is inside the engine, or in its thread-exit
  // cleanup, while the process tears the engine down. A thread still inside a line after
  // kExitWait would take that line's time (minutes for a hostile one) and then run into
  // torn-down state, so then the process ends here, with `status`, without the teardown: output
  // is flushed first, and under the address checker the leak check it would have run at exit
  // runs now.
  void close(int status) {
    std::vector<std::thread> threads;
    {
      std::unique_lock lock(mutex_);
      closing_ = true;
      current_.reset();
      for (const auto& slot : slots_) {
        slot->retired = true;
        if (const auto& job = slot->job) {
          job->control.cancel();
          const std::lock_guard job_lock(job->mutex);
          job->more.notify_all();
        }
      }
      wake_.notify_all();
      if (!ended_.wait_for(lock, kExitWait, [&] { return alive_ == 0; })) {
        lock.unlock();
        end_process_now(status);
      }
      threads = take_ended_locked();
    }
    join(threads);
  }

 private:
  [[noreturn]] static void end_process_now(int status) {
    (void)std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    std::_Exit(status);
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> queue_;
  std::shared_ptr<Slot> current_;  // the thread that takes jobs, if any
  std::vector<std::shared_ptr<Slot>> slots_;  // every thread not yet joined, retired ones included
  std::condition_variable ended_;              // a thread has ended
  int alive_ = 0;
  bool closing_ = false;  // the process exits: no new thread
};

ColourService& colour_service() {
  static auto* const service = new ColourService;
  return *service;
}

}  // namespace

std::string language_for(std::string_view path, std::string_view text) {
  const ksh::Definition definition = definition_for(path, text);
  return definition.isValid() ? definition.name().toStdString() : std::string();
}


struct Highlighter::State {
  std::string path;
  const char* data = nullptr;
  std::size_t size = 0;
  std::string language;
  RunStore runs;
  bool complete = true;
  std::optional<std::size_t> stopped;  // from 1
  std::shared_ptr<Job> job;            // the file's colouring, until complete
  // Lines taken from the job, kept for their capacity.
  std::vector<ColorRun> taken_runs;
  std::vector<std::uint32_t> taken_ends;

  std::size_t handed = 0;  // bytes of the text handed to `job`

  // Stops `job`: its thread leaves it after the line it is on, or at once when it waits for text.
  void abandon() {
    if (!job) return;
    job->control.cancel();
    {
      const std::lock_guard lock(job->mutex);
      job->more.notify_all();
    }
    job.reset();
  }

  // Hands the colour thread the next piece of the text.
  void hand_over() {
    if (!job || handed == size) return;
    const std::size_t n = std::min(kHandOverBytes, size - handed);
    std::string piece(data + handed, n);
    handed += n;
    const std::lock_guard lock(job->mutex);
    job->incoming.push_back(std::move(piece));
    job->more.notify_all();
  }

  // Bytes of the text copied for the colour thread per frame: well under a millisecond (on a
  // busy machine, where fresh pages cost most, a few), and a 5 MiB text in 40 frames, ahead of
  // the colouring, which takes seconds for it.
  static constexpr std::size_t kHandOverBytes = 128 * 1024;
};

Highlighter::Highlighter() : state_(std::make_unique<State>()) {}

Highlighter::~Highlighter() { state_->abandon(); }

void Highlighter::show(std::string_view path, std::string_view text) {
  State& s = *state_;
  if (s.path == path && s.data == text.data() && s.size == text.size()) return;
  s.abandon();
  s.path = std::string(path);
  s.data = text.data();
  s.size = text.size();
  s.language.clear();
  s.runs = RunStore();
  s.stopped.reset();
  s.complete = true;
  const ksh::Definition definition = definition_for(path, text);
  if (!definition.isValid()) return;
  s.language = definition.name().toStdString();
  s.job = std::make_shared<Job>(text.size(), s.language);
  s.handed = 0;
  s.complete = false;
  s.hand_over();
  colour_service().submit(s.job);
}

void Highlighter::poll() {
  State& s = *state_;
  colour_service().watch();
  if (!s.job) return;
  s.hand_over();
  Job& job = *s.job;
  bool finished = false;
  std::optional<std::size_t> stopped;
  {
    const std::lock_guard lock(job.mutex);
    s.taken_runs.swap(job.runs);
    s.taken_ends.swap(job.line_ends);
    finished = job.finished;
    stopped = job.stopped;
    // A line still being coloured past the limit: its thread was retired by watch() (or is
    // about to be, by the next one), and stays inside that line for as long as the engine takes.
    if (!finished && !stopped) stopped = job.slow_line_locked();
  }
  std::uint32_t begin = 0;
  for (const std::uint32_t end : s.taken_ends) {
    s.runs.add_line(std::span<const ColorRun>(s.taken_runs).subspan(begin, end - begin));
    begin = end;
  }
  s.taken_runs.clear();
  s.taken_ends.clear();
  if (stopped) s.stopped = *stopped + 1;
  if (finished || stopped) {
    s.complete = true;
    s.abandon();
  }
}

bool Highlighter::advance(std::chrono::microseconds) {
  poll();
  return complete();
}

bool Highlighter::wait(std::chrono::nanoseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    poll();
    if (complete() || std::chrono::steady_clock::now() >= deadline) return complete();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::span<const ColorRun> Highlighter::runs(std::size_t line) const { return state_->runs.runs(line); }

bool Highlighter::complete() const { return state_->complete; }

std::optional<std::size_t> Highlighter::stopped_line() const { return state_->stopped; }

std::size_t Highlighter::lines_done() const { return state_->runs.lines(); }

const std::string& Highlighter::language() const { return state_->language; }

Highlighter& shown_file_colors() {
  static auto* const colors = new Highlighter;  // never destroyed, as the repository it uses
  return *colors;
}

}  // namespace vantrel::desktop::ui
