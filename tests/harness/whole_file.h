#ifndef ZORBEL_TESTS_WHOLE_FILE_H
#define ZORBEL_TESTS_WHOLE_FILE_H

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "format/image.h"

// A file the tools read, whole: a regular file of at most largest_file
// bytes.  A folder, a FIFO, a device or a larger file is a Refusal that
// says why (the caller names the file, as for a reader's); what the system
// refuses, a SystemFailure that names the path, with its reason.
constexpr std::uint64_t largest_file = std::uint64_t{256} << 20;

namespace whole_file_detail {

inline const char *
kind_of(mode_t mode)
{
	return S_ISDIR(mode) ? "a folder" : S_ISFIFO(mode) ? "a FIFO" : S_ISCHR(mode) ?
	    "a character device" : S_ISBLK(mode) ? "a block device" : S_ISSOCK(mode) ?
	    "a socket" : "no regular file";
}

[[noreturn]] inline void
failed(const std::string &what, const std::string &path)
{
	throw SystemFailure("cannot " + what + " " + path + ": " + std::strerror(errno));
}

}

inline std::string
read_file(const std::string &path)
{
	using namespace whole_file_detail;
	// Opened without blocking, so that a FIFO with no writer is told as
	// what it is, not waited on.
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
	if (fd < 0)
		failed("read", path);
	struct stat st {};
	if (fstat(fd, &st) != 0) {
		int e = errno;
		close(fd);
		errno = e;
		failed("read", path);
	}
	if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > largest_file) {
		close(fd);
		throw Refusal((S_ISREG(st.st_mode) ? std::to_string(st.st_size) +
		    " bytes, more than the " + std::to_string(largest_file >> 20) + " MiB a file " +
		    "read here may have" : std::string(kind_of(st.st_mode)) + ", where a regular " +
		    "file is due"));
	}
	std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
	std::size_t done = 0;
	while (done < bytes.size()) {
		ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
		if (n < 0 && (errno == EINTR || errno == EAGAIN))
			continue;
		if (n <= 0) {
			int e = n < 0 ? errno : EIO;
			close(fd);
			errno = e;
			failed("read", path);
		}
		done += static_cast<std::size_t>(n);
	}
	close(fd);
	return bytes;
}

#endif
