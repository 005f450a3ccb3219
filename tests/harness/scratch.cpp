#include "scratch.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "format/image.h"

namespace {

// Set once, before the handlers that read it are installed.
char folder[4096];

// With unlink, rmdir and the directory calls alone, so that a signal
// handler may call it.
void
remove_tree(const char *path)
{
	DIR *d = opendir(path);
	if (d != nullptr) {
		while (dirent *e = readdir(d)) {
			if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
				continue;
			char entry[sizeof folder + 256];
			std::size_t n = std::strlen(path), m = std::strlen(e->d_name);
			if (n + 1 + m + 1 > sizeof entry)
				continue;
			std::memcpy(entry, path, n);
			entry[n] = '/';
			std::memcpy(entry + n + 1, e->d_name, m + 1);
			// A folder (the solve tests make one per copy) refuses unlink.
			if (unlink(entry) != 0)
				remove_tree(entry);
		}
		closedir(d);
	}
	rmdir(path);
}

void
removed_at_exit()
{
	if (folder[0] != '\0')
		remove_tree(folder);
}

void
removed_on_signal(int sig)
{
	removed_at_exit();
	signal(sig, SIG_DFL);
	raise(sig);
}

}

std::string
scratch(const std::string &name)
{
	if (folder[0] == '\0') {
		const char *tmp = std::getenv("TMPDIR");
		std::string t = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
		    "/zorbel-harness-XXXXXX";
		if (t.size() >= sizeof folder)
			throw SystemFailure("TMPDIR is too long: " + t);
		std::memcpy(folder, t.c_str(), t.size() + 1);
		if (mkdtemp(folder) == nullptr) {
			int e = errno;
			folder[0] = '\0';
			throw SystemFailure("cannot make a folder " + t + ": " + std::strerror(e));
		}
		std::atexit(removed_at_exit);
		for (int sig : {SIGTERM, SIGINT, SIGHUP})
			std::signal(sig, removed_on_signal);
	}
	return std::string(folder) + "/" + name;
}

void
write_new_file(const std::string &path, const std::string &bytes, bool executable)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
	    executable ? 0755 : 0644);
	if (fd < 0)
		throw SystemFailure("cannot make " + path + ": " + std::strerror(errno));
	std::size_t done = 0;
	while (done < bytes.size()) {
		ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			int e = errno;
			close(fd);
			throw SystemFailure("cannot write " + path + ": " + std::strerror(e));
		}
		done += static_cast<std::size_t>(n);
	}
	if (close(fd) != 0)
		throw SystemFailure("cannot write " + path + ": " + std::strerror(errno));
	// The mode as asked, whatever the umask.
	chmod(path.c_str(), executable ? 0755 : 0644);
}
