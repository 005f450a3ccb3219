#include "run.h"

#include <cerrno>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "options.h"

extern char **environ;

namespace {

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

Fd
scratch_file()
{
	FILE *f = std::tmpfile();

	if (f == nullptr)
		throw std::runtime_error("tmpfile failed");
	Fd fd(dup(fileno(f)));
	std::fclose(f);
	if (fd.fd < 0)
		throw std::runtime_error("dup failed");
	return fd;
}

// posix_spawn's file actions and attributes, destroyed when they go.
struct Spawning {
	posix_spawn_file_actions_t fa;
	posix_spawnattr_t attr;
	Spawning()
	{
		posix_spawn_file_actions_init(&fa);
		posix_spawnattr_init(&attr);
	}
	Spawning(const Spawning &) = delete;
	Spawning &operator=(const Spawning &) = delete;
	~Spawning()
	{
		posix_spawn_file_actions_destroy(&fa);
		posix_spawnattr_destroy(&attr);
	}
};

std::vector<char *>
pointers(std::vector<std::string> &strings)
{
	std::vector<char *> p;

	for (auto &s : strings)
		p.push_back(s.data());
	p.push_back(nullptr);
	return p;
}

Outcome
spawn(const std::string &program, std::vector<std::string> args, Out mode,
    const std::vector<std::string> &extra_env)
{
	std::vector<std::string> env(extra_env);
	for (char **e = environ; *e != nullptr; e++)
		env.emplace_back(*e);
	auto argv = pointers(args);
	auto envp = pointers(env);

	Fd out, err = scratch_file(), writing_end;
	Spawning s;
	posix_spawn_file_actions_t &fa = s.fa;
	posix_spawnattr_t &attr = s.attr;
	switch (mode) {
	case Out::captured:
	case Out::size_limit:
		out = scratch_file();
		posix_spawn_file_actions_adddup2(&fa, out.fd, 1);
		break;
	case Out::closed:
		posix_spawn_file_actions_addclose(&fa, 1);
		break;
	case Out::full:
		posix_spawn_file_actions_addopen(&fa, 1, "/dev/full", O_WRONLY, 0);
		break;
	case Out::broken_pipe: {
		int pipefd[2];
		if (pipe(pipefd) != 0)
			throw std::runtime_error("pipe failed");
		close(pipefd[0]);
		writing_end = Fd(pipefd[1]);
		posix_spawn_file_actions_adddup2(&fa, writing_end.fd, 1);
		break;
	}
	}
	posix_spawn_file_actions_adddup2(&fa, err.fd, 2);

	// The runner itself may ignore these signals; the program must not
	// inherit that.
	sigset_t none, defaults;
	sigemptyset(&none);
	sigemptyset(&defaults);
	sigaddset(&defaults, SIGPIPE);
	sigaddset(&defaults, SIGXFSZ);
	posix_spawnattr_setsigmask(&attr, &none);
	posix_spawnattr_setsigdefault(&attr, &defaults);
	posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

	// posix_spawn sets no limits: the child inherits the runner's, so the
	// runner lowers its own for the moment of the spawn and writes nothing
	// meanwhile.
	rlimit saved{}, zero{};
	if (mode == Out::size_limit) {
		getrlimit(RLIMIT_FSIZE, &saved);
		zero.rlim_max = saved.rlim_max;
		setrlimit(RLIMIT_FSIZE, &zero);
	}
	pid_t pid;
	int rc = posix_spawnp(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
	if (mode == Out::size_limit)
		setrlimit(RLIMIT_FSIZE, &saved);
	writing_end = Fd();
	if (rc != 0)
		throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));

	int wstatus;
	while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR)
		;
	Outcome o;
	if (WIFEXITED(wstatus))
		o.status = WEXITSTATUS(wstatus);
	else if (WIFSIGNALED(wstatus))
		o.signal = WTERMSIG(wstatus);
	if (out.fd >= 0)
		o.out = slurp(out);
	o.err = slurp(err);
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

Outcome
run(const std::vector<std::string> &command, Out out,
    const std::vector<std::string> &extra_env)
{
	for (int start = 1;; start++) {
		Outcome o = spawn(command.at(0), command, out, extra_env);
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
	return spawn(program, {}, Out::captured, extra_env);
}

Outcome
run_harness_on(const std::string &file)
{
	char self[4096];
	ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
	if (n <= 0)
		throw std::runtime_error("cannot find the harness itself in /proc/self/exe");
	self[n] = '\0';
	// The runner's tests have no level of their own; any would do, as the
	// file is refused before its tests run.
	const Level &level = options().level ? *options().level : declared_levels().at(0);
	std::vector<std::string> command = {"timeout", "10", self, "--exe=" + file,
	    "--level=" + level.name, "--suites=binary"};
	if (!options().arch.empty())
		command.push_back("--arch=" + options().arch);
	return run(command);
}
