#include "run.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "format/image.h"
#include "options.h"
#include "scratch.h"

extern char **environ;

namespace {

// Set when a run was killed at its limit: run_limit() is less from then.
bool hung_once = false;

// A descriptor closed when it goes, on every path out of spawn: the
// harness starts hundreds of programs in one run.
struct Fd {
	int fd = -1;
	Fd() = default;
	explicit Fd(int f) : fd(f) {}
	Fd(Fd &&other) noexcept : fd(other.fd) { other.fd = -1; }
	Fd(const Fd &) = delete;
	Fd &operator=(const Fd &) = delete;
	Fd &operator=(Fd &&other) noexcept
	{
		std::swap(fd, other.fd);
		return *this;
	}
	~Fd()
	{
		if (fd >= 0)
			close(fd);
	}
};

std::string
slurp(const Fd &f)
{
	std::string s;
	char buf[4096];
	ssize_t n;

	lseek(f.fd, 0, SEEK_SET);
	while ((n = read(f.fd, buf, sizeof buf)) > 0)
		s.append(buf, n);
	return s;
}

// A file for what a program writes, in the run's own folder (under
// TMPDIR), unlinked at once so that it goes with its descriptor.
Fd
scratch_file()
{
	std::string path = scratch("output-XXXXXX");
	Fd fd(mkostemp(path.data(), O_CLOEXEC));
	if (fd.fd < 0)
		throw SystemFailure("cannot make " + path + ": " + std::strerror(errno));
	unlink(path.c_str());
	return fd;
}

std::vector<char *>
pointers(std::vector<std::string> &strings)
{
	std::vector<char *> p;

	for (auto &s : strings)
		p.push_back(s.data());
	p.push_back(nullptr);
	return p;
}

// The signals on which the harness takes its folder away (scratch.cpp).
const int cleanup_signals[] = {SIGTERM, SIGINT, SIGHUP};

// In the child, between fork and exec: only calls that are safe there.
// The child dies with the harness (the parent-death signal), so that no
// program it started, nor a harness it started on a copy, outlives it,
// however it ends; and it starts with SIGPIPE and SIGXFSZ at their
// defaults and no signal blocked, whatever the harness has.  The harness's
// handlers of SIGTERM, SIGINT and SIGHUP go first, while spawn still
// blocks them: run in the child, one would take the harness's folder away
// under the harness, which goes on.
[[noreturn]] void
become(const char *program, char *const argv[], char *const envp[], Out mode,
    int out, int err, int pipe_end, int report, pid_t parent)
{
	struct sigaction plain {};
	plain.sa_handler = SIG_DFL;
	for (int sig : cleanup_signals)
		sigaction(sig, &plain, nullptr);
	prctl(PR_SET_PDEATHSIG, SIGKILL);
	if (getppid() != parent)
		_exit(127);
	sigset_t none;
	sigemptyset(&none);
	sigprocmask(SIG_SETMASK, &none, nullptr);
	signal(SIGPIPE, SIG_DFL);
	signal(SIGXFSZ, SIG_DFL);
	switch (mode) {
	case Out::captured:
	case Out::size_limit:
		dup2(out, 1);
		break;
	case Out::closed:
		close(1);
		break;
	case Out::full: {
		int full = open("/dev/full", O_WRONLY);
		if (full >= 0 && full != 1) {
			dup2(full, 1);
			close(full);
		}
		break;
	}
	case Out::broken_pipe:
		dup2(pipe_end, 1);
		break;
	}
	dup2(err, 2);
	if (mode == Out::size_limit) {
		rlimit limit{};
		getrlimit(RLIMIT_FSIZE, &limit);
		limit.rlim_cur = 0;
		setrlimit(RLIMIT_FSIZE, &limit);
	}
	execvpe(program, argv, envp);
	int e = errno;
	ssize_t ignored = write(report, &e, sizeof e);
	(void)ignored;
	_exit(127);
}

Outcome
spawn(const std::string &program, std::vector<std::string> args, Out mode,
    const std::vector<std::string> &extra_env, int seconds)
{
	std::vector<std::string> env(extra_env);
	for (char **e = environ; *e != nullptr; e++)
		env.emplace_back(*e);
	auto argv = pointers(args);
	auto envp = pointers(env);

	Fd out, err = scratch_file(), writing_end;
	if (mode == Out::captured || mode == Out::size_limit)
		out = scratch_file();
	if (mode == Out::broken_pipe) {
		int pipefd[2];
		if (pipe2(pipefd, O_CLOEXEC) != 0)
			throw SystemFailure(std::string("pipe failed: ") + std::strerror(errno));
		close(pipefd[0]);
		writing_end = Fd(pipefd[1]);
	}
	// Where the child says why exec failed; closed by a successful exec.
	int reportfd[2];
	if (pipe2(reportfd, O_CLOEXEC) != 0)
		throw SystemFailure(std::string("pipe failed: ") + std::strerror(errno));
	Fd report_read(reportfd[0]), report_write(reportfd[1]);

	// Held while the child still has the harness's handlers; one that
	// comes meanwhile reaches the harness as soon as the child is made.
	sigset_t held, before;
	sigemptyset(&held);
	for (int sig : cleanup_signals)
		sigaddset(&held, sig);
	sigprocmask(SIG_BLOCK, &held, &before);
	pid_t parent = getpid();
	pid_t pid = fork();
	if (pid == 0)
		become(program.c_str(), argv.data(), envp.data(), mode, out.fd, err.fd,
		    writing_end.fd, report_write.fd, parent);
	int fork_error = errno;
	sigprocmask(SIG_SETMASK, &before, nullptr);
	if (pid < 0)
		throw SystemFailure(std::string("fork failed: ") + std::strerror(fork_error));
	report_write = Fd();
	writing_end = Fd();
	int exec_error = 0;
	ssize_t n;
	while ((n = read(report_read.fd, &exec_error, sizeof exec_error)) < 0 && errno == EINTR)
		;

	// Waited for, and killed when its time is up: polled at 1 ms, then
	// less often, so that a run of a few milliseconds costs no more.
	int wstatus = 0;
	bool timed_out = false;
	const auto start = std::chrono::steady_clock::now();
	for (int pause_us = 1000;;) {
		pid_t r = waitpid(pid, &wstatus, timed_out ? 0 : WNOHANG);
		if (r == pid)
			break;
		if (r < 0 && errno != EINTR)
			throw SystemFailure(std::string("waitpid failed: ") + std::strerror(errno));
		if (r == 0) {
			if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(seconds)) {
				kill(pid, SIGKILL);
				timed_out = true;
				continue;
			}
			usleep(pause_us);
			pause_us = std::min(pause_us * 2, 20000);
		}
	}
	if (n == static_cast<ssize_t>(sizeof exec_error))
		throw SystemFailure("cannot start " + program + ": " + std::strerror(exec_error));
	Outcome o;
	if (WIFEXITED(wstatus))
		o.status = WEXITSTATUS(wstatus);
	else if (WIFSIGNALED(wstatus))
		o.signal = WTERMSIG(wstatus);
	if (out.fd >= 0)
		o.out = slurp(out);
	o.err = slurp(err);
	if (timed_out) {
		o.err += "(killed: " + program + " had not ended after " + std::to_string(seconds) +
		    " s)\n";
		hung_once = true;
	}
	return o;
}

// Wine's own error lines, taken out of what the program wrote to stderr.
// About once in 8,000 starts Wine cannot set up the shared user data; most
// often it then fails to start the program at all, and sometimes it goes
// on and runs it.
std::string
wine_errors(Outcome &o)
{
	std::string wine, program;
	for (std::size_t at = 0, end; at < o.err.size(); at = end) {
		end = std::min(o.err.find('\n', at), o.err.size() - 1) + 1;
		std::string line = o.err.substr(at, end - at);
		(line.rfind("err:virtual:", 0) == 0 ? wine : program) += line;
	}
	o.err = program;
	return wine;
}

}

int
run_limit()
{
	return hung_once ? std::min(5, options().run_limit) : options().run_limit;
}

Outcome
run(const std::vector<std::string> &command, Out out,
    const std::vector<std::string> &extra_env)
{
	for (int start = 1;; start++) {
		Outcome o = spawn(command.at(0), command, out, extra_env, run_limit());
		std::string wine = wine_errors(o);
		if (wine.empty())
			return o;
		if (o.status == 0 || !o.out.empty() || !o.err.empty()) {
			std::printf("Wine reported, and the program ran all the same: %s",
			    wine.c_str());
			return o;
		}
		if (start == 3) {
			o.err = wine + o.err;
			return o;
		}
		std::printf("Wine failed to start the program, retry %d of 2: %s",
		    start, wine.c_str());
	}
}

Outcome
run_without_argv(const std::string &program,
    const std::vector<std::string> &extra_env)
{
	return spawn(program, {}, Out::captured, extra_env, run_limit());
}

Outcome
run_harness(std::vector<std::string> command, int seconds)
{
	char self[4096];
	ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
	if (n <= 0)
		throw SystemFailure(std::string("cannot find the harness itself in /proc/self/exe: ") +
		    std::strerror(errno));
	self[n] = '\0';
	command.insert(command.begin(), self);
	return spawn(self, command, Out::captured, {}, seconds);
}

Outcome
run_harness_on(const std::string &file)
{
	// The runner's tests have no level of their own; any would do, as the
	// file is refused before its tests run.
	const Level &level = options().level ? *options().level : declared_levels().at(0);
	// It reads the file and stops, whether it refuses it or not: a copy
	// that is read as sound starts no suite, nor another harness.
	std::vector<std::string> command = {"--exe=" + file, "--level=" + level.name, "--read"};
	if (!options().arch.empty())
		command.push_back("--arch=" + options().arch);
	// A limit on a harness that hangs: reading takes milliseconds, under
	// AddressSanitizer on a busy machine too.
	return run_harness(command, 60);
}
